// Shared steps of the move and the transform.
#include "share_move/move_common.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

#include "share_create/folder_ops.h"
#include "share_path/share_path.h"
#include "tane/error.h"
#include "tane/fs.h"
#include "tane/share_attr.h"
#include "tane/volume.h"

namespace tane {
namespace sharemove {
namespace {

// One flag for the whole process: a second TermGuard made while one is alive would wipe out a stop
// already received.
volatile sig_atomic_t gStop = 0;

void OnTerm(int) { gStop = 1; }

void BlockTerm(int how) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigprocmask(how, &set, nullptr);
}

}  // namespace

TermGuard::TermGuard() {
  gStop = 0;
  struct sigaction sa {};
  sa.sa_handler = OnTerm;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, &old_);
}

// The old handler goes back before the signal is unblocked, so a SIGTERM still pending from Hold
// reaches that handler and not gStop.
TermGuard::~TermGuard() {
  sigaction(SIGTERM, &old_, nullptr);
  Release();
}

const volatile sig_atomic_t* TermGuard::Stop() { return &gStop; }

void TermGuard::Hold() { BlockTerm(SIG_BLOCK); }

void TermGuard::Release() { BlockTerm(SIG_UNBLOCK); }

bool DestVolume(const std::string& destDir, std::string* volume, bool* btrfs) {
  TANEVOLUME vol;
  std::string parent, base;
  sharefs::SplitPath(destDir, &parent, &base);
  // A @sharebin folder not found as a volume itself is looked up through its parent: /v/@sharebin
  // falls back to /v.
  if (TANEVolumeGet(destDir.c_str(), &vol) < 0 &&
      (base != "@sharebin" || TANEVolumeGet(parent.c_str(), &vol) < 0)) {
    KLIBCErrSet(TANE_ERR_VOL_NOT_FOUND);
    return false;
  }
  struct stat st;
  if (lstat(destDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    // The volume's own folder is never made here. A file or symbolic link in the way fails too,
    // since mkdir does not replace it.
    if (destDir == vol.path || mkdir(destDir.c_str(), 0755) != 0) {
      KLIBCErrSet(TANE_ERR_ACL_UNSUPPORTED_HERE);
      return false;
    }
  }
  struct statvfs vs;
  if (statvfs(destDir.c_str(), &vs) != 0 || (vs.f_flag & ST_RDONLY) ||
      access(destDir.c_str(), W_OK) != 0) {
    KLIBCErrSet(TANE_ERR_VOL_READ_ONLY);
    return false;
  }
  struct statfs fs;
  if (statfs(destDir.c_str(), &fs) != 0) {
    KLIBCErrSet(TANE_ERR_VOL_READ_ONLY);
    return false;
  }
  *volume = vol.path;
  *btrfs = static_cast<unsigned long>(fs.f_type) == BTRFS_SUPER_MAGIC;
  return true;
}

bool BtrfsSettings(PTANESHAREARGS args, const std::string& source, bool btrfs, int* nodatacow,
                   int* compression) {
  *nodatacow = args ? args->nodatacow : -1;
  *compression = args ? args->compression : -1;
  // Settings left at -1 are taken from the source only when it is a subvolume, where any reading
  // other than 1 counts as off.
  if (TANEBtrfsIsSubVol(source.c_str()) == 1) {
    if (*nodatacow < 0) *nodatacow = KLIBFSGetBTRFSNodatacow(source.c_str()) == 1 ? 1 : 0;
    if (*compression < 0) *compression = KLIBFSGetBTRFSCompression(source.c_str()) == 1 ? 1 : 0;
  }
  // Checked after inheriting: nodatacow 1 from args and compression 1 from the source are refused
  // together, but only for a btrfs destination.
  if (btrfs && *nodatacow == 1 && *compression == 1) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);  // btrfs compresses only copy-on-write data
    return false;
  }
  return true;
}

bool UnbindSnapshots(const std::string& sharePath) {
  const std::string target = sharePath + "/#snapshot";
  if (TANEFSIsInMountTable(target.c_str()) <= 0) return false;
  // A busy mount is detached lazily: the path is freed at once while files still open on it stay
  // usable.
  if (umount2(target.c_str(), 0) != 0) umount2(target.c_str(), MNT_DETACH);
  rmdir(target.c_str());
  return true;
}

bool SyncFs(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // syncfs writes out the whole file system that holds path, not just this folder.
  bool ok = fd >= 0 && syncfs(fd) == 0;
  if (fd >= 0) close(fd);
  if (!ok) KLIBCErrSet(TANE_ERR_IO);
  return ok;
}

}  // namespace sharemove
}  // namespace tane
