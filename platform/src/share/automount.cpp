// Automatic-mount keys sealed with the machine key; the unlock of marked shares at start.
#include "tane/share/automount.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "share/share_store.h"
#include "base/store.h"
#include "tane/base/error.h"
#include "tane/base/root.h"
#include "tane/share/attr.h"
#include "tane/base/testing.h"
#include "tane/base/unique_fd.h"
#include "tane/base/write_all.h"

using tane::store::Stmt;

namespace {

// Seals share passwords with a key pair kept in a file and stores them as base64 text, one row per
// share uuid. Saving creates the key file when there is none, then needs only the public half;
// reading a password back needs both halves. The rows depend on that one file: with another key
// pair in its place they no longer open, and the lookup answers TANE_ERR_WRONG_KEY.
const char kMachineKey[] = "/usr/tane/etc/private/machine_key";

tane::store::Schema kKeys(
    "CREATE TABLE IF NOT EXISTS share_automount_keys ("
    " uuid TEXT PRIMARY KEY, sealed TEXT NOT NULL)");

// The destructor wipes the secret half, so the early returns of the functions using it need no
// cleanup of their own.
struct KeyPair {
  unsigned char pk[crypto_box_PUBLICKEYBYTES];
  unsigned char sk[crypto_box_SECRETKEYBYTES];
  ~KeyPair() { sodium_memzero(sk, sizeof(sk)); }
};

// Creates each missing level in turn: "/usr/tane/etc" is tried as "/usr", "/usr/tane" and then the
// whole path. Levels that exist are accepted with the mode they have.
bool MakeDirs(const std::string& path) {
  for (size_t pos = 1; pos != std::string::npos;) {
    pos = path.find('/', pos + 1);
    std::string part = path.substr(0, pos);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

// Reads the key pair: the file holds the public key, then the secret key (raw bytes).
bool ReadKey(KeyPair* key) {
  tane::UniqueFd fd(open(tane::RootPath(kMachineKey).c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return false;
  unsigned char buf[sizeof(key->pk) + sizeof(key->sk)];
  ssize_t n = read(fd.get(), buf, sizeof(buf));
  fd.reset();
  // A file shorter than both keys together counts as unreadable, so half a key is never used.
  bool ok = n == static_cast<ssize_t>(sizeof(buf));
  if (ok) {
    memcpy(key->pk, buf, sizeof(key->pk));
    memcpy(key->sk, buf + sizeof(key->pk), sizeof(key->sk));
  }
  sodium_memzero(buf, sizeof(buf));
  return ok;
}

// The key's bytes on the disk before its name is: a crash never leaves a named, empty key.
bool Synced(int fd) {
  TANE_FAULT_POINT_RET("TANEShareMachineKeyInit.fsync", false);
  return fsync(fd) == 0;
}

}  // namespace

int TANEShareMachineKeyInit() {
  TANE_FAULT_POINT("TANEShareMachineKeyInit");
  const std::string path = tane::RootPath(kMachineKey);
  struct stat st;
  if (stat(path.c_str(), &st) == 0) return 0;
  KeyPair key;
  if (sodium_init() < 0 || crypto_box_keypair(key.pk, key.sk) != 0 ||
      !MakeDirs(path.substr(0, path.rfind('/')))) {
    KLIBCErrSet(TANE_ERR_IO);
    return -1;
  }
  // Written beside and renamed, so a reader never sees half a key; O_EXCL keeps a key made
  // meanwhile by another process.
  const std::string tmp = path + ".new." + std::to_string(getpid());
  tane::UniqueFd fd(open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd) {
    KLIBCErrSet(TANE_ERR_IO);
    return -1;
  }
  bool ok = tane::fs::WriteAll(fd.get(), key.pk, sizeof(key.pk)) &&
            tane::fs::WriteAll(fd.get(), key.sk, sizeof(key.sk)) && Synced(fd.get());
  fd.reset();
  // link fails with EEXIST when the name is taken, where rename would replace the file. A key that
  // another process made since the stat above therefore stays, this one is dropped, and the call
  // still succeeds.
  if (ok) ok = link(tmp.c_str(), path.c_str()) == 0 || errno == EEXIST;
  unlink(tmp.c_str());
  if (!ok) {
    KLIBCErrSet(TANE_ERR_IO);
    return -1;
  }
  return 0;
}

int TANEShareEncKeySave(PTANESHARE share, const char* password) {
  TANE_FAULT_POINT("TANEShareEncKeySave");
  if (!share || share->szUuid.empty() || !password) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  KeyPair key;
  if (TANEShareMachineKeyInit() < 0) return -1;
  // The key is read back from the file because the call above may have kept one made earlier or by
  // another process.
  if (!ReadKey(&key)) {
    KLIBCErrSet(TANE_ERR_IO);
    return -1;
  }
  const size_t n = strlen(password);
  std::vector<unsigned char> sealed(n + crypto_box_SEALBYTES);
  if (crypto_box_seal(sealed.data(), reinterpret_cast<const unsigned char*>(password), n, key.pk) !=
      0) {
    KLIBCErrSet(TANE_ERR_IO);
    return -1;
  }
  // The encoded length includes a closing NUL, which the resize below cuts off. A 10-byte password
  // seals to 58 bytes, which need 81 characters here and leave 80.
  std::string text(sodium_base64_ENCODED_LEN(sealed.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(&text[0], text.size(), sealed.data(), sealed.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  text.resize(strlen(text.c_str()));
  Stmt q("INSERT OR REPLACE INTO share_automount_keys(uuid, sealed) VALUES(?1, ?2)");
  q.Bind(1, share->szUuid).Bind(2, text);
  return q.Run() ? 0 : -1;
}

// Drops only this share's row; the machine key stays, as the rows of other shares need it.
int TANEShareEncKeyFileUnlink(PTANESHARE share) {
  TANE_FAULT_POINT("TANEShareEncKeyFileUnlink");
  if (!share) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  Stmt q("DELETE FROM share_automount_keys WHERE uuid = ?1");
  q.Bind(1, share->szUuid);
  return q.Run() ? 0 : -1;
}

// Returns 1 with the password, 0 when none is stored for the share, -1 on failure.
int TANEShareEncAutoMountKeyGet(PTANESHARE share, std::string* password) {
  TANE_FAULT_POINT("TANEShareEncAutoMountKeyGet");
  if (!share || !password) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  Stmt q("SELECT sealed FROM share_automount_keys WHERE uuid = ?1");
  q.Bind(1, share->szUuid);
  if (!q.Step()) return q.ok() ? 0 : -1;
  const std::string text = q.Text(0);
  std::vector<unsigned char> sealed(text.size());
  size_t len = 0;
  KeyPair key;
  // The length check also guards the subtraction below, which would wrap around for a text shorter
  // than the seal's overhead.
  if (sodium_init() < 0 ||
      sodium_base642bin(sealed.data(), sealed.size(), text.c_str(), text.size(), nullptr, &len,
                        nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      len < crypto_box_SEALBYTES || !ReadKey(&key)) {
    KLIBCErrSet(TANE_ERR_WRONG_KEY);
    return -1;
  }
  std::string plain(len - crypto_box_SEALBYTES, '\0');
  if (crypto_box_seal_open(reinterpret_cast<unsigned char*>(&plain[0]), sealed.data(), len, key.pk,
                           key.sk) != 0) {
    KLIBCErrSet(TANE_ERR_WRONG_KEY);
    return -1;
  }
  password->swap(plain);
  // After the swap plain holds what the caller's string held before, and that is what gets wiped.
  sodium_memzero(&plain[0], plain.size());
  return 1;
}
