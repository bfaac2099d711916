// Notes of restores in progress.
#include "snapshot/snap_restore_note.h"

#include <btrfsutil.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "snapshot/snap_common.h"
#include "base/store.h"
#include "tane/base/file_lock.h"
#include "tane/base/root.h"

using tane::store::Stmt;

namespace tane {
namespace snap {
namespace {

// Keeps one row per share for a restore under way, so that a killed one can be finished or undone
// later. The restore saves its row before swapping the data and drops it at the end; the clean-up
// reads the rows back and compares the saved fresh_id with the live folder's id to learn whether
// the swap happened. RestoreRunning asks the share's lock instead of the rows.
store::Schema kRestores(
    "CREATE TABLE IF NOT EXISTS share_restores ("
    " uuid TEXT PRIMARY KEY, fresh TEXT NOT NULL, fresh_id TEXT NOT NULL,"
    " snapshot TEXT NOT NULL, restore_config INTEGER NOT NULL, was_bound INTEGER NOT NULL,"
    " quota_mb REAL NOT NULL)");

}  // namespace

std::string SubvolumeId(const std::string& path) {
  struct btrfs_util_subvolume_info info;
  if (btrfs_util_subvolume_info(path.c_str(), 0, &info) != BTRFS_UTIL_OK) return "";
  std::string out;
  // Two hex digits and the terminator: byte 0x0a becomes "0a", so the 16-byte uuid makes 32
  // characters.
  char hex[3];
  for (unsigned char b : info.uuid) {
    snprintf(hex, sizeof(hex), "%02x", b);
    out += hex;
  }
  return out;
}

bool SaveRestoreNote(const RestoreNote& n) {
  Stmt q(
      "INSERT OR REPLACE INTO share_restores(uuid, fresh, fresh_id, snapshot, restore_config,"
      " was_bound, quota_mb) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  q.Bind(1, n.uuid).Bind(2, n.fresh).Bind(3, n.freshId).Bind(4, n.snapshot);
  q.Bind(5, int64_t{n.restoreConfig}).Bind(6, int64_t{n.wasBound});
  // Bound as text, so 1024 goes in as "1024.000000"; ReadRestoreNotes turns it back with atof.
  q.Bind(7, std::to_string(n.quotaMB));
  return q.Run();
}

bool DropRestoreNote(const std::string& uuid) {
  Stmt q("DELETE FROM share_restores WHERE uuid = ?1");
  q.Bind(1, uuid);
  return q.Run();
}

bool ReadRestoreNotes(std::vector<RestoreNote>* out) {
  out->clear();
  Stmt q(
      "SELECT uuid, fresh, fresh_id, snapshot, restore_config, was_bound, quota_mb"
      " FROM share_restores");
  while (q.Step()) {
    RestoreNote n;
    n.uuid = q.Text(0);
    n.fresh = q.Text(1);
    n.freshId = q.Text(2);
    n.snapshot = q.Text(3);
    n.restoreConfig = q.Int(4) != 0;
    n.wasBound = q.Int(5) != 0;
    n.quotaMB = atof(q.Text(6).c_str());
    out->push_back(n);
  }
  return q.ok();
}

bool RestoreRunning(const std::string& uuid) {
  TANESHARE share;
  share.szUuid = uuid;
  FileLock probe;
  // Only a lock held elsewhere counts as running; failing to lock for another reason gives false.
  return probe.Lock(ShareLockPath(share), true, 0, 0600) != 0 && errno == EWOULDBLOCK;
}

}  // namespace snap
}  // namespace tane
