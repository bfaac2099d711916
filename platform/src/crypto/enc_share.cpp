// Encrypted shares with gocryptfs: init on first mount, mount, unmount, password verifiers.
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypto/enc_internal.h"
#include "share_path/share_path.h"
#include "store/store.h"
#include "tane/crypto.h"
#include "tane/error.h"
#include "tane/exec.h"
#include "tane/fs.h"
#include "tane/share_attr.h"
#include "tane/testing.h"

using tane::store::Stmt;

namespace {

const char kGocryptfs[] = "/usr/bin/gocryptfs";
const char kFusermount[] = "/bin/fusermount";
// gocryptfs exit code for a wrong password.
const int kExitWrongPassword = 12;

tane::store::Schema kVerifiers(
    "CREATE TABLE IF NOT EXISTS share_enc_verifiers ("
    " uuid TEXT PRIMARY KEY, verifier TEXT NOT NULL)");

// A password line for gocryptfs's standard input, wiped when it goes.
struct Secret {
  std::string text;
  explicit Secret(const char* password) : text(std::string(password) + "\n") {}
  ~Secret() { sodium_memzero(&text[0], text.size()); }
};

bool FileExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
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
  char verifier[crypto_pwhash_STRBYTES];
  if (sodium_init() < 0 ||
      crypto_pwhash_str(verifier, password, strlen(password), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    KLIBCErrSet(TANE_ERR_OOM);
    return -1;
  }
  Secret line(password);
  if (KLIBCExecIO({kGocryptfs, "-init", "-q", "-passfile", "/dev/stdin", cipher}, line.text,
                  nullptr) != 0) {
    KLIBCErrSet(TANE_ERR_DEST_EXISTS);
    return -1;
  }
  Stmt q("INSERT OR REPLACE INTO share_enc_verifiers(uuid, verifier) VALUES(?1, ?2)");
  q.Bind(1, uuid).Bind(2, verifier);
  if (!q.Run()) {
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

}  // namespace

namespace tane {
namespace enc {

bool Available() { return access(kGocryptfs, X_OK) == 0 && access("/dev/fuse", F_OK) == 0; }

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
  if (GetEncShare(name, &share) < 0) return -1;
  int rc = -1;
  const std::string cipher = tane::sharefs::CipherPath(share->szPath);
  int mounted = TANEFSIsInMountTable(share->szPath.c_str());
  if (!password || !TANEShareEncIsValidPassword(password)) {
    KLIBCErrSet(TANE_ERR_WRONG_PASSWORD);
  } else if (!tane::enc::Available()) {
    KLIBCErrSet(TANE_ERR_NOT_ENCRYPTED);
  } else if (mounted != 0 || !FileExists(cipher)) {
    if (mounted >= 0) KLIBCErrSet(TANE_ERR_DEST_EXISTS);
  } else {
    int known = 2;
    if (!FileExists(cipher + "/gocryptfs.conf")) {
      known = InitCipher(share->szUuid, cipher, password) == 0 ? 1 : -1;
    } else {
      known = CheckVerifier(share->szUuid, password);
      if (known == 0) KLIBCErrSet(TANE_ERR_WRONG_PASSWORD);
    }
    if (known > 0) {
      Secret line(password);
      int r = KLIBCExecIO({kGocryptfs, "-q", "-passfile", "/dev/stdin", cipher, share->szPath},
                          line.text, nullptr);
      if (r == 0) {
        share->fStatus &= ~TANE_SHARE_ST_UNMOUNTED;
        rc = TANEShareUpdate(share);
        if (rc < 0) tane::enc::UnmountPath(share->szPath);
      } else {
        KLIBCErrSet(r == kExitWrongPassword ? TANE_ERR_WRONG_PASSWORD : TANE_ERR_DEST_EXISTS);
      }
    }
  }
  TANEShareFree(share);
  return rc;
}

int TANEShareEncShareUnmount(const char* name) {
  TANE_FAULT_POINT("TANEShareEncShareUnmount");
  PTANESHARE share = nullptr;
  if (GetEncShare(name, &share) < 0) return -1;
  int rc = tane::enc::UnmountPath(share->szPath);
  if (rc == 0 && !(share->fStatus & TANE_SHARE_ST_UNMOUNTED)) {
    share->fStatus |= TANE_SHARE_ST_UNMOUNTED;
    rc = TANEShareUpdate(share);
  }
  TANEShareFree(share);
  return rc;
}
