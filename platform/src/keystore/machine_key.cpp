// The machine identity: its X25519 key pair (the file of the automatic-mount keys, public
// then secret half, 0600) and its UUID (a text file).
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "keystore/keystore_io.h"
#include "tane/share/automount.h"
#include "tane/base/error.h"
#include "tane/keystore/keystore.h"
#include "tane/base/root.h"
#include "tane/base/testing.h"

namespace {

// Creates and reads the two files that identify this machine. TANEShareMachineIdentityInit sets up
// the key pair first and the UUID after it, and leaves a UUID file that is already there as it is.
// The getters read the files anew on each call and cache nothing. Keys are handed out as calloc'd
// MACHINEKEY blocks that the caller releases with free.
const char kMachineKeyFile[] = "/usr/tane/etc/private/machine_key";
const char kMachineUuidFile[] = "/usr/tane/etc/machine_uuid";

std::string NewUuid() {
  unsigned char b[16];
  randombytes_buf(b, sizeof(b));
  // The high half of the byte is replaced: 0xa7 becomes 0x47, so the third group starts with 4.
  b[6] = (b[6] & 0x0f) | 0x40;  // version 4
  // The top two bits become 10: 0xff becomes 0xbf, so the fourth group starts with 8, 9, a or b.
  b[8] = (b[8] & 0x3f) | 0x80;  // variant 1
  char out[37];
  snprintf(out, sizeof(out), "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x",
           b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
           b[14], b[15]);
  return out;
}

bool ValidUuid(const std::string& s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    // Groups of 8-4-4-4-12 digits put the dashes here. Hex digits of either case pass, and version
    // and variant are not checked.
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? s[i] != '-' : !isxdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

int MakeUuidFile() {
  const std::string path = tane::RootPath(kMachineUuidFile);
  struct stat st;
  // Whatever holds the name counts as present, even a link or a file with bad content; it is not
  // replaced.
  if (lstat(path.c_str(), &st) == 0) return 0;
  if (!tane::keystore::WriteNew(path, NewUuid() + "\n", 0644)) {
    KLIBCErrSet(TANE_ERR_IO);
    return -1;
  }
  return 0;
}

}  // namespace

int TANEShareMachineIdentityInit() {
  TANE_FAULT_POINT("TANEShareMachineIdentityInit");
  // libsodium must be ready before NewUuid draws random bytes.
  if (sodium_init() < 0) {
    KLIBCErrSet(TANE_ERR_IO);
    return -1;
  }
  if (TANEShareMachineKeyInit() < 0) return -1;
  return MakeUuidFile();
}

std::string TANEShareMachineUuidGet() {
  std::string text;
  // 64 bytes leave room for 36 characters and line ends. A missing, larger or malformed file gives
  // "", which callers take as no identity.
  if (!tane::keystore::ReadSmall(tane::RootPath(kMachineUuidFile), 64, &text)) return "";
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return ValidUuid(text) ? text : "";
}

MACHINEKEY* TANEShareMachineKeyGet(bool withSecret) {
  TANE_FAULT_POINT_RET("TANEShareMachineKeyGet", nullptr);
  std::string raw;
  const std::string path = tane::RootPath(kMachineKeyFile);
  struct stat st;
  // Looked up first so that an absent file gives TANE_ERR_NOT_FOUND, while one that cannot be read
  // gives TANE_ERR_IO.
  if (lstat(path.c_str(), &st) != 0) {
    KLIBCErrSet(errno == ENOENT ? TANE_ERR_NOT_FOUND : TANE_ERR_IO);
    return nullptr;
  }
  if (!tane::keystore::ReadSmall(path, 64, &raw) || raw.size() != 64) {
    sodium_memzero(&raw[0], raw.size());
    KLIBCErrSet(TANE_ERR_IO);
    return nullptr;
  }
  auto* key = static_cast<MACHINEKEY*>(calloc(1, sizeof(MACHINEKEY)));
  if (!key) {
    sodium_memzero(&raw[0], raw.size());
    KLIBCErrSet(TANE_ERR_OOM);
    return nullptr;
  }
  memcpy(key->publicKey, raw.data(), 32);
  // Without the secret, calloc's zeros stay and hasSecret is 0, which OpenWithMachine refuses.
  if (withSecret) {
    memcpy(key->secretKey, raw.data() + 32, 32);
    key->hasSecret = 1;
  }
  // raw held both halves even when only the public one was asked for, so it is wiped either way.
  sodium_memzero(&raw[0], raw.size());
  return key;
}

std::string TANEShareBase64PublicMachineKeyGet() {
  MACHINEKEY* key = TANEShareMachineKeyGet(false);
  if (!key) return "";
  std::string out = tane::keystore::Base64(
      std::string(reinterpret_cast<const char*>(key->publicKey), sizeof(key->publicKey)));
  free(key);
  return out;
}

MACHINEKEY* TANESharePublicMachineKeyConvert(const std::string& base64) {
  TANE_FAULT_POINT_RET("TANESharePublicMachineKeyConvert", nullptr);
  std::string raw;
  // The result has no secret half: it serves to seal to another machine, not to open.
  if (!tane::keystore::Unbase64(base64, &raw) || raw.size() != 32) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return nullptr;
  }
  auto* key = static_cast<MACHINEKEY*>(calloc(1, sizeof(MACHINEKEY)));
  if (!key) {
    KLIBCErrSet(TANE_ERR_OOM);
    return nullptr;
  }
  memcpy(key->publicKey, raw.data(), 32);
  return key;
}
