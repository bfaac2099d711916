// Share attributes: the accessors of a share record's status word and named attributes,
// the btrfs facts of its folder (quota, copy-on-write, compression), read-only
// registrations, and the facts about a share that come from elsewhere (its volume's kind,
// the synchronised-share list, the service-share names).
//
// Getters and setters work on the record in memory; a setter's change is stored by
// TANEShareUpdate. Boolean getters write 0 or 1 through their out argument and return 0, or
// -1 with the error state set (0x0D00 for a null record).
#pragma once

#include <cstdint>

#include "tane/share/record.h"

// Named attributes kept in TANESHARE.attrs by this family ("1"/"0" unless said).
#define TANE_SHARE_ATTR_BROWSEABLE "browseable"        // default "1"
#define TANE_SHARE_ATTR_ADV_PRIV "adv_priv"            // decimal bit mask, default "0"
#define TANE_SHARE_ATTR_WIN_SHARE "win_share"          // Windows-ACL mode
#define TANE_SHARE_ATTR_SKIP_SMB_PERM "skip_smb_perm"  // skip the SMB permission check
#define TANE_SHARE_ATTR_KEY_LENGTH "enc_key_length"    // key length in bytes, default "32"

// Advanced-privilege bits.
enum : int {
  TANE_ADV_PRIV_DISABLE_LIST = 0x1,
  TANE_ADV_PRIV_DISABLE_MODIFY = 0x2,
  TANE_ADV_PRIV_DISABLE_DOWNLOAD = 0x4,
};

// Rights of KLIBShareUserRightGet.
enum : int {
  TANE_RIGHT_NONE = 0,  // not named by the share's lists
  TANE_RIGHT_RO = 1,
  TANE_RIGHT_RW = 2,
  TANE_RIGHT_NA = 4,  // no access
};

// ---- status word and named attributes -------------------------------------------------
int KLIBShareDescriptionSet(PTANESHARE share, const char* desc);
int KLIBShareBrowseableGet(PTANESHARE share, int* value);
int KLIBShareBrowseableSet(PTANESHARE share, int value);
int KLIBShareHideUnreadableSet(PTANESHARE share, int value);
int KLIBShareRecycleStatusSet(PTANESHARE share, int value);
int KLIBShareRecycleAdminOnlyStatusSet(PTANESHARE share, int value);
// The advanced-privilege mask (TANE_ADV_PRIV_* bits). Set fails with 0x0D00 outside 0..7.
int KLIBShareAdvancePrivGet(PTANESHARE share, int* mask);
int KLIBShareAdvancePrivSet(PTANESHARE share, int mask);
// Encrypted share (status bit TANE_SHARE_ST_ENCRYPTED).
int KLIBShareIsEncryptionGet(PTANESHARE share, int* value);
int KLIBShareIsEncryptionSet(PTANESHARE share, int value);
// *state = 1 when the share is encrypted and locked (not mounted), else 0.
int KLIBShareIsEncryptedGet(PTANESHARE share, int* state);
int KLIBShareIsAutoDecryptGet(PTANESHARE share, int* value);
int KLIBShareIsAutoDecryptSet(PTANESHARE share, int value);
// Key length in bytes of an encrypted share (16 for 128-bit keys, 32 for 256-bit).
int KLIBShareEncKeyLengthGet(PTANESHARE share, int* bytes);
int KLIBShareIsWinShareGet(PTANESHARE share, int* value);
int KLIBShareIsWinShareSet(PTANESHARE share, int value);
int KLIBShareIsSkipSmbPermGet(PTANESHARE share, int* value);
int KLIBShareIsSkipSmbPermSet(PTANESHARE share, int value);
// Permissions in an access-control list (status bit TANE_SHARE_ST_ACL).
int KLIBShareACLStatusGet(PTANESHARE share, int* status);
int KLIBShareACLStatusSet(PTANESHARE share, int status);
int KLIBShareIsClusterGet(PTANESHARE share, int* value);
// Replaces the three permission lists (comma-separated names; groups are "@name").
int KLIBSharePrivListSet(PTANESHARE share, const char* na, const char* rw, const char* ro);
// The right the share's lists give user, directly or through a group it belongs to: no
// access wins over read-write, read-write over read-only (TANE_RIGHT_*), or -1. For a share
// in ACL mode (TANE_SHARE_ST_ACL) the right comes from its folder's ACL
// (TANEShareUserAclRight, acl.h; 8 there is a custom right).
int KLIBShareUserRightGet(const char* user, PTANESHARE share);

// ---- read-only registrations -------------------------------------------------------------
// A service (the subscriber) can register a share as read-only with a reason; the share is
// read-only while any registration stands.
int TANEShareAttrReadOnlyReg(const char* name, const char* subscriber, const char* reason);
// Removes the subscriber's registration (0 also when there was none), or -1.
int TANEShareAttrReadOnlyUnreg(const char* name, const char* subscriber);
// *value = 1 when the share has a read-only registration.
int KLIBShareIsReadOnlyGet(PTANESHARE share, int* value);
// Whether a new read-only registration may be made for the share: 1 when the share is not
// read-only (*reason null); 0 when it is, with the error state 0xF400 and *reason the
// reason of its first registration (malloc'd: free() it); -1 on failure. flags is
// reserved (0).
int TANEShareAttrReadOnlyCanReg(const char* name, int flags, char** reason);
// 0 and *subscriber = the subscriber of the first registration (malloc'd: free() it), or
// null when the share has none; -1 on failure.
int TANEShareAttrReadOnlySubscriberGet(const char* name, char** subscriber);

// ---- btrfs facts of the folder -----------------------------------------------------------
struct TANESHAREQUOTA {
  float quota = 0;    // limit in MB of the folder's qgroup; 0 = no limit
  uint64_t used = 0;  // bytes referenced by the folder's qgroup
};
// Reads the qgroup of the share's subvolume. -1 with 0x0D00 when the folder is not a btrfs
// subvolume, 0x1500 when quotas are off on its file system.
int TANEQuotaShareQuotaGet(PTANESHARE share, TANESHAREQUOTA* quota);
// Sets the qgroup limit of the share's subvolume to quotaMB (0 removes the limit); turns
// quotas on for the file system when they are off. Returns 0 or -1.
int TANEQuotaShareQuotaSet(PTANESHARE share, float quotaMB);
// Converts a byte count to a display unit: unit 0 KB, 1 MB, 2 GB, 3 TB (1024-based).
// Returns the converted amount, or -1 for another unit.
float TANEUnitTrans(int unit, float bytes);
// 1 when compression is on for the folder at path (btrfs property or inode flag), 0 when
// not, -1 when path cannot be examined.
int KLIBFSGetBTRFSCompression(const char* path);
// 1 when copy-on-write is off (nodatacow) for the folder at path, 0 when on, -1 on failure.
int KLIBFSGetBTRFSNodatacow(const char* path);

// ---- share-record extras -----------------------------------------------------------------
// Copies the share's stored UUID (36 characters) into buf. Returns 0, or -1 (0x1500 when
// the record has none, 0x0D00 when size is below 37).
int TANEShareUuidGet(PTANESHARE share, char* buf, int size);
// Copies the path of the registered volume that holds path into buf. Returns 0 or -1.
int TANEShareVolPathGet(const char* path, char* buf, int size);
// The entity path of an encrypted share whose folder is sharePath: the cipher folder
// "<volume>/@<name>@" that is mounted at sharePath when unlocked, and that holds the
// share's data (and is its btrfs subvolume). Returns 0 or -1.
int KLIBShareEncryptPathGet(const char* sharePath, char* buf, int size);
// Kinds of the volume a share lives on: nonzero (1) when it is of the kind, 0 when not or
// when the share does not exist.
int BlShareIIsUsbSection(const char* name);
int BlShareIIsSATASection(const char* name);
int TANEShareIsSdShare(const char* name);
// The TANE_VOL_* kind of the registered volume that holds share name (what the three tests
// above compare, read once), or -1 when there is none.
int TANEShareVolumeKindGet(const char* name);
int KLIBIsColdStorageShare(PTANESHARE share);
// The synchronised-share list (shares replicated to another system).
int TANES2SIsSyncedShare(const char* name);
int TANES2SSyncedShareSet(const char* name, int synced);  // 0 or -1
// Service shares: names reserved by system services (caseless). Add/remove return 0 or -1.
int KLIBShareIsServiceShareName(const char* name);
int TANEShareServiceNameSet(const char* name, int reserved);
// 1 when the share's folder can hold access-control lists: not a service share, and its
// file system keeps extended attributes; 0 when not; -1 on failure.
int TANEShareIsSupportAcl(PTANESHARE share);
// 1 when the share still uses permission lists although it could use an access-control
// list (not in Windows-ACL mode and TANEShareIsSupportAcl), 0 when not, -1 on failure.
int TANEShareNeedMigrate(PTANESHARE share);
