// Snapshots of shared folders: read-only btrfs snapshots of a share's subvolume (its entity
// folder: the cipher folder of an encrypted share) kept under
// "<volume>/@sharesnap/<share name>/<time name>", their attributes and a saved copy of the
// share's settings in the store, the per-share snapshot settings, the "#snapshot" browsing
// bind mount, the retention policy and the snapshot events.
//
// The folder on disk is the truth of which snapshots exist; the store adds their attributes.
// A snapshot is named by its time in the standard form "GMT%z-%Y.%m.%d-%H.%M.%S" (UTC, or
// local time when the share's setting "local_time_format" is "true"); a second snapshot of
// the same second gets the suffix "-1", "-2", ...
#pragma once

#include <string>

#include "tane/base/list.h"
#include "tane/share/record.h"
#include "tane/base/owners.h"

// Platform codes of the snapshot family (with the common ones of tane/base/error.h).
enum : int {
  TANE_ERR_SNAP_NO_SPACE = 0x2900,     // the volume is full
  TANE_ERR_SNAP_TOO_MANY = 0x2400,     // the share has the most snapshots it may have
  TANE_ERR_SNAP_NOT_FOUND = 0x6E00,    // no such snapshot
  TANE_ERR_SNAP_UNSUPPORTED = 0xD900,  // the share's folder is not a btrfs subvolume
  TANE_ERR_SNAP_REJECTED = 0xE400,     // the library rejected the operation (not raised here)
};
// Busy share: TANE_ERR_LOCKED (0x0400). Locked snapshot on delete: TANE_ERR_READ_ONLY (0xF400).

// Attribute keys of a snapshot ("true"/"false" for the booleans). The selectors read a
// missing "lock", "hide" or "schedule_snapshot" as "false", any other missing key as "".
#define TANE_SNAP_ATTR_DESC "desc"
#define TANE_SNAP_ATTR_LOCK "lock"  // "true": the snapshot cannot be deleted
#define TANE_SNAP_ATTR_HIDE "hide"
#define TANE_SNAP_ATTR_RUUID "ruuid"     // set at creation: the snapshot's btrfs UUID
#define TANE_SNAP_ATTR_SIZE "snap_size"  // bytes (decimal), set when quotas are on
#define TANE_SNAP_ATTR_SCHEDULE "schedule_snapshot"

// ---- listing through a selector chain -----------------------------------------------------
// A selector is called once per snapshot with its time name, its attributes and the
// argument given when it was added; 1 keeps the snapshot, 0 drops it, negative stops the
// listing with a failure (error state set by the selector).
typedef int (*TANESNAPSELECTOR)(const char* time, PKLIBSZHASH attrs, void* arg);
struct TANESNAPCHAIN;
typedef TANESNAPCHAIN* PTANESNAPCHAIN;

// Appends selector (with arg, which must outlive the listing) to *chain (null: a new chain).
// Returns 0 or -1.
int TANEShareSnapSelectorAdd(PTANESNAPCHAIN* chain, TANESNAPSELECTOR selector, void* arg);
// Frees a chain (null accepted); the arguments stay the caller's.
void TANEShareSnapEnumFree(PTANESNAPCHAIN chain);
// Platform selectors. arg of the attribute selector: const char* "key==value" or
// "key!=value". arg of the common selector: PKLIBSZLIST of "time=ruuid" strings sorted
// ascending; keeps the snapshots whose "time=ruuid" is in it. arg of the time selector:
// const char* "OP SECONDS" with OP one of < <= > >= ==, compared with the snapshot's
// creation time (seconds since the epoch), e.g. ">=1700000000". A malformed argument fails
// the listing with 0x0D00.
int TANEShareSnapAttrSelector(const char* time, PKLIBSZHASH attrs, void* expr);
int TANEShareSnapCommonSelector(const char* time, PKLIBSZHASH attrs, void* sortedList);
int TANEShareSnapTimeSelector(const char* time, PKLIBSZHASH attrs, void* expr);
// Walks the share's snapshots newest first. The platform selectors of the chain run first
// (in the order added), then the caller's selectors (in the order added); a snapshot reaches
// a selector only when every one before it kept it. The names of the snapshots that every
// selector kept are pushed into *list. chain may be null. Returns the number pushed, or -1
// (0xD900 when the share cannot have snapshots).
int TANEShareSnapList(PTANESHARE share, PKLIBSZLIST* list, PTANESNAPCHAIN chain);

// ---- create, delete, attributes ---------------------------------------------------------
// Takes a read-only snapshot of the share now; attrs (may be null or point to null) gives
// its first attributes ("desc", "lock", "hide", "schedule_snapshot"). Saves a copy of the
// share's settings with it. Writes the time name into buf. Returns 0 or -1: 0xD900 not a
// btrfs subvolume, 0x0400 the share is busy with another snapshot operation, 0x2900 no space,
// 0x2400 too many snapshots ("snapshot_max_count" of the system configuration, default
// 1024), 0x0D00 bad arguments (buf too small); nothing is left behind on failure.
int TANEShareSnapCreate(PTANESHARE share, char* buf, int size, PKLIBSZHASH* attrs);
// Deletes the named snapshots. *result (may be null) gets one code per index: 0 removed,
// 0xF400 locked ("lock" is "true"), 0x6E00 no such snapshot, 0x0E00 the subvolume could not
// be removed. Returns 0 when every one was removed; -1 otherwise, with the error state of
// the whole operation (0x0400 busy, 0xD900 unsupported: nothing was removed) or of the first
// failed item (the others were removed).
int TANEShareSnapDelete(PTANESHARE share, PKLIBSZLIST list, PKLIBCMRESULT* result);
// Sets every key of attrs on the snapshot (booleans must be "true" or "false": 0x0D00).
// Returns 0 or -1 (0x6E00 no such snapshot).
int TANEShareSnapAttrMultiSet(PTANESHARE share, const char* time, PKLIBSZHASH attrs);
// Fills *attrs (allocated when null) with the snapshot's stored attributes. Returns 0 or -1.
int TANEShareSnapAttrGet(PTANESHARE share, const char* time, PKLIBSZHASH* attrs);
// The snapshot's folder "<volume>/@sharesnap/<share>/<time>" into buf. Returns 0, or -1
// (0x6E00 when it does not exist, 0x0D00 when buf is too small).
int TANEShareSnapPathGet(PTANESHARE share, const char* time, char* buf, int size);
// The newest snapshot's name into buf: 1 when there is one, 0 when none, -1 on failure.
int TANEShareSnapGetLatest(PTANESHARE share, char* buf, int size);
// *count = number of snapshots (flags reserved, 0). Returns 0 or -1.
int TANEShareSnapGetSnapCount(PTANESHARE share, int* count, int flags);
// Clears from *action (a TANE_SNAP_ACTION_* mask; callers preset all, 511) the actions the
// share does not allow. Returns 0, or -1 with 0xD900 when the share cannot have snapshots.
int TANEShareSnapBlackList(PTANESHARE share, int* action);
enum : int {
  TANE_SNAP_ACTION_CREATE = 0x001,
  TANE_SNAP_ACTION_DELETE = 0x002,
  TANE_SNAP_ACTION_EDIT = 0x004,
  TANE_SNAP_ACTION_RESTORE = 0x008,
  TANE_SNAP_ACTION_CLONE = 0x010,
  TANE_SNAP_ACTION_BROWSE = 0x020,  // cleared for an encrypted share
  TANE_SNAP_ACTION_SCHEDULE = 0x040,
  TANE_SNAP_ACTION_RETENTION = 0x080,
  TANE_SNAP_ACTION_SETTINGS = 0x100,
};
// 1 when the snapshot carries a saved copy of the share's settings, 0 when not, -1 on
// failure (0x6E00 no such snapshot).
int TANEShareSnapHasShareInfoFile(PTANESHARE share, const char* time);
// The saved settings of the snapshot as JSON text into *text (malloc'd: KLIBCStrPut(char*)).
// Returns 0, or -1 (0x2B00 when the snapshot has none).
int TANEShareSnapShareInfoGet(PTANESHARE share, const char* time, char** text);
// Rolls the share's folder back to the snapshot (its data; with restoreConfig also the
// settings saved with it, stored in *share too). The new subvolume takes the place of the
// old in one exchange and keeps the share's quota, copy-on-write and compression; the
// "#snapshot" binding and every snapshot stay. Nothing changes on failure. Returns 0 or -1:
// 0x6E00 no such snapshot, 0x0D00 a snapshot name that is a path, 0x6400 busy with another
// snapshot operation (or an unlocked encrypted share), 0x9A00 something is mounted inside
// the folder, 0x2B00 no (or unreadable) saved settings, 0xF400 the share is read-only.
int TANEShareSnapRestore(PTANESHARE share, const char* time, int restoreConfig);

// ---- whole-share upkeep (share delete, rename, move) ------------------------------------
enum : int {
  TANE_SNAP_PURGE_CONF = 0x1,  // also the snapshot settings and the scheduled task
};
// Removes every snapshot of the share (locked ones too), their records, the share's
// "#snapshot" binding and its snapshot folder; with TANE_SNAP_PURGE_CONF also its snapshot
// settings and the scheduled task named by "schedule_task_id". Returns 0 or -1.
int TANEShareSnapPurge(PTANESHARE share, int flags);
// Moves the snapshot folder of a share that was renamed from oldName to the record's
// current name (call after the rename, with the record under its new name). Returns 0 (also
// when there was no folder) or -1.
int TANEShareSnapShareRenamed(PTANESHARE share, const char* oldName);

// ---- events -------------------------------------------------------------------------------
// Event log lines of a snapshot create and delete (by: "user" or "schedule"; ok: 1 success,
// 0 failure). Returns 0 or -1.
int TANEShareSnapCreateLogSet(PTANESHARE share, const char* time, const char* by, int ok);
int TANEShareSnapDeleteLogSet(PTANESHARE share, const char* time, const char* by, int ok);

// ---- per-share snapshot settings ----------------------------------------------------------
// Kept per share (they follow a rename and go with the share). Keys used:
// "schedule_task_id", "local_time_format", "last_restore", "retention_policy".
// Copies the value of key into buf: 1 when set, 0 when not set, -1 on failure (0x1400 no
// such share).
int TANEShareSnapConfGet(const char* name, const char* key, char* buf, int size);
// Sets one key. Returns 0 or -1.
int TANEShareSnapConfSet(const char* name, const char* key, const char* value);
// Stores every key of hash (flags reserved, 0: other keys are kept). Returns 0 or -1.
int TANEShareSnapConfUpdate(const char* name, int flags, PKLIBSZHASH hash);
// Fills *hash (allocated when null) with every setting. Returns the count or -1.
int TANEShareSnapConfList(const char* name, PKLIBSZHASH* hash);

// ---- "#snapshot" browsing -----------------------------------------------------------------
// Binds the share's snapshot folder read-only at "<share path>/#snapshot" and sets the
// record's snapshot-browsing status bit (stored). Returns 0 (also when already bound), or
// -1 (0xD900 when the share cannot have snapshots).
int TANEShareSnapBind(PTANESHARE share);
// Undoes the binding and clears the bit. Returns 1 when it was bound, 0 when it was not,
// -1 on failure (0xD900 when the share cannot have snapshots).
int TANEShareSnapUnbind(PTANESHARE share);
// 1 when "<share path>/#snapshot" is bound now, 0 when not.
int TANEShareSnapIsBound(PTANESHARE share);

// ---- retention ------------------------------------------------------------------------------
// The retention policy of an object (type "Share#", name the share) as JSON text
// {"keep_count": N, "keep_days": D} into *text (malloc'd: KLIBCStrPut(char*)). Returns 0,
// 1 when the object has no policy, -1 on failure.
int TANERETENTIONGetRetentionInfoStr(const char* type, const char* name, char** text);
// Sets (keepCount and keepDays both 0: removes) the policy of a share. Returns 0 or -1.
int TANERETENTIONSetShare(const char* name, int keepCount, int keepDays);
// Applies the share's policy: keeps the newest keep_count snapshots, those younger than
// keep_days days and every locked one; deletes the others (each with a delete event by
// "schedule"). A share without a policy keeps all. Returns the number deleted, or -1.
int TANERETENTIONApplyShare(PTANESHARE share);

namespace tane {
using SnapChainOwner = Owner<TANESNAPCHAIN, TANEShareSnapEnumFree>;
}  // namespace tane
