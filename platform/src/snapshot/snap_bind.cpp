// "#snapshot" browsing: the share's snapshot folder bound read-only inside the share.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/dirs.h"
#include "fs/mount_table.h"
#include "snapshot/snap_common.h"
#include "tane/base/error.h"
#include "tane/share/attr.h"
#include "tane/snapshot/snapshot.h"
#include "tane/base/testing.h"

namespace {

// Shows a share's snapshot folder as "#snapshot" inside the share through a read-only bind mount,
// and keeps the browsing bit of the share record in step with it. Whether a share is bound is read
// from the mount table, not from that bit. Binding mounts first and then stores the bit; unbinding
// unmounts first and then clears it. When storing fails, each tries to put the mount back as it
// was.
std::string Target(const TANESHARE& share) { return share.szPath + "/#snapshot"; }

// Mount points are compared as exact strings, hence the canonical form of the target. An
// unreadable mount table counts as not bound.
bool Bound(const TANESHARE& share) {
  std::vector<tane::fs::MountEntry> table;
  if (!tane::fs::ReadMountTable(&table)) return false;
  std::string target = tane::fs::CanonicalPath(Target(share));
  for (const auto& e : table)
    if (e.mountPoint == target) return true;
  return false;
}

// Binds source read-only at target (made when missing). False with the error state set.
bool MountAt(const std::string& source, const std::string& target) {
  // The source is made too, so a share without snapshots can be bound. EEXIST is fine: the folder
  // may be left from an earlier bind.
  if (!tane::MakeDirs(source) || (mkdir(target.c_str(), 0755) != 0 && errno != EEXIST)) {
    KLIBCErrSet(TANE_ERR_IO);
    return false;
  }
  if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    KLIBCErrSet(TANE_ERR_IO);
    return false;
  }
  // Linux does not apply MS_RDONLY on the first bind call, so a remount has to set it. If that
  // fails, the writable mount is taken away again.
  if (mount(nullptr, target.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
    umount2(target.c_str(), MNT_DETACH);
    rmdir(target.c_str());
    KLIBCErrSet(TANE_ERR_IO);
    return false;
  }
  return true;
}

// Stores the record's browsing bit when it differs.
int StoreBit(PTANESHARE share, bool on) {
  bool is = (share->fStatus & TANE_SHARE_ST_SNAP_BROWSE) != 0;
  if (is == on) return 0;
  unsigned int old = share->fStatus;
  share->fStatus = on ? (old | TANE_SHARE_ST_SNAP_BROWSE) : (old & ~TANE_SHARE_ST_SNAP_BROWSE);
  if (TANEShareUpdate(share) < 0) {
    // Puts the caller's record back to what the store still holds.
    share->fStatus = old;
    return -1;
  }
  return 0;
}

}  // namespace

int TANEShareSnapIsBound(PTANESHARE share) { return share && Bound(*share) ? 1 : 0; }

int TANEShareSnapBind(PTANESHARE share) {
  TANE_FAULT_POINT("TANEShareSnapBind");
  std::string entity;
  if (!tane::snap::CapableEntity(share, &entity)) return -1;
  // Mounting again would stack a second mount on the target, so only the record is brought up to
  // date.
  if (Bound(*share)) return StoreBit(share, true);
  std::string source = tane::snap::SnapDir(*share), target = Target(*share);
  if (!MountAt(source, target)) return -1;
  if (StoreBit(share, true) < 0) {
    // Read before the cleanup, so the caller gets the reason the update failed.
    int err = KLIBCErrGet() ? KLIBCErrGet() : TANE_ERR_IO;
    umount2(target.c_str(), MNT_DETACH);
    rmdir(target.c_str());
    KLIBCErrSet(err);
    return -1;
  }
  return 0;
}

int TANEShareSnapUnbind(PTANESHARE share) {
  TANE_FAULT_POINT("TANEShareSnapUnbind");
  std::string entity;
  if (!tane::snap::CapableEntity(share, &entity)) return -1;
  std::string target = Target(*share);
  bool was = Bound(*share);
  // A plain unmount fails while files are in use; the lazy detach then hides the mount at once and
  // lets open files finish.
  if (was && umount2(target.c_str(), 0) != 0 && umount2(target.c_str(), MNT_DETACH) != 0) {
    KLIBCErrSet(TANE_ERR_IO);
    return -1;
  }
  // The result is not needed: rmdir removes only an empty folder, and a missing one is no problem.
  rmdir(target.c_str());
  if (StoreBit(share, false) < 0) {
    // The record still says bound: so is the folder again.
    int err = KLIBCErrGet();
    if (was) MountAt(tane::snap::SnapDir(*share), target);
    KLIBCErrSet(err);
    return -1;
  }
  return was ? 1 : 0;
}
