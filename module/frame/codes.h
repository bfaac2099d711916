// API error codes the module answers, by name. The values are the web client's; each method's
// comment says which it sets. Platform error codes are in tane/error.h (TANE_ERR_...).
#pragma once

namespace tane::module {

enum ApiCode : int {
  kCodeDefault = 3300,     // any failure without a code of its own
  kCodeBadParam = 403,     // a parameter rule failed
  kCodeNoShare = 402,      // the named folder does not exist
  kCodeLockFailed = 3328,  // the handler lock or the share's lock was not obtained
  // Share clone and restore.
  kCodeShareExists = 3301,        // a share of the new name exists
  kCodeAclUnsupported = 3302,     // the volume cannot hold access-control lists
  kCodeEncUnsupported = 3303,     // encryption is not possible here
  kCodeSharePathInvalid = 3304,   // the folder path is invalid
  kCodeShareNameInvalid = 3305,   // the platform refused the name
  kCodeShareMax = 3309,           // the share-count limit is reached
  kCodeDestExists = 3312,         // a folder of that name is on the volume already
  kCodeNameCheck = 3319,          // the new name fails the name check
  kCodeShareBusy = 3330,          // the platform refused: busy or read-only
  kCodeReadOnlyReason = 3333,     // read-only, with the platform's reason
  kCodeHasMountPoint = 3334,      // something is mounted inside the folder
  kCodeEncryptedUnlocked = 3338,  // an encrypted folder that is unlocked
  kCodeConfRestore = 3340,        // the snapshot has no settings to restore
  kCodeFeasibility = 3343,        // the feasibility check found conflicts
};

}  // namespace tane::module
