// The start routine of encrypted shares. Eject: the key store's volume is ejected when its
// store says eject_after_boot, the volume is removable (USB, eSATA, SD) and a file system of
// its own is mounted at its path: the file system is synced and unmounted (never lazily).
#include "tane/keystore/boot.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

#include "keystore/keystore_io.h"
#include "share/share_store.h"
#include "tane/share/automount.h"
#include "tane/check/check.h"
#include "tane/crypto/crypto.h"
#include "tane/base/error.h"
#include "tane/base/exec.h"
#include "tane/fs/fs.h"
#include "tane/keystore/keystore.h"
#include "tane/base/unique_fd.h"
#include "tane/base/write_all.h"
#include "tane/base/list.h"
#include "tane/base/root.h"
#include "tane/share/attr.h"
#include "tane/snapshot/snapshot.h"
#include "tane/fs/volume.h"

namespace {

const char kBootLock[] = "/tmp/enc.share.lock";

// Formats the error last set, padded to four hex digits: 0x12 becomes 0x0012. A call in between
// that sets another error changes the text.
std::string Why() {
  char buf[32];
  snprintf(buf, sizeof(buf), "0x%04X", static_cast<unsigned>(KLIBCErrGet()));
  return buf;
}

// "/tmp/enc.share.lock" with this process's id, removed when it goes.
class BootLock {
 public:
  BootLock() : path_(tane::RootPath(kBootLock)) {
    for (int attempt = 0; attempt < 2 && !fd_; ++attempt) {
      fd_.reset(open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
      if (fd_ || errno != EEXIST) break;
      std::string text;
      tane::keystore::ReadSmall(path_, 64, &text);
      const int pid = atoi(text.c_str());
      if (pid > 0 && KLIBCProcAlive(pid) == 1) {
        KLIBCErrSet(TANE_ERR_LOCKED);
        return;
      }
      unlink(path_.c_str());  // left by a start that is gone
    }
    if (!fd_) {
      if (KLIBCErrGet() != TANE_ERR_LOCKED) KLIBCErrSet(TANE_ERR_IO);
      return;
    }
    const std::string pid = std::to_string(getpid()) + "\n";
    if (!tane::fs::WriteAll(fd_.get(), pid.data(), pid.size())) {
      fd_.reset();
      unlink(path_.c_str());
      KLIBCErrSet(TANE_ERR_IO);
    }
  }
  ~BootLock() {
    if (!fd_) return;
    fd_.reset();
    unlink(path_.c_str());
  }
  BootLock(const BootLock&) = delete;
  BootLock& operator=(const BootLock&) = delete;
  bool held() const { return static_cast<bool>(fd_); }

 private:
  std::string path_;
  tane::UniqueFd fd_;
};

// status is the value from when the list was made. What MarkLocked stores later does not show in
// it, so the steps ask Unlocked whether a share is open.
struct EncShare {
  std::string name, uuid, path;
  unsigned int status = 0;
};

// A share counts as open when the mount table has its path as a FUSE file system. Each step asks
// again, so a share mounted by one step is passed over by the next.
bool Unlocked(const std::string& path) {
  return TANEFSIsInMountTable(path.c_str()) == TANE_FS_FUSE;
}

// Marks locked each encrypted share that is not mounted.
void MarkLocked(const std::vector<EncShare>& shares, TANEBOOTREPORT* report) {
  for (const EncShare& s : shares) {
    if (Unlocked(s.path)) continue;
    PTANESHARE share = nullptr;
    // A share that already carries the flag is not written again.
    if (TANEShareGet(s.name.c_str(), &share) == 0 && !(share->fStatus & TANE_SHARE_ST_UNMOUNTED)) {
      share->fStatus |= TANE_SHARE_ST_UNMOUNTED;
      if (TANEShareUpdate(share) < 0)
        report->failed.push_back(s.name + ": marking locked " + Why());
    }
    TANEShareFree(share);
  }
}

// A failed mount is only reported, so the caller goes on with the next share. by appears in both
// texts: name docs and by "key store" give "unlocked docs (key store)".
void Mount(const std::string& name, const std::string& password, const char* by,
           TANEBOOTREPORT* report) {
  if (TANEShareEncShareMount(name.c_str(), password.c_str()) == 0)
    report->done.push_back("unlocked " + name + " (" + by + ")");
  else
    report->failed.push_back(name + ": unlock with the " + by + " failed " + Why());
}

// Tries the stored key of each closed share that has the automatic flag. A result of 1 means a
// password to mount with, a negative one is reported, and 0 passes without an entry; a share still
// closed can be opened by UnlockByStore afterwards.
void UnlockByAutoMountKey(const std::vector<EncShare>& shares, TANEBOOTREPORT* report) {
  for (const EncShare& s : shares) {
    if (!(s.status & TANE_SHARE_ST_AUTO_DECRYPT) || Unlocked(s.path)) continue;
    PTANESHARE share = nullptr;
    std::string password;
    int got = TANEShareGet(s.name.c_str(), &share) == 0
                  ? TANEShareEncAutoMountKeyGet(share, &password)
                  : -1;
    TANEShareFree(share);
    if (got < 0) report->failed.push_back(s.name + ": automatic-mount key " + Why());
    if (got == 1) Mount(s.name, password, "automatic-mount key", report);
    tane::keystore::Wipe(&password);
  }
}

// The current store, or null.
std::unique_ptr<KeyStore> CurrentStore() {
  // Takes the first store found. Null stands for no list, no store and a store that does not load
  // alike, and the start then goes on without one.
  PKLIBSZLIST list = KLIBCSzListAlloc(16);
  if (!list) return nullptr;
  std::string first;
  if (TANEShareKeyStoreSearch(&list) > 0) first = KLIBCSzListGet(list, 0);
  KLIBCSzListFree(list);
  return std::unique_ptr<KeyStore>(first.empty() ? nullptr : KeyStore::load_instance(first));
}

void UnlockByStore(KeyStore* store, const std::vector<EncShare>& shares, TANEBOOTREPORT* report) {
  std::map<std::string, const EncShare*> byUuid;
  // The map points into shares, so that vector must stay unchanged while the map is in use.
  for (const EncShare& s : shares) byUuid[s.uuid] = &s;
  // This may be null; each key of type 1 that gets as far as decrypting is then reported as
  // failed.
  std::unique_ptr<MACHINEKEY, void (*)(void*)> machine(TANEShareMachineKeyGet(true), free);
  for (const auto& key : store->get_keys()) {
    auto it = byUuid.find(key->get_share_uuid());
    if (!key->get_mount_on_boot() || it == byUuid.end() || Unlocked(it->second->path)) continue;
    const std::string& name = it->second->name;
    // Only type 1 is sealed to the machine key and can open here, where no passphrase is at hand.
    if (key->get_cypher_type() != 1) {
      report->skipped.push_back(name + ": its key opens with the store's passphrase only");
      continue;
    }
    std::string password;
    if (machine && key->decrypt(machine.get(), password))
      Mount(name, password, "key store", report);
    else
      report->failed.push_back(name + ": the store's key does not open " + Why());
    tane::keystore::Wipe(&password);
  }
}

void BindSnapshots(TANEBOOTREPORT* report) {
  std::vector<std::string> names;
  tane::share::ForEach([&names](TANESHARE* s) {
    // Only an encrypted share can be locked here; while it is closed its snapshots are not bound,
    // and no entry is made for it.
    const bool locked = (s->fStatus & TANE_SHARE_ST_ENCRYPTED) && !Unlocked(s->szPath);
    if ((s->fStatus & TANE_SHARE_ST_SNAP_BROWSE) && !locked) names.push_back(s->szName);
    return true;
  });
  for (const std::string& name : names) {
    PTANESHARE share = nullptr;
    // Only the answer 0 leads to a bind, so a share bound by an earlier start is not bound again.
    if (TANEShareGet(name.c_str(), &share) == 0 && TANEShareSnapIsBound(share) == 0) {
      if (TANEShareSnapBind(share) == 0)
        report->done.push_back("bound #snapshot of " + name);
      else
        report->failed.push_back(name + ": binding #snapshot " + Why());
    }
    TANEShareFree(share);
  }
}

void EjectStoreVolume(KeyStore* store, TANEBOOTREPORT* report) {
  if (!store->get_eject_after_boot() || store->get_location() == kTaneKeyStoreSystemLocation)
    return;
  TANEVOLUME vol;
  if (TANEVolumeOfPath(store->get_location().c_str(), &vol) < 0) return;
  if (vol.kind != TANE_VOL_USB && vol.kind != TANE_VOL_SATA && vol.kind != TANE_VOL_SD) return;
  if (TANEFSDirIsMntPoint(vol.path.c_str()) != 1) {
    report->skipped.push_back(vol.path + ": not a file system of its own, nothing to eject");
    return;
  }
  {
    // Closed before the unmount: an open folder of it would keep the volume busy.
    const tane::UniqueFd fd(open(vol.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) syncfs(fd.get());
  }
  if (umount2(vol.path.c_str(), 0) == 0)
    report->done.push_back("ejected " + vol.path);
  else
    report->failed.push_back(vol.path + ": eject failed (busy)");
}

// The system check as the server's start-up runs it: what a crash left is mended first.
void CheckSystem(TANEBOOTREPORT* report) {
  std::vector<TANECHECKFINDING> findings;
  if (TANESystemCheck(TANE_CHECK_REPAIR_CRASH, &findings) < 0) {
    report->failed.push_back("system check: " + Why());
    return;
  }
  // A finding that was not repaired goes into failed, so a single one is enough to make the whole
  // start return 1.
  for (const TANECHECKFINDING& f : findings) {
    const std::string what = std::string(TANESystemCheckKindName(f.kind)) + " " +
                             (f.name.empty() ? "-" : f.name) + " " + f.path;
    if (f.repaired)
      report->done.push_back("check: repaired " + what);
    else
      report->failed.push_back("check: " + what + (f.detail.empty() ? "" : ": " + f.detail));
  }
}

}  // namespace

// Returns 0 when report->failed is empty, 1 when it has entries, and -1 without the lock or the
// share list. The check comes first so that the shares are listed after its repairs. Snapshots
// follow both unlock steps so that shares just opened are included, and the store's volume goes
// last, once its keys have been used.
int TANEShareEncBootStart(TANEBOOTREPORT* report) {
  BootLock lock;
  if (!lock.held()) return -1;
  CheckSystem(report);
  std::vector<EncShare> shares;
  if (!tane::share::ForEach([&shares](TANESHARE* s) {
        if (s->fStatus & TANE_SHARE_ST_ENCRYPTED)
          shares.push_back({s->szName, s->szUuid, s->szPath, s->fStatus});
        return true;
      }))
    return -1;
  MarkLocked(shares, report);
  UnlockByAutoMountKey(shares, report);
  std::unique_ptr<KeyStore> store = CurrentStore();
  if (store) UnlockByStore(store.get(), shares, report);
  BindSnapshots(report);
  if (store) EjectStoreVolume(store.get(), report);
  return report->failed.empty() ? 0 : 1;
}
