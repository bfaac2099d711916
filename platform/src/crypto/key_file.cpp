// Key files: a share's password sealed with XChaCha20-Poly1305 (libsodium) under a key
// derived from the export salt. Layout (docs/platform.md): magic "TANEKEY\0", version 1
// (one byte), a 24-byte nonce, then the sealed password (its bytes and a 16-byte tag); the
// magic and version are authenticated as associated data.
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "tane/base/write_all.h"
#include "tane/base/conf.h"
#include "tane/crypto/crypto.h"
#include "tane/base/error.h"
#include "tane/base/root.h"
#include "tane/base/testing.h"
#include "tane/base/unique_fd.h"

namespace {

const unsigned char kMagic[8] = {'T', 'A', 'N', 'E', 'K', 'E', 'Y', '\0'};
const unsigned char kVersion = 1;
const size_t kHeader = sizeof(kMagic) + 1;
const size_t kNonce = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
const size_t kTag = crypto_aead_xchacha20poly1305_ietf_ABYTES;
// A sealed password is at most this long (passwords are at most 64 bytes; room is left).
const size_t kMaxSealed = 4096;
const size_t kMaxFile = kHeader + kNonce + kMaxSealed + kTag;
// Domain of the key derivation, so that the salt's key serves key files only.
const char kContext[] = "tane key file v1";

// The default of the setting "enc_export_key_salt". The same on every system, so that a key
// file opens wherever the password would; a site that wants key files bound to its own
// systems sets another salt on each of them.
const char kExportSalt[] = "TANE.Core.Share export key salt 1";

// A buffer wiped when it goes.
struct Wiped {
  std::vector<unsigned char> bytes;
  explicit Wiped(size_t n) : bytes(n) {}
  ~Wiped() { sodium_memzero(bytes.data(), bytes.size()); }
  unsigned char* data() { return bytes.data(); }
};

// A system path under the root; a path that lies under the root already is taken as given.
std::string Resolve(const char* path) {
  const std::string& root = tane::Root();
  std::string p(path);
  if (!root.empty() && p.compare(0, root.size() + 1, root + "/") == 0) return p;
  return tane::RootPath(p);
}

bool DeriveKey(const char* salt, unsigned char key[crypto_aead_xchacha20poly1305_ietf_KEYBYTES]) {
  if (sodium_init() < 0) return false;
  crypto_generichash_state st;
  crypto_generichash_init(&st, reinterpret_cast<const unsigned char*>(kContext),
                          sizeof(kContext) - 1, crypto_aead_xchacha20poly1305_ietf_KEYBYTES);
  crypto_generichash_update(&st, reinterpret_cast<const unsigned char*>(salt), strlen(salt));
  crypto_generichash_final(&st, key, crypto_aead_xchacha20poly1305_ietf_KEYBYTES);
  sodium_memzero(&st, sizeof(st));
  return true;
}

// Reads at most max bytes of fd into out; false on a read error. *more is set when the
// file holds more than max bytes.
bool ReadUpTo(int fd, size_t max, Wiped* out, size_t* got, bool* more) {
  *got = 0;
  *more = false;
  while (*got < max + 1) {
    ssize_t r = read(fd, out->data() + *got, max + 1 - *got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return false;
    if (r == 0) break;
    *got += static_cast<size_t>(r);
  }
  if (*got > max) *more = true;
  return true;
}

}  // namespace

const char* TANEShareEncExportKeySaltGet() {
  thread_local std::string salt;
  salt = TaneConf().Def("enc_export_key_salt", kExportSalt);
  if (salt.empty()) salt = kExportSalt;
  return salt.c_str();
}

int TANEShareEncKeyFileWrite(const char* path, const char* salt, const char* password) {
  TANE_FAULT_POINT("TANEShareEncKeyFileWrite");
  if (!path || !salt || !password) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  const size_t n = strlen(password);
  if (n == 0 || n > kMaxSealed) {
    KLIBCErrSet(TANE_ERR_WRONG_PASSWORD);
    return -1;
  }
  unsigned char key[crypto_aead_xchacha20poly1305_ietf_KEYBYTES];
  if (!DeriveKey(salt, key)) {
    KLIBCErrSet(TANE_ERR_OOM);
    return -1;
  }
  Wiped file(kHeader + kNonce + n + kTag);
  unsigned char* p = file.data();
  memcpy(p, kMagic, sizeof(kMagic));
  p[sizeof(kMagic)] = kVersion;
  randombytes_buf(p + kHeader, kNonce);
  unsigned long long sealed = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(p + kHeader + kNonce, &sealed,
                                             reinterpret_cast<const unsigned char*>(password), n, p,
                                             kHeader, nullptr, p + kHeader, key);
  sodium_memzero(key, sizeof(key));
  const std::string real = Resolve(path);
  tane::UniqueFd fd(open(real.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) {
    KLIBCErrSet(errno == EEXIST || errno == ELOOP ? TANE_ERR_DEST_EXISTS : TANE_ERR_WRITE);
    return -1;
  }
  // The mode is 0600 whatever the umask.
  bool ok = fchmod(fd.get(), 0600) == 0 &&
            tane::fs::WriteAll(fd.get(), file.data(), kHeader + kNonce + sealed);
  if (fd.Close() != 0) ok = false;
  if (!ok) {
    unlink(real.c_str());
    KLIBCErrSet(TANE_ERR_WRITE);
    return -1;
  }
  return 0;
}

int TANEShareEncKeyFileRead(const char* path, const char* salt, char* buf, int size) {
  TANE_FAULT_POINT("TANEShareEncKeyFileRead");
  if (!path || !salt || !buf || size <= 0) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  memset(buf, 0, static_cast<size_t>(size));
  tane::UniqueFd fd(open(Resolve(path).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd) {
    KLIBCErrSet(errno == ELOOP ? TANE_ERR_WRONG_KEY : TANE_ERR_IO);
    return -1;
  }
  struct stat st;
  Wiped file(kMaxFile + 1);
  size_t got = 0;
  bool more = false;
  bool read = fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode);
  const bool regular = read;
  if (read) read = ReadUpTo(fd.get(), kMaxFile, &file, &got, &more);
  fd.reset();
  if (!regular || more || (read && got < kHeader + kNonce + kTag + 1) ||
      (read && (memcmp(file.data(), kMagic, sizeof(kMagic)) != 0 ||
                file.data()[sizeof(kMagic)] != kVersion))) {
    KLIBCErrSet(TANE_ERR_WRONG_KEY);
    return -1;
  }
  if (!read) {
    KLIBCErrSet(TANE_ERR_IO);
    return -1;
  }
  unsigned char key[crypto_aead_xchacha20poly1305_ietf_KEYBYTES];
  if (!DeriveKey(salt, key)) {
    KLIBCErrSet(TANE_ERR_OOM);
    return -1;
  }
  const size_t sealedLen = got - kHeader - kNonce;
  Wiped plain(sealedLen);
  unsigned long long n = 0;
  const unsigned char* f = file.data();
  const int opened = crypto_aead_xchacha20poly1305_ietf_decrypt(
      plain.data(), &n, nullptr, f + kHeader + kNonce, sealedLen, f, kHeader, f + kHeader, key);
  sodium_memzero(key, sizeof(key));
  if (opened != 0 || n == 0 || memchr(plain.data(), '\0', n) != nullptr) {
    KLIBCErrSet(TANE_ERR_WRONG_KEY);
    return -1;
  }
  if (n >= static_cast<size_t>(size)) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  memcpy(buf, plain.data(), n);
  buf[n] = '\0';
  return static_cast<int>(n);
}
