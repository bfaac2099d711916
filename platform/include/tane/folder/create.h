// Creating and deleting shared folders: the name rules, the default record of a new share,
// the creation arguments, the creation itself (a btrfs subvolume on btrfs volumes, a plain
// directory elsewhere) and the deletion of a list of shares with its per-item outcome.
#pragma once

#include <string>

#include "tane/base/list.h"
#include "tane/share/record.h"
#include "tane/base/owners.h"

// Result bits of ShareNameCheck.
enum : int {
  TANE_SHARE_NAME_EXISTS = 0x1,   // a share of that name exists (caseless)
  TANE_SHARE_NAME_INVALID = 0x2,  // the name breaks the name rules (docs/platform.md)
};
// The longest share name, in bytes of UTF-8.
enum : int { TANE_SHARE_NAME_MAX = 64 };

// Checks name against the share-name rules and the existing shares. Returns the
// TANE_SHARE_NAME_* bits (0: a valid, free name), or -1 on failure.
int ShareNameCheck(const char* name);

// 0 and *exists = 1 when a share named name exists (caseless), 0 when not; -1 on failure.
int KLIBShareIsExist(const char* name, int* exists);

// What TANEShareDefaultGet needs: the name and the folder path of the new share. The two
// reserved members are 0.
struct TANESHAREDEFARG {
  const char* szName;
  const char* szPath;
  int reserved1;
  int reserved2;
};
// A new record in memory with the defaults of a new share (browseable, no description, no
// permissions, recycle bin off); its volume is the registered volume that holds szPath (""
// when none does). The name and the last component of the path are put in their normal
// form (NFC). Returns 0 and *share (free it with TANEShareFree), or -1 (0x0D00 for missing
// arguments).
int TANEShareDefaultGet(const TANESHAREDEFARG* arg, PTANESHARE* share);

// Creation arguments of the btrfs attributes (and of an encryption by the move task).
struct _TANESHAREARGS {
  int nodatacow = -1;       // 1: copy-on-write off; 0: on; -1: file-system default
  int compression = -1;     // 1: compression on; 0: off; -1: default
  std::string encPassword;  // wiped when the record is freed
};
typedef _TANESHAREARGS TANESHAREARGS;
typedef _TANESHAREARGS* PTANESHAREARGS;

// A new argument record with every member at its default, or null with the error set.
PTANESHAREARGS TANEShareArgsAlloc();
// Wipes the password and frees the record (null accepted).
void TANEShareArgsFree(PTANESHAREARGS args);
int TANEShareArgsSetNodatacow(PTANESHAREARGS args, int nodatacow);               // 0 or -1
int TANEShareArgsSetCompression(PTANESHAREARGS args, int compression);           // 0 or -1
int TANEShareArgsSetEncryptPassword(PTANESHAREARGS args, const char* password);  // 0 or -1

// Makes the share's folder and stores its record. The folder is share->szPath, which must
// be <volume>/<name> (or <volume>/@sharebin/<name>) of a registered volume; on btrfs it is a
// subvolume, with copy-on-write and compression as args ask (args may be null). An
// encrypted share (KLIBShareIsEncryptionSet before the call) gets an empty cipher folder
// <volume>/@<name>@ and an empty mount point at its path, and stays locked. With a password
// in args (TANEShareArgsSetEncryptPassword) the cipher folder is initialised with it before
// the record exists, the verifier stored in the record's commit; without one, the first
// TANEShareEncShareMount initialises it. Nothing is left behind on failure.
// Returns 0, or -1 with: 0x1200 invalid name, 0x1300 the share exists, 0xBE00 invalid
// path, 0xE700 the folder (or cipher folder) exists already or gocryptfs failed, 0x1B00 a
// password gocryptfs cannot take (TANEShareEncIsValidPassword), 0xE800 encryption is not
// available, 0x0B00 the volume cannot be written, 0x0D00 both nodatacow and compression
// asked on btrfs (btrfs compresses only copy-on-write data).
int TANEShareCreate(PTANESHARE share, PTANESHAREARGS args);

// Deletes every share named in list, each on its own: a mounted encrypted folder is
// unmounted, the bound snapshot folder unbound, the record marked as being deleted
// (TANE_SHARE_ST_DELETING, one commit, before any data goes), then the share's snapshots,
// its folder (or subvolume), an encrypted share's cipher folder and its record are removed.
// A marked record is what a deletion stopped half-way left; deleting it again finishes. A share
// whose folder path would lead outside its volume (a symbolic link, "..") is refused and nothing of
// it is removed (0xBE00); so is one with a file system still mounted inside (0x9A00). The outcome
// of item i is set at index i of *mresult (allocated when *mresult is null): 0 for a deleted share,
// 0x1400 for a name that is no share, else the platform error. flags is reserved (callers pass 1).
// Returns 0 when every item was tried, or -1 (bad arguments) with the error state set.
int TANEShareDelete(PKLIBSZLIST list, int flags, PKLIBCMRESULT* mresult);

// Makes the new share `share` (a record of TANEShareDefaultGet with its settings set; its
// folder share->szPath on a registered volume) from the live folder of `source`, or from its
// snapshot `snapshot` (null or "": the live folder). On the file system of the source's
// folder (also through another registered volume) the new folder is a writable btrfs
// snapshot; elsewhere a copy of data, modes, owners, times and extended attributes, with
// symbolic links kept as links and nothing of a file system mounted inside, built under a
// temporary name and renamed into place (the temporary of a killed clone is removed by the
// next one). An encrypted source gives a locked encrypted clone of its cipher folder that
// opens with the source's password; `password` (may be null) must be that password. The
// clone takes the source's permission lists and ACL mode (from a snapshot: those saved with
// it), no snapshots and no schedule. The record is stored last.
// Returns 0, or -1 with: 0x1200 invalid name, 0x1300 the name exists, 0xBE00 invalid path
// (no registered volume), 0xE700 the folder exists, 0xE800 encryption asked of a plain
// source or not available, 0x1B00 the password is not the source's, 0xD700 an ACL-mode
// source onto a volume without extended attributes, 0x6400 the source's snapshot actions
// are blocked or it is busy with another snapshot operation, 0x6E00 no such snapshot,
// 0x0D00 a snapshot name that is a path, 0x0B00 the volume cannot be written (full).
int TANEShareClone(PTANESHARE source, PTANESHARE share, const char* snapshot,
                   const char* password = nullptr);

namespace tane {
using ShareArgsOwner = Owner<TANESHAREARGS, TANEShareArgsFree>;
}  // namespace tane
