// API error codes the module answers, by name. The values are the web client's; each method's
// comment says which it sets. Platform error codes are in tane/error.h (TANE_ERR_...).
#pragma once

namespace tane::module {

enum ApiCode : int {
  kCodeDefault = 3300,            // any failure without a code of its own
  kCodeBadParam = 403,            // a parameter rule failed
  kCodeNoShare = 402,             // the named folder does not exist
  kCodeLockFailed = 3328,         // the handler lock or the share's lock was not obtained
  kCodeNotEncryptedShare = 3303,  // the share is not an encrypted share
  kCodeWrongPassword = 3308,      // the password or key does not open the share
  kCodeMountRefused = 3322,       // the share is unlocked already, or its mount was refused
  kCodeBadKeyFile = 3326,         // the uploaded key file is not an intact key file
};

}  // namespace tane::module
