// Crypto `decrypt` (unlock with the password) and CryptoFile `decrypt` (unlock with a key
// file), both through MountShare.
#include <string.h>

#include "crypto/crypto_handler.h"
#include "tane/crypto/crypto.h"
#include "tane/system/index.h"

using tane::ShareOwner;
using tane::module::kCodeBadKeyFile;
using tane::module::kCodeMountRefused;
using tane::module::kCodeNoShare;
using tane::module::kCodeWrongPassword;
using tane::module::kTypeString;
using tane::module::Rules;

namespace {

// Index the folder and everything below it.
const int kIndexRecursive = 3;

// The key read from a key file, wiped when it goes.
struct KeyBuffer {
  char bytes[4096] = {0};
  ~KeyBuffer() { explicit_bzero(bytes, sizeof(bytes)); }
};

}  // namespace

bool ShareCryptoHandler::MountShare(const char* name, const char* key) {
  if (!name || !key) return false;
  if (!MTAKE_EXLOCK()) return false;
  if (TANEShareEncShareMount(name, key) < 0) {
    switch (KLIBCErrGet()) {
      case TANE_ERR_WRONG_PASSWORD:
      case TANE_ERR_WRONG_KEY:
        return Fail(kCodeWrongPassword);
      case TANE_ERR_DEST_EXISTS:
        return Fail(kCodeMountRefused);
      case TANE_ERR_SHARE_NOT_FOUND:
        MLOG_PLAT("%s:%d failed to get share %s[0x%04X %s:%d]", name);
        return Fail(kCodeNoShare);
      default:
        return false;
    }
  }
  // The share stays unlocked when its record cannot be read now; nothing is undone.
  ShareOwner share;
  if (!MREAD_SHARE(name, share, tane::module::ShareReadLog::kPlatform)) return false;
  KLIBTaneIndexAdd(share->szPath.c_str(), kIndexRecursive);
  return true;
}

// Answers null.
void ShareCryptoHandler::MountShareByPassword() {
  Answer([&](Json::Value&) {
    // The password as typed: a string, or the text a form value was typed as ("12345678").
    std::string password;
    if (!HasParam("name") || !TextParam("password", &password)) return false;
    const std::string name = StringParam("name");
    const bool mounted = MountShare(name.c_str(), password.c_str());
    explicit_bzero(&password[0], password.size());
    return mounted;
  });
}

// Answers null. The uploaded key file is only read, never removed.
void ShareCryptoHandler::MountShareByFile() {
  Answer([&](Json::Value&) {
    if (!CheckRules(
            Rules().Add("name", kTypeString, true).Add("password_file_tmp", kTypeString, true)))
      return false;
    const std::string name = StringParam("name");
    const std::string file = StringParam("password_file_tmp");
    KeyBuffer key;
    if (TANEShareEncKeyFileRead(file.c_str(), TANEShareEncExportKeySaltGet(), key.bytes,
                                sizeof(key.bytes)) < 0) {
      if (KLIBCErrGet() == TANE_ERR_WRONG_KEY) Fail(kCodeBadKeyFile);
      MLOG_PLAT("%s:%d Failed to read the key file of share [%s][0x%04X %s:%d]", name.c_str());
      return false;
    }
    return MountShare(name.c_str(), key.bytes);
  });
}
