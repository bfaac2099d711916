// Encrypted shares with gocryptfs: init on first mount, mount, unmount, password verifiers.
// Mount and unmount of one share hold a lock of that share (a FileLock), and both read the
// kernel's mount table rather than trust the record's locked bit, which they put right.
#include <dirent.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "crypto/enc_internal.h"
#include "share/share_path.h"
#include "share/task_hold.h"
#include "base/dirs.h"
#include "base/store.h"
#include "tane/share/automount.h"
#include "tane/crypto/crypto.h"
#include "tane/base/error.h"
#include "tane/base/file_lock.h"
#include "tane/file_service/file_service.h"
#include "tane/base/exec.h"
#include "tane/fs/fs.h"
#include "tane/share/attr.h"
#include "tane/snapshot/snapshot.h"
#include "tane/base/testing.h"
#include "tane/base/unique_fd.h"

using tane::store::Stmt;

namespace {

const char kGocryptfs[] = "/usr/bin/gocryptfs";
const char kFusermount[] = "/bin/fusermount";
// gocryptfs exit code for a wrong password.
const int kExitWrongPassword = 12;
// The longest wait for a share's mount lock. Its holder waits for a mount left by a request
// that died (up to 15 s), runs gocryptfs -init and the mount (each a scrypt derivation, then
// the FUSE mount), and applies the file service (its own lock waits up to kLockWaitMs, then
// smbd reloads); two minutes is well beyond all of that together.
const long kMountLockWaitMs = 120000;

tane::store::Schema kVerifiers(
    "CREATE TABLE IF NOT EXISTS share_enc_verifiers ("
    " uuid TEXT PRIMARY KEY, verifier TEXT NOT NULL)");

// A password line for gocryptfs's standard input, wiped when it goes.
struct Secret {
  std::string text;
  explicit Secret(const char* password) {
    const size_t n = strlen(password);
    text.reserve(n + 1);
    text.append(password, n);
    text.push_back('\n');
  }
  ~Secret() { sodium_memzero(&text[0], text.size()); }
};

// 0 when dir is an empty directory, 1 when it holds something, -1 when it cannot be read.
int DirHasEntries(const std::string& dir) {
  tane::UniqueDir d(opendir(dir.c_str()));
  if (!d) return -1;
  while (dirent* e = readdir(d.get())) {
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) return 1;
  }
  return 0;
}

// 1 when the verifier of uuid accepts password, 0 when it refuses, 2 when none is stored,
// -1 on failure.
int CheckVerifier(const std::string& uuid, const char* password) {
  Stmt q("SELECT verifier FROM share_enc_verifiers WHERE uuid = ?1");
  q.Bind(1, uuid);
  if (!q.Step()) return q.ok() ? 2 : -1;
  std::string v = q.Text(0);
  return crypto_pwhash_str_verify(v.c_str(), password, strlen(password)) == 0 ? 1 : 0;
}

// Initialises the empty cipher folder with password and stores the verifier; on failure
// the folder is left uninitialised.
int InitCipher(const std::string& uuid, const std::string& cipher, const char* password) {
  std::string verifier;
  if (tane::enc::InitFolder(cipher, password, &verifier) != 0) return -1;
  if (tane::enc::StoreVerifier(uuid, verifier) != 0) {
    unlink((cipher + "/gocryptfs.conf").c_str());
    unlink((cipher + "/gocryptfs.diriv").c_str());
    return -1;
  }
  return 0;
}

// Reads the share and checks that it is encrypted.
int GetEncShare(const char* name, PTANESHARE* share) {
  if (!name) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  if (TANEShareGet(name, share) < 0) return -1;
  if (!((*share)->fStatus & TANE_SHARE_ST_ENCRYPTED)) {
    TANEShareFree(*share);
    *share = nullptr;
    KLIBCErrSet(TANE_ERR_NOT_ENCRYPTED);
    return -1;
  }
  return 0;
}

// The lock of one share's mount state: a FileLock on its cipher folder, held from
// construction to destruction (no file of its own, so nothing is left when the share goes).
// The descriptor is close-on-exec, so that the gocryptfs daemon started meanwhile does not
// keep it. A share without a cipher folder needs no lock: nothing of it can be mounted.
// Waits at most kMountLockWaitMs; held() false with 0x0400 when another mount or unmount
// kept it that long, 0x0E00 when it cannot be taken.
class ShareMountLock {
 public:
  explicit ShareMountLock(const std::string& cipher) {
    if (lock_.LockFolder(cipher, true, kMountLockWaitMs) == 0 || errno == ENOENT) {
      ok_ = true;
      return;
    }
    KLIBCErrSet(errno == EWOULDBLOCK ? TANE_ERR_LOCKED : TANE_ERR_IO);
  }
  bool held() const { return ok_; }

 private:
  tane::FileLock lock_;
  bool ok_ = false;
};

// The bytes of a /proc file, "" when it cannot be read (the process may end meanwhile; read
// with plain calls, since a stream would throw).
std::string ReadProcFile(const std::string& path) {
  std::string out;
  const tane::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd.get(), buf, sizeof(buf))) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

// True when a gocryptfs process that names cipher runs while nothing is mounted at the share
// path: a mount whose request died (its gocryptfs goes on) is still under way.
bool GocryptfsRunsOn(const std::string& cipher) {
  tane::UniqueDir d(opendir("/proc"));
  if (!d) return false;
  bool found = false;
  while (dirent* e = readdir(d.get())) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    const std::string argv = ReadProcFile(std::string("/proc/") + e->d_name + "/cmdline");
    std::vector<std::string> args;
    for (size_t i = 0; i < argv.size();) {
      size_t j = argv.find('\0', i);
      if (j == std::string::npos) j = argv.size();
      args.push_back(argv.substr(i, j - i));
      i = j + 1;
    }
    if (args.empty()) continue;
    const std::string& prog = args[0];
    if (prog.size() < 9 || prog.compare(prog.size() - 9, 9, "gocryptfs") != 0) continue;
    for (const std::string& a : args) found = found || a == cipher;
    if (found) break;
  }
  return found;
}

// Waits (bounded) until a mount left running by a request that died has ended, so that the
// mount table tells the share's state.
// REQUIRES: the share's mount lock (ShareMountLock) held, so that no mount starts meanwhile.
void WaitForOrphanMount(const TANESHARE& share) {
  const std::string cipher = tane::sharefs::CipherPath(share.szPath);
  for (int i = 0; i < 300; ++i) {
    if (TANEFSIsInMountTable(share.szPath.c_str()) != 0 || !GocryptfsRunsOn(cipher)) return;
    usleep(50 * 1000);
  }
}

// Reads the encrypted share, takes its mount lock, and reads the record again under the
// lock (another mount or unmount may have changed it meanwhile).
int GetEncShareLocked(const char* name, PTANESHARE* share, std::unique_ptr<ShareMountLock>* lock) {
  if (GetEncShare(name, share) < 0) return -1;
  const std::string cipher = tane::sharefs::CipherPath((*share)->szPath);
  TANEShareFree(*share);
  *share = nullptr;
  lock->reset(new ShareMountLock(cipher));
  if (!(*lock)->held()) return -1;
  if (GetEncShare(name, share) < 0) return -1;
  WaitForOrphanMount(**share);
  return 0;
}

// Holds the share against a move or transform of it for the lock or unlock; false with
// 0x0400 while one runs.
bool UseShare(const TANESHARE& share, std::unique_ptr<tane::sharetask::UseHold>* use) {
  use->reset(new tane::sharetask::UseHold(share));
  return (*use)->ok();
}

// Makes the record's locked bit say `locked` when it does not.
// REQUIRES: the share's mount lock (ShareMountLock) held.
int StoreLocked(PTANESHARE share, bool locked) {
  const bool is = (share->fStatus & TANE_SHARE_ST_UNMOUNTED) != 0;
  if (is == locked) return 0;
  const unsigned int old = share->fStatus;
  share->fStatus = locked ? (old | TANE_SHARE_ST_UNMOUNTED) : (old & ~TANE_SHARE_ST_UNMOUNTED);
  if (TANEShareUpdate(share) < 0) {
    share->fStatus = old;
    return -1;
  }
  return 0;
}

// Unmounts the "#snapshot" binding inside the plain view, never lazily. 1 when one was
// removed, 0 when none was there, -1 (0x0E00) when it is busy.
int UnbindSnapshots(const std::string& path) {
  const std::string target = path + "/#snapshot";
  const int fs = TANEFSIsInMountTable(target.c_str());
  if (fs < 0) return -1;
  if (fs == 0) return 0;
  if (umount2(target.c_str(), 0) != 0) {
    KLIBCErrSet(TANE_ERR_IO);
    return -1;
  }
  rmdir(target.c_str());
  return 1;
}

// Mounts the plain view of the share with password, after the checks.
// REQUIRES: the share's mount lock (ShareMountLock) held.
int MountLocked(PTANESHARE share, const char* password) {
  const std::string cipher = tane::sharefs::CipherPath(share->szPath);
  const int mounted = TANEFSIsInMountTable(share->szPath.c_str());
  if (mounted < 0) return -1;
  if (mounted == TANE_FS_FUSE) {
    // Unlocked already (perhaps by a request that died before storing it): say so.
    StoreLocked(share, false);
    KLIBCErrSet(TANE_ERR_DEST_EXISTS);
    return -1;
  }
  if (mounted != 0 || !tane::PathExists(cipher)) {
    KLIBCErrSet(TANE_ERR_DEST_EXISTS);
    return -1;
  }
  if (!tane::PathExists(share->szPath) && mkdir(share->szPath.c_str(), 0755) != 0) {
    KLIBCErrSet(TANE_ERR_IO);
    return -1;
  }
  const int busy = DirHasEntries(share->szPath);
  if (busy != 0) {
    KLIBCErrSet(busy > 0 ? TANE_ERR_DEST_EXISTS : TANE_ERR_IO);
    return -1;
  }
  int known = 2;
  if (!tane::PathExists(cipher + "/gocryptfs.conf")) {
    known = InitCipher(share->szUuid, cipher, password) == 0 ? 1 : -1;
  } else {
    known = CheckVerifier(share->szUuid, password);
    if (known == 0) KLIBCErrSet(TANE_ERR_WRONG_PASSWORD);
  }
  if (known <= 0) return -1;
  Secret line(password);
  // The mount outlives a background task that made it and is then stopped. The accounts
  // reach the plain view (smbd acts as each of them) as its POSIX ACLs say: -allow_other
  // lets them in, -acl has the kernel enforce the ACLs.
  const int r = KLIBCExecIODetached(
      {kGocryptfs, "-q", "-allow_other", "-acl", "-passfile", "/dev/stdin", cipher, share->szPath},
      line.text, nullptr);
  if (r != 0) {
    KLIBCErrSet(r == kExitWrongPassword ? TANE_ERR_WRONG_PASSWORD : TANE_ERR_DEST_EXISTS);
    return -1;
  }
  if (StoreLocked(share, false) < 0) {
    const int err = KLIBCErrGet();
    tane::enc::UnmountPath(share->szPath);
    KLIBCErrSet(err);
    return -1;
  }
  // A folder made for automatic mounting keeps its key from the first mount on; the folder
  // stays unlocked when the key cannot be kept (it is then unlocked by hand at start).
  if (known == 1 && (share->fStatus & TANE_SHARE_ST_AUTO_DECRYPT))
    TANEShareEncKeySave(share, password);
  // The lock unbound "#snapshot" but kept the browsing bit: the plain view gets it back.
  // The share is unlocked whether or not that binding succeeds.
  if ((share->fStatus & TANE_SHARE_ST_SNAP_BROWSE) && TANEShareSnapBind(share) < 0) KLIBCErrClear();
  return 0;
}

}  // namespace

namespace tane {
namespace enc {

bool Available() { return access(kGocryptfs, X_OK) == 0 && access("/dev/fuse", F_OK) == 0; }

int InitCipherFolder(const std::string& uuid, const std::string& cipher, const char* password) {
  return InitCipher(uuid, cipher, password);
}

int MountCipherAt(const std::string& cipher, const std::string& mountPoint, const char* password) {
  Secret line(password);
  if (KLIBCExecIODetached({kGocryptfs, "-q", "-passfile", "/dev/stdin", cipher, mountPoint},
                          line.text, nullptr) != 0) {
    KLIBCErrSet(TANE_ERR_DEST_EXISTS);
    return -1;
  }
  return 0;
}

int RemoveVerifier(const std::string& uuid) {
  Stmt q("DELETE FROM share_enc_verifiers WHERE uuid = ?1");
  q.Bind(1, uuid);
  return q.Run() ? 0 : -1;
}

int CheckPassword(const std::string& uuid, const char* password) {
  return password ? CheckVerifier(uuid, password) : 0;
}

int CopyVerifier(const std::string& from, const std::string& to) {
  Stmt q(
      "INSERT OR REPLACE INTO share_enc_verifiers(uuid, verifier)"
      " SELECT ?2, verifier FROM share_enc_verifiers WHERE uuid = ?1");
  q.Bind(1, from).Bind(2, to);
  return q.Run() ? 0 : -1;
}

int UnmountPath(const std::string& path) {
  int fs = TANEFSIsInMountTable(path.c_str());
  if (fs < 0) return -1;
  if (fs == 0) return 0;
  const char* argv[] = {kFusermount, "-u", path.c_str(), nullptr};
  if (KLIBCExec(argv) != 0) {
    KLIBCErrSet(TANE_ERR_IO);
    return -1;
  }
  return 0;
}

void WaitForOrphanMounts(const std::vector<std::string>& volumes) {
  std::vector<std::pair<std::string, std::string>> pending;  // cipher folder, plain view
  for (const std::string& vol : volumes) {
    tane::UniqueDir d(opendir(vol.c_str()));
    if (!d) continue;
    while (dirent* e = readdir(d.get())) {
      const std::string n = e->d_name;
      if (n.size() > 2 && n.front() == '@' && n.back() == '@')
        pending.emplace_back(vol + "/" + n, vol + "/" + n.substr(1, n.size() - 2));
    }
  }
  for (int i = 0; i < 300 && !pending.empty(); ++i) {
    for (size_t j = pending.size(); j-- > 0;) {
      if (TANEFSIsInMountTable(pending[j].second.c_str()) != 0 ||
          !GocryptfsRunsOn(pending[j].first))
        pending.erase(pending.begin() + static_cast<long>(j));
    }
    if (!pending.empty()) usleep(50 * 1000);
  }
  KLIBCErrClear();
}

}  // namespace enc
}  // namespace tane

int TANEShareEncIsValidPassword(const char* password) {
  if (!password) return 0;
  size_t n = strlen(password);
  if (n == 0 || n > 64) return 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(password); *p; ++p) {
    if (*p < 0x20 || *p == 0x7f) return 0;  // gocryptfs reads the password as one line
  }
  return 1;
}

int TANEShareEncShareMount(const char* name, const char* password) {
  TANE_FAULT_POINT("TANEShareEncShareMount");
  PTANESHARE share = nullptr;
  std::unique_ptr<ShareMountLock> lock;
  int rc = -1;
  std::unique_ptr<tane::sharetask::UseHold> use;
  if (GetEncShareLocked(name, &share, &lock) < 0 || !UseShare(*share, &use)) {
    // error state set
  } else if (!password || !TANEShareEncIsValidPassword(password)) {
    KLIBCErrSet(TANE_ERR_WRONG_PASSWORD);
  } else if (!tane::enc::Available()) {
    KLIBCErrSet(TANE_ERR_NOT_ENCRYPTED);
  } else {
    rc = MountLocked(share, password);
    // Unlocked, the folder is offered again.
    if (rc == 0) TANEFileServiceApply();
  }
  TANEShareFree(share);
  return rc;
}

int TANEShareEncShareUnmount(const char* name) {
  TANE_FAULT_POINT("TANEShareEncShareUnmount");
  PTANESHARE share = nullptr;
  std::unique_ptr<ShareMountLock> lock;
  std::unique_ptr<tane::sharetask::UseHold> use;
  if (GetEncShareLocked(name, &share, &lock) < 0 || !UseShare(*share, &use)) {
    TANEShareFree(share);
    return -1;
  }
  // The record first: a lock that cannot be stored (a full store) leaves the folder
  // unlocked, as the record still says, instead of locked behind the record's back.
  if (StoreLocked(share, true) < 0) {
    TANEShareFree(share);
    return -1;
  }
  // No longer offered: smbd lets go of the folder before it is unmounted.
  TANEFileServiceApply();
  int rc = 0;
  const int unbound = TANEFSIsInMountTable(share->szPath.c_str()) == TANE_FS_FUSE
                          ? UnbindSnapshots(share->szPath)
                          : 0;
  if (unbound < 0 || tane::enc::UnmountPath(share->szPath) < 0) {
    // Still unlocked (a file is open): the snapshot folder is bound again as it was, and
    // the record says unlocked again.
    const int err = KLIBCErrGet();
    if (unbound > 0) TANEShareSnapBind(share);
    StoreLocked(share, false);
    TANEFileServiceApply();
    KLIBCErrSet(err);
    rc = -1;
  }
  TANEShareFree(share);
  return rc;
}

int TANEShareEncKeyVerify(PTANESHARE share, const char* password) {
  TANE_FAULT_POINT("TANEShareEncKeyVerify");
  if (!share || !password) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  if (!(share->fStatus & TANE_SHARE_ST_ENCRYPTED)) {
    KLIBCErrSet(TANE_ERR_NOT_ENCRYPTED);
    return -1;
  }
  if (!TANEShareEncIsValidPassword(password)) {
    KLIBCErrSet(TANE_ERR_WRONG_PASSWORD);
    return -1;
  }
  if (sodium_init() < 0) {
    KLIBCErrSet(TANE_ERR_OOM);
    return -1;
  }
  const int known = CheckVerifier(share->szUuid, password);
  if (known == 1) return 0;
  // A folder without a verifier (never initialised) has no password to check against.
  if (known == 0) KLIBCErrSet(TANE_ERR_WRONG_PASSWORD);
  if (known == 2) KLIBCErrSet(TANE_ERR_NOT_FOUND);
  return -1;
}
