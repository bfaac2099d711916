// Deleting snapshots one by one with a per-item result; removing all of a share's snapshots
// when the share goes; following a rename of the share.
#include <btrfsutil.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "snapshot/snap_common.h"
#include "base/store.h"
#include "tane/base/error.h"
#include "tane/system/sched.h"
#include "tane/snapshot/snapshot.h"
#include "tane/base/testing.h"

// Deletes listed snapshots of a share, clears out all of them when the share goes, and moves the
// snapshot folder after a rename. Both ways of deleting end in DeleteOne, which ignores the lock
// attribute: TANEShareSnapDelete checks that attribute first, while TANEShareSnapPurge removes
// locked snapshots too. TANEShareSnapShareRenamed needs a record that already carries the new
// name, since the destination is built from it.
int TANEShareSnapDelete(PTANESHARE share, PKLIBSZLIST list, PKLIBCMRESULT* result) {
  TANE_FAULT_POINT("TANEShareSnapDelete");
  std::string entity;
  if (!list) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  if (!tane::snap::CapableEntity(share, &entity)) return -1;
  tane::snap::ShareLock lock(*share);
  if (!lock.ok()) return -1;
  int firstErr = 0;
  for (int i = 0; i < list->nItem; ++i) {
    const char* name = KLIBCSzListGet(list, i);
    int code = 0;
    tane::snap::Attrs attrs;
    // A name that fails the check is reported as not found for that item, and the loop goes on
    // with the rest.
    if (!tane::snap::ValidName(name)) {
      code = TANE_ERR_SNAP_NOT_FOUND;
    } else if (!tane::snap::LoadAttrs(share->szUuid, name, &attrs)) {
      code = TANE_ERR_DB;
    } else {
      std::string path = tane::snap::SnapDir(*share) + "/" + name;
      struct stat st;
      // Existence is tested before the lock attribute, so a missing snapshot is reported as such
      // even if a lock row for it remains.
      if (lstat(path.c_str(), &st) != 0)
        code = TANE_ERR_SNAP_NOT_FOUND;
      else if (tane::snap::AttrOrDefault(attrs, TANE_SNAP_ATTR_LOCK) == "true")
        code = TANE_ERR_READ_ONLY;
      else
        code = tane::snap::DeleteOne(*share, name);
    }
    if (result && *result) KLIBCMResultSetCoreErrorByIndex(*result, i, code);
    // The call reports the first failure only. With codes 0, not found and read-only it returns -1
    // with not found, yet the first snapshot is gone.
    if (code && !firstErr) firstErr = code;
  }
  if (firstErr) {
    KLIBCErrSet(firstErr);
    return -1;
  }
  return 0;
}

int TANEShareSnapPurge(PTANESHARE share, int flags) {
  TANE_FAULT_POINT("TANEShareSnapPurge");
  if (!share) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  // The "#snapshot" mount goes first, so it does not outlive the folder it shows.
  if (TANEShareSnapIsBound(share) == 1 && TANEShareSnapUnbind(share) < 0) return -1;
  std::vector<tane::snap::SnapEntry> disk;
  if (!tane::snap::WalkDisk(*share, &disk)) return -1;
  for (const auto& snap : disk) {
    // The first failure ends the purge with the remaining snapshots untouched. A later call walks
    // the disk again and continues with what is left.
    if (tane::snap::DeleteOne(*share, snap.name) != 0) {
      KLIBCErrSet(TANE_ERR_IO);
      return -1;
    }
  }
  std::string dir = tane::snap::SnapDir(*share);
  // rmdir takes only an empty folder, so a stray entry stops the purge. ENOENT is fine: a share
  // without snapshots may have no folder.
  if (rmdir(dir.c_str()) != 0 && errno != ENOENT) {
    KLIBCErrSet(TANE_ERR_IO);
    return -1;
  }
  // Deleting by uuid alone also catches rows whose snapshot is no longer on disk.
  tane::store::Stmt a("DELETE FROM share_snapshot_attr WHERE share_uuid = ?");
  tane::store::Stmt b("DELETE FROM share_snapshot_info WHERE share_uuid = ?");
  a.Bind(1, share->szUuid);
  b.Bind(1, share->szUuid);
  if (!a.Run() || !b.Run()) return -1;
  if (!(flags & TANE_SNAP_PURGE_CONF)) return 0;
  std::string taskId;
  int found = tane::snap::ConfGet(share->szUuid, "schedule_task_id", &taskId);
  if (found < 0) return -1;
  // The task's id is kept only in the settings, so the task must be removed before those rows are.
  // One that is already gone does not count as a failure.
  if (found == 1 && TANESchedTaskRemove(atol(taskId.c_str())) < 0 &&
      KLIBCErrGet() != TANE_ERR_NOT_FOUND)
    return -1;
  tane::store::Stmt c("DELETE FROM share_snap_conf WHERE share_uuid = ?");
  c.Bind(1, share->szUuid);
  if (!c.Run()) return -1;
  unlink(tane::snap::ShareLockPath(*share).c_str());  // the share goes: so does its lock file
  return 0;
}

int TANEShareSnapShareRenamed(PTANESHARE share, const char* oldName) {
  TANE_FAULT_POINT("TANEShareSnapShareRenamed");
  if (!share || !oldName) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  // SnapDir would use the new name, so the old path is put together here and must follow the same
  // layout.
  std::string from = share->szVolPath + "/@sharesnap/" + oldName;
  std::string to = tane::snap::SnapDir(*share);
  if (from == to) return 0;
  struct stat st;
  if (lstat(from.c_str(), &st) != 0) return 0;
  // rename() replaces an empty destination folder but refuses one with entries, which is reported
  // as an existing destination. The store rows are keyed by uuid and need no change.
  if (rename(from.c_str(), to.c_str()) != 0) {
    KLIBCErrSet(errno == EEXIST || errno == ENOTEMPTY ? static_cast<int>(TANE_ERR_DEST_EXISTS)
                                                      : TANE_ERR_IO);
    return -1;
  }
  return 0;
}
