// Shared steps of the move and the transform: SIGTERM turned into a stop flag, the
// destination's volume and btrfs settings, the snapshot folder unbound, the source removed
// aside in the background, the sync, the look for foreign mounts and the job's start (the
// notes of killed runs cleaned first).
#include "folder/move_common.h"

#include <fcntl.h>
#include <sodium.h>
#include <linux/magic.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "fs/mount_table.h"
#include "share/share_folder.h"
#include "share/share_path.h"
#include "base/dirs.h"
#include "tane/base/exec.h"
#include "tane/share/automount.h"
#include "tane/crypto/crypto.h"
#include "tane/base/error.h"
#include "tane/fs/fs.h"
#include "tane/share/attr.h"
#include "tane/base/unique_fd.h"
#include "tane/fs/volume.h"

namespace tane {
namespace sharemove {
namespace {

// One flag for the whole process, of the type a signal handler may write while the main flow reads
// it. Two guards alive together would share it.
volatile sig_atomic_t gStop = 0;

void OnTerm(int) { gStop = 1; }

// A SIGTERM that arrives while blocked stays pending and is delivered on unblocking, so Hold
// delays a stop without losing it.
void BlockTerm(int how) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigprocmask(how, &set, nullptr);
}

}  // namespace

// Clears a stop left by an earlier guard before the handler goes in. SA_RESTART is not set, so a
// signal can end a blocking call with EINTR.
TermGuard::TermGuard() {
  gStop = 0;
  struct sigaction sa {};
  sa.sa_handler = OnTerm;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, &old_);
}

TermGuard::~TermGuard() {
  // The old handling returns before the signal is unblocked: a SIGTERM still pending from Hold
  // then reaches it, not a flag whose guard is gone.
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
  // "/volume1/@sharebin" is no volume itself, so its parent "/volume1" is looked up; any other
  // folder below a volume is refused.
  if (TANEVolumeGet(destDir.c_str(), &vol) < 0 &&
      (base != "@sharebin" || TANEVolumeGet(parent.c_str(), &vol) < 0)) {
    KLIBCErrSet(TANE_ERR_VOL_NOT_FOUND);
    return false;
  }
  struct stat st;
  if (lstat(destDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    // Only a missing "@sharebin" is made, never the volume's own folder. lstat doesn't follow a
    // symbolic link, so one standing here fails at mkdir, as the name is taken.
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

// The conflict is tested after the source's values are filled in: nodatacow 1 with compression -1,
// from a compressed source subvolume, becomes 1 and 1 and is refused on btrfs. When the source is
// no subvolume, a -1 stays -1.
bool BtrfsSettings(PTANESHAREARGS args, const std::string& source, bool btrfs, int* nodatacow,
                   int* compression) {
  *nodatacow = args ? args->nodatacow : -1;
  *compression = args ? args->compression : -1;
  if (TANEBtrfsIsSubVol(source.c_str()) == 1) {
    if (*nodatacow < 0) *nodatacow = KLIBFSGetBTRFSNodatacow(source.c_str()) == 1 ? 1 : 0;
    if (*compression < 0) *compression = KLIBFSGetBTRFSCompression(source.c_str()) == 1 ? 1 : 0;
  }
  if (btrfs && *nodatacow == 1 && *compression == 1) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);  // btrfs compresses only copy-on-write data
    return false;
  }
  return true;
}

bool UnbindSnapshots(const std::string& sharePath) {
  const std::string target = sharePath + "/#snapshot";
  if (TANEFSIsInMountTable(target.c_str()) <= 0) return false;
  // A busy mount is detached instead, so it leaves the path at once while open files keep working
  // until closed.
  if (umount2(target.c_str(), 0) != 0) umount2(target.c_str(), MNT_DETACH);
  rmdir(target.c_str());
  return true;
}

// Shared by RemoveAside and IsRemovedAside, so the name made is the name recognised. The leading
// slash ties the match to the start of a path component.
const char kAside[] = "/@tane-removing.";

std::string RemoveAside(const std::string& folder, const std::string& uuid) {
  std::string parent, base;
  sharefs::SplitPath(folder, &parent, &base);
  // Staying in the same parent lets a plain rename do it, without copying data.
  const std::string aside = parent + kAside + uuid + "." + std::to_string(getpid());
  return rename(folder.c_str(), aside.c_str()) == 0 ? aside : std::string();
}

bool IsRemovedAside(const std::string& path) { return path.find(kAside) != std::string::npos; }

// Forks twice: the middle process exits at once and is reaped below, and the one that becomes rm
// is left to init, so the caller neither waits for the removal nor keeps a zombie.
void RemoveInBackground(const std::string& path) {
  pid_t first = fork();
  if (first < 0) return;
  if (first == 0) {
    if (fork() == 0) {
      setsid();
      int null = open("/dev/null", O_RDWR);
      if (null >= 0) {
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
      }
      // What the parent had open is not rm's (null among it).
      tane::CloseDescriptorsFrom(3);
      execl("/bin/rm", "rm", "-rf", "--one-file-system", "--", path.c_str(),
            static_cast<char*>(nullptr));
      // _exit skips the exit handlers and buffered output copied from the parent, which would
      // otherwise run or be written twice.
      _exit(127);
    }
    _exit(0);
  }
  // Retried because a SIGTERM caught by TermGuard can interrupt the wait.
  while (waitpid(first, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// syncfs writes out the whole file system that holds path, not just the folder; path must be a
// directory.
bool SyncFs(const std::string& path) {
  const UniqueFd fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const bool ok = fd && syncfs(fd.get()) == 0;
  if (!ok) KLIBCErrSet(TANE_ERR_IO);
  return ok;
}

std::string Canonical(const std::string& path) { return fs::CanonicalPath(path); }

// The plain view is excused only when it is a FUSE mount exactly at the path of an encrypted
// share; a FUSE mount deeper down, or on an unencrypted share, counts as foreign. On failure
// *found is left untouched.
bool ForeignMount(const TANESHARE& share, const std::string& entity, bool* found) {
  std::vector<tane::fs::MountEntry> table;
  if (!tane::fs::ReadMountTable(&table)) return false;
  const std::string path = Canonical(share.szPath), ent = Canonical(entity);
  *found = false;
  for (const auto& e : table) {
    const bool inside =
        tane::fs::PathAtOrBelow(e.mountPoint, path) || tane::fs::PathAtOrBelow(e.mountPoint, ent);
    if (!inside || (tane::fs::MountTypeBit(e) & TANE_MNT_SNAPSHOT)) continue;
    if (e.mountPoint == path && (share.fStatus & TANE_SHARE_ST_ENCRYPTED) &&
        (tane::fs::MountTypeBit(e) & TANE_MNT_FUSE))
      continue;
    *found = true;
  }
  return true;
}

// A failed mount is not reported: the share then simply stays locked.
void UnlockWithKey(PTANESHARE share) {
  std::string password;
  if (TANEShareEncAutoMountKeyGet(share, &password) == 1) {
    TANEShareEncShareMount(share->szName.c_str(), password.c_str());
    // Wipes the password from memory once used; the compiler may not drop this call as it could a
    // plain memset.
    sodium_memzero(&password[0], password.size());
  }
}

// The notes are cleaned before the record is read, since finishing or undoing a killed run can
// change where the record points. Trailing slashes go, but a lone "/" stays: "/volume1//" becomes
// "/volume1".
bool StartJob(const char* name, const char* destDir, ShareOwner* share, std::string* dest) {
  if (!CleanNotes()) return false;
  if (TANEShareGet(name, share->addr()) < 0) return false;
  *dest = destDir;
  while (dest->size() > 1 && dest->back() == '/') dest->pop_back();
  return true;
}

}  // namespace sharemove
}  // namespace tane
