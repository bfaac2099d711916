// API error codes the module answers, by name. The values are the web client's; each method's
// comment says which it sets. Platform error codes are in tane/base/error.h (TANE_ERR_...).
#pragma once

namespace tane::module {

enum ApiCode : int {
  kCodeDefault = 3300,     // any failure without a code of its own
  kCodeBadParam = 403,     // a parameter rule failed
  kCodeNoShare = 402,      // the named folder does not exist
  kCodeLockFailed = 3328,  // the handler lock or the share's lock was not obtained

  // Shares: create, delete and the permission setting that writes the record back.
  kCodeShareExists = 3301,            // a share of that name exists
  kCodeAclUnsupported = 3302,         // access-control lists are not supported there
  kCodeEncryptionUnsupported = 3303,  // encryption is not supported there
  kCodeBadSharePath = 3304,           // the share path is invalid
  kCodeBadShareName = 3305,           // the share name is invalid
  kCodeDeleteWarnings = 3307,         // the delete pre-check found blocking warnings (data)
  kCodeShareLimit = 3309,             // the most shares the system may hold exist
  kCodeDestExists = 3312,             // the destination folder exists already
  kCodeBadVolume = 3313,              // the volume cannot take it (reserved name, no volume)
  kCodeVolumeReadOnly = 3314,         // the folder's volume is read-only
  kCodeNameRefused = 3319,            // the name check refused the name
  kCodeWriteFailed = 3320,            // writing failed
  kCodeAclWriteFailed = 3321,         // writing an access-control list failed
  kCodeRemoteMount = 3325,            // an ACL folder lies on a CIFS or NFS mount
  kCodeFeasibility = 3343,            // the feasibility check found conflicts (data)
  kCodeHomesReserved = 3120,          // "homes" on a USB-station volume
  kCodeDomainBusy = 2626,             // the domain database is building, or an account
                                      // enumeration failed

  // Snapshots.
  kCodeSnapNotFound = 3329,     // no such snapshot (or record)
  kCodeSnapBusy = 3330,         // the share is busy, or the operation was refused
  kCodeSnapUnsupported = 3331,  // the folder cannot have snapshots
  kCodeSnapReadOnly = 3337,     // one snapshot of a delete is locked (per-snapshot answer)
  kCodeSnapNoShareInfo = 3339,  // a snapshot's saved share settings cannot be read
  kCodeSnapTooMany = 3341,      // the share has the most snapshots it may have
  kCodeSnapRejected = 3342,     // the snapshot library rejected the operation
  kCodeSnapNoSpace = 3118,      // the volume is full

  // Encrypted folders: lock, unlock, key export and verify.
  kCodeNotEncryptedShare = 3303,  // the share is not an encrypted share
  kCodeWrongPassword = 3308,      // the password or key does not open the share
  kCodeMountRefused = 3322,       // the share is unlocked already, or its mount was refused
  kCodeBadKeyFile = 3326,         // the uploaded key file is not an intact key file

  // Key manager.
  kCodeWrongPassphrase = 3344,  // the passphrase does not open the key store
  kCodeKeyStoreCreate = 3345,   // a key store cannot be made at that location

  // Share edit and move.
  kCodeNotMounted = 3315,         // the encrypted share to decrypt is locked
  kCodeCannotCreateHere = 3316,   // no share can be made at the destination
  kCodeMoveMountInside = 3323,    // a file system is mounted inside the folder to move
  kCodeRenameMountInside = 3324,  // a file system is mounted inside the folder to rename
  kCodeMoveDestExists = 3327,     // a folder the platform did not make is at the destination
  kCodeLongNameInside = 5608,     // a name inside is too long for encryption, or a mount

  // Background tasks (polling).
  kCodeNoTaskId = 114,   // a task method without its task id
  kCodeTaskQuery = 117,  // the polling facility failed to list tasks or read a status

  // Share restore.
  kCodeReadOnlyReason = 3333,     // the folder is read-only, with the platform's reason (data)
  kCodeHasMountPoint = 3334,      // something is mounted inside the folder
  kCodeEncryptedUnlocked = 3338,  // an encrypted folder that is unlocked
  kCodeConfRestore = 3340,        // the snapshot has no settings to restore
};

}  // namespace tane::module
