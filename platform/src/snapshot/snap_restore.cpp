// Rolling a share back to a snapshot. A writable snapshot of it is made beside the live
// subvolume and the two are swapped in one renameat2(RENAME_EXCHANGE): a kill leaves either
// the old or the new data at the share path, never neither, and the next restore removes
// what was left beside it. The saved settings are read and checked before anything is
// touched; a record that cannot be written swaps the data back.
#include <btrfsutil.h>
#include <fcntl.h>
#include <json/json.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <vector>
#include <sstream>

#include "share/share_folder.h"
#include "share/share_path.h"
#include "share/share_store.h"
#include "snapshot/snap_common.h"
#include "snapshot/snap_restore_note.h"
#include "tane/base/error.h"
#include "tane/base/json.h"
#include "tane/share/record.h"
#include "tane/fs/fs.h"
#include "tane/share/attr.h"
#include "tane/snapshot/snapshot.h"
#include "tane/base/testing.h"
#include "tane/base/unique_fd.h"

namespace {

// The record as the saved settings make it (name, path and the encryption bits stay the
// live share's); false with 0x2B00 when the text is no saved settings.
bool ParseShareInfo(const TANESHARE& live, const std::string& text, TANESHARE* out) {
  Json::Value v;
  if (!tane::ParseJson(text, &v) || !v.isObject() ||
      (v.isMember("status") && !v["status"].isUInt()) ||
      (v.isMember("attrs") && !v["attrs"].isObject())) {
    KLIBCErrSet(TANE_ERR_SHARE_CONF_RESTORE);
    return false;
  }
  *out = live;
  const unsigned int keep = TANE_SHARE_ST_ENCRYPTED | TANE_SHARE_ST_UNMOUNTED |
                            TANE_SHARE_ST_AUTO_DECRYPT | TANE_SHARE_ST_SNAP_BROWSE;
  for (const char* key : {"desc", "na_list", "rw_list", "ro_list"}) {
    if (v.isMember(key) && !v[key].isString()) {
      KLIBCErrSet(TANE_ERR_SHARE_CONF_RESTORE);
      return false;
    }
  }
  out->szComment = v.get("desc", live.szComment).asString();
  out->szNAList = v.get("na_list", live.szNAList).asString();
  out->szRWList = v.get("rw_list", live.szRWList).asString();
  out->szROList = v.get("ro_list", live.szROList).asString();
  unsigned int saved = v.get("status", live.fStatus).asUInt();
  out->fStatus = (live.fStatus & keep) | (saved & ~keep);
  const Json::Value& attrs = v["attrs"];
  if (attrs.isObject())
    for (const auto& key : attrs.getMemberNames())
      if (attrs[key].isString()) out->attrs[key] = attrs[key].asString();
  return true;
}

// Gives the folder at path the copy-on-write and compression of the live folder.
bool CopyBtrfsFlags(int nodatacow, int compressed, const std::string& path) {
  const tane::UniqueFd owner(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!owner) return false;
  const int fd = owner.get();
  unsigned int flags = 0;
  bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    unsigned int want = nodatacow ? (flags | FS_NOCOW_FL) : (flags & ~FS_NOCOW_FL);
    if (!compressed) want &= ~FS_COMPR_FL;
    if (want != flags) ok = ioctl(fd, FS_IOC_SETFLAGS, &want) == 0;
  }
  if (ok && compressed && fgetxattr(fd, "btrfs.compression", nullptr, 0) <= 0)
    ok = fsetxattr(fd, "btrfs.compression", "zstd", 4, 0) == 0;
  if (ok && !compressed) fremovexattr(fd, "btrfs.compression");
  return ok;
}

// Finishes or undoes a killed restore of the share of uuid before the next one begins.
// REQUIRES: the share's snapshot lock (snap::ShareLock) held.
bool CleanKilled(const std::string& uuid) {
  std::vector<tane::snap::RestoreNote> notes;
  if (!tane::snap::ReadRestoreNotes(&notes)) return false;
  for (const tane::snap::RestoreNote& n : notes)
    if (n.uuid == uuid && !tane::snap::CleanRestore(n)) return false;
  return true;
}

bool Exchange(const std::string& a, const std::string& b) {
  return renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}

// What a restore works with, read and checked before anything is touched.
struct RestorePlan {
  std::string entity;    // the live subvolume
  std::string snapPath;  // the snapshot restored
  TANESHARE restored;    // the record afterwards (the saved settings when restoring them)
  int nodatacow = 0;     // the live folder's copy-on-write and compression, kept
  int compressed = 0;
  TANESHAREQUOTA quota;
  bool hasQuota = false;
};

// The share can be restored from the snapshot `time`: it exists, the share takes writes and
// is not unlocked.
bool CheckRestore(PTANESHARE share, const char* time, RestorePlan* p) {
  if (!tane::snap::CapableEntity(share, &p->entity) || !tane::snap::ValidName(time)) return false;
  p->snapPath = tane::snap::SnapDir(*share) + "/" + time;
  struct stat st;
  if (lstat(p->snapPath.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    KLIBCErrSet(TANE_ERR_SNAP_NOT_FOUND);
    return false;
  }
  int readOnly = 0;
  if (KLIBShareIsReadOnlyGet(share, &readOnly) < 0) return false;
  if (readOnly) {
    KLIBCErrSet(TANE_ERR_READ_ONLY);
    return false;
  }
  // An unlocked encrypted share reads its cipher folder through a mount: not while it runs.
  if (share->fStatus & TANE_SHARE_ST_ENCRYPTED) {
    const int unlocked = TANEFSDirIsMntPoint(share->szPath.c_str());
    if (unlocked < 0) return false;
    if (unlocked == 1) {
      KLIBCErrSet(TANE_ERR_REFUSED);
      return false;
    }
  }
  return true;
}

// The saved settings (restoreConfig), the live folder's btrfs flags and the share's quota.
bool ReadSettings(PTANESHARE share, const char* time, int restoreConfig, RestorePlan* p) {
  p->restored = *share;
  if (restoreConfig) {
    std::string info;
    int found = tane::snap::LoadShareInfo(share->szUuid, time, &info);
    if (found <= 0) {
      if (found == 0) KLIBCErrSet(TANE_ERR_SHARE_CONF_RESTORE);
      return false;
    }
    if (!ParseShareInfo(*share, info, &p->restored)) return false;
  }
  p->nodatacow = KLIBFSGetBTRFSNodatacow(p->entity.c_str());
  p->compressed = KLIBFSGetBTRFSCompression(p->entity.c_str());
  if (p->nodatacow < 0 || p->compressed < 0) return false;
  p->hasQuota = TANEQuotaShareQuotaGet(share, &p->quota) == 0 && p->quota.quota > 0;
  KLIBCErrClear();
  return true;
}

// The fresh copy of the snapshot made beside the live subvolume, noted, and swapped in;
// then the quota, the record and the binding follow. A failure removes the copy (swapping
// the old data back first once swapped).
// REQUIRES: the share's snapshot lock (snap::ShareLock) held.
int SwapIn(PTANESHARE share, const char* time, int restoreConfig, const RestorePlan& p) {
  if (!CleanKilled(share->szUuid)) return -1;
  std::string parent, base;
  tane::sharefs::SplitPath(p.entity, &parent, &base);
  // Share names never begin with '@': this can never be another share's folder.
  const std::string fresh = parent + "/@restore." + share->szUuid;
  if (tane::sharefs::RemoveFolder(fresh) < 0) return -1;  // left by a killed restore
  int wasBound = TANEShareSnapIsBound(share);
  if (wasBound && TANEShareSnapUnbind(share) < 0) return -1;
  auto fail = [&](int err) {
    if (err) KLIBCErrSet(err);
    int keep = KLIBCErrGet();
    tane::sharefs::RemoveFolder(fresh);
    if (wasBound) TANEShareSnapBind(share);
    tane::snap::DropRestoreNote(share->szUuid);
    KLIBCErrSet(keep);
    return -1;
  };
  int mounted = TANEFSHasMountPointType(p.entity.c_str(), ~0);
  if (mounted != 0) return fail(mounted == 1 ? TANE_ERR_HAS_MOUNT : 0);
  if (btrfs_util_create_snapshot(p.snapPath.c_str(), fresh.c_str(), 0, nullptr, nullptr) !=
      BTRFS_UTIL_OK)
    return fail(tane::WriteErrOfErrno(errno));
  rmdir((fresh + "/#snapshot").c_str());  // an empty mount point of the binding, not data
  if (!CopyBtrfsFlags(p.nodatacow, p.compressed, fresh)) return fail(TANE_ERR_IO);
  // Noted before the swap: a kill from here on is finished or undone by the next clean-up.
  tane::snap::RestoreNote note;
  note.uuid = share->szUuid;
  note.fresh = fresh;
  note.freshId = tane::snap::SubvolumeId(fresh);
  note.snapshot = time;
  note.restoreConfig = restoreConfig != 0;
  note.wasBound = wasBound != 0;
  note.quotaMB = p.hasQuota ? p.quota.quota : 0;
  if (note.freshId.empty() || !tane::snap::SaveRestoreNote(note)) return fail(TANE_ERR_IO);
  if (!Exchange(fresh, p.entity)) return fail(TANE_ERR_IO);
  // Tests end the process here, as a kill right after the swap would.
  long crash = 0;
  if (TANETestAnswered("TANEShareSnapRestoreCrashAfterSwap", &crash) && crash) raise(SIGKILL);
  // From here `fresh` holds the old data: a failure swaps it back first.
  auto swapBack = [&]() {
    int keep = KLIBCErrGet();
    if (!Exchange(fresh, p.entity)) keep = TANE_ERR_IO;
    return fail(keep ? keep : TANE_ERR_IO);
  };
  // The new subvolume has a qgroup of its own: the share's limit is set on it again.
  if (p.hasQuota && TANEQuotaShareQuotaSet(share, p.quota.quota) < 0) return swapBack();
  if (restoreConfig) {
    TANESHARE restored = p.restored;
    if (TANEShareUpdate(&restored) < 0) return swapBack();
    *share = restored;
  }
  tane::sharefs::RemoveFolderInBackground(fresh);  // the old data, not waited for
  tane::snap::ConfSet(share->szUuid, "last_restore", time);
  if (wasBound) TANEShareSnapBind(share);
  tane::snap::DropRestoreNote(share->szUuid);
  KLIBCErrClear();
  return 0;
}

}  // namespace

int TANEShareSnapRestore(PTANESHARE share, const char* time, int restoreConfig) {
  TANE_FAULT_POINT("TANEShareSnapRestore");
  RestorePlan plan;
  if (!CheckRestore(share, time, &plan) || !ReadSettings(share, time, restoreConfig, &plan))
    return -1;
  tane::snap::ShareLock lock(*share);
  if (!lock.ok()) {
    KLIBCErrSet(TANE_ERR_REFUSED);  // busy with another snapshot operation
    return -1;
  }
  return SwapIn(share, time, restoreConfig, plan);
}

namespace tane {
namespace snap {

bool CleanRestore(const RestoreNote& n) {
  tane::ShareOwner share;
  bool found = false;
  if (!tane::share::ForEach([&](TANESHARE* s) {
        if (s->szUuid != n.uuid) return true;
        *share.addr() = new TANESHARE(*s);
        found = true;
        return false;
      }))
    return false;
  if (!found) return sharefs::RemoveFolder(n.fresh) == 0 && DropRestoreNote(n.uuid);
  std::string entity;
  if (!EntityPath(*share.get(), &entity)) return false;
  if (SubvolumeId(entity) == n.freshId) {
    // Swapped: the restored data is live; its quota, record and binding follow.
    if (n.quotaMB > 0 && TANEQuotaShareQuotaSet(share.get(), static_cast<float>(n.quotaMB)) < 0)
      return false;
    if (n.restoreConfig) {
      std::string info;
      TANESHARE restored;
      if (LoadShareInfo(n.uuid, n.snapshot, &info) != 1 ||
          !ParseShareInfo(*share.get(), info, &restored) || TANEShareUpdate(&restored) < 0)
        return false;
      *share.get() = restored;
    }
    if (sharefs::RemoveFolder(n.fresh) < 0) return false;
    ConfSet(n.uuid, "last_restore", n.snapshot);
  } else if (sharefs::RemoveFolder(n.fresh) < 0) {
    return false;  // not swapped: the live data is the old one, the copy goes
  }
  if (n.wasBound && TANEShareSnapIsBound(share.get()) != 1) TANEShareSnapBind(share.get());
  return DropRestoreNote(n.uuid);
}

}  // namespace snap
}  // namespace tane
