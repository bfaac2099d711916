// The snapshot family's shared pieces: the snapshot folder of a share and its entity path,
// name checks, the share's snapshot-operation lock, the walk of the snapshots on disk, and
// the store's tables of snapshot attributes and of the share's record at snapshot time.
#include "snapshot/snap_common.h"

#include <btrfsutil.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "base/dirs.h"
#include "fs/fact_scope.h"
#include "fs/subvol.h"
#include "base/store.h"
#include "tane/base/error.h"
#include "tane/fs/fs.h"
#include "tane/base/root.h"
#include "tane/share/attr.h"
#include "tane/snapshot/snapshot.h"

namespace tane {
namespace snap {
namespace {

// The primary key allows one value per key of a snapshot, and the ON CONFLICT clause in SetAttrs
// depends on exactly these three columns.
store::Schema kAttrTable(
    "CREATE TABLE IF NOT EXISTS share_snapshot_attr ("
    " share_uuid TEXT NOT NULL, snap TEXT NOT NULL, key TEXT NOT NULL, value TEXT NOT NULL,"
    " PRIMARY KEY (share_uuid, snap, key))");
store::Schema kInfoTable(
    "CREATE TABLE IF NOT EXISTS share_snapshot_info ("
    " share_uuid TEXT NOT NULL, snap TEXT NOT NULL, shareinfo TEXT NOT NULL,"
    " PRIMARY KEY (share_uuid, snap))");

}  // namespace

std::string SnapDir(const TANESHARE& share) {
  return share.szVolPath + "/@sharesnap/" + share.szName;
}

// A plain share is its own subvolume. For an encrypted one the data sits in the cipher folder, so
// szPath would be the wrong thing to snapshot.
bool EntityPath(const TANESHARE& share, std::string* path) {
  if (!(share.fStatus & TANE_SHARE_ST_ENCRYPTED)) {
    *path = share.szPath;
    return true;
  }
  char buf[4096];
  if (KLIBShareEncryptPathGet(share.szPath.c_str(), buf, sizeof(buf)) != 0) return false;
  *path = buf;
  return true;
}

bool CapableEntity(PTANESHARE share, std::string* path) {
  if (!share) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return false;
  }
  if (!EntityPath(*share, path)) return false;
  // A folder that is missing cannot have snapshots; any other failed query keeps its own
  // error, as it says nothing about snapshot support.
  const int type = TANEGetFSType(path->c_str(), 0);
  if (type < 0 && KLIBCErrGet() != TANE_ERR_NOT_FOUND) return false;
  // A missing folder arrives here with a negative type, fails the first comparison and so ends as
  // "unsupported" without the subvolume query being made.
  if (type != TANE_FS_BTRFS || tane::fs::IsSubvolume(path->c_str()) != BTRFS_UTIL_OK) {
    KLIBCErrSet(TANE_ERR_SNAP_UNSUPPORTED);
    return false;
  }
  return true;
}

bool ValidName(const char* time) {
  // The name is appended to the snapshot folder, so a slash, "." or ".." would point somewhere
  // else. The format is not checked: "abc" passes.
  if (!time || !*time || strchr(time, '/') || !strcmp(time, ".") || !strcmp(time, "..")) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return false;
  }
  return true;
}

// Named by uuid where there is one, so a share keeps the same lock file when its name changes.
std::string ShareLockPath(const TANESHARE& share) {
  return RootPath("/var/run/tane/sharesnap") + "/" +
         (share.szUuid.empty() ? share.szName : share.szUuid) + ".lock";
}

ShareLock::ShareLock(const TANESHARE& share) : use_(share) {
  if (!use_.ok()) return;
  std::string dir = RootPath("/var/run/tane/sharesnap");
  if (!tane::MakeDirs(dir)) {
    KLIBCErrSet(TANE_ERR_IO);
    return;
  }
  // A snapshot operation takes well under a second; wait up to about two of them.
  if (lock_.Lock(ShareLockPath(share), true, 2000, 0600) != 0) {
    KLIBCErrSet(errno == EWOULDBLOCK ? TANE_ERR_LOCKED : TANE_ERR_IO);
  }
}

bool WalkDisk(const TANESHARE& share, std::vector<SnapEntry>* out) {
  out->clear();
  std::string dir = SnapDir(share);
  // Within a fact scope the walk is made once per folder (a listing asks for the snapshots,
  // the newest and the count of each share).
  if (const auto* kept = tane::fs::KeptObject<std::vector<SnapEntry>>("snapwalk", dir)) {
    *out = *kept;
    return true;
  }
  if (!WalkFolder(dir, out)) return false;
  // Kept after a successful walk, so a failure is not remembered and the next call tries again. A
  // copy is stored, leaving the caller free to change its own list.
  if (tane::fs::FactsKept())
    tane::fs::KeepAny("snapwalk", dir, std::make_shared<const std::vector<SnapEntry>>(*out));
  return true;
}

namespace {

// Every snapshot attribute by share uuid, read once per read of a ReadScope (a share listing
// lists the snapshots of every share).
typedef std::unordered_map<std::string, std::map<std::string, Attrs>> AttrsOfShare;
thread_local store::PerRead<AttrsOfShare> tAttrs;

}  // namespace

// Adds to *out without clearing it. Inside a read scope the answer comes from the kept table of
// all shares, otherwise from a query for this share alone.
bool LoadAllAttrs(const std::string& uuid, std::map<std::string, Attrs>* out) {
  const AttrsOfShare* kept = tAttrs.Get([](AttrsOfShare* all) {
    store::Stmt q("SELECT share_uuid, snap, key, value FROM share_snapshot_attr");
    while (q.Step()) (*all)[q.Text(0)][q.Text(1)][q.Text(2)] = q.Text(3);
    return q.ok();
  });
  if (kept) {
    auto share = kept->find(uuid);
    // A share without rows is a normal result, so this is success with nothing added.
    if (share == kept->end()) return true;
    for (const auto& snap : share->second) {
      for (const auto& kv : snap.second) (*out)[snap.first][kv.first] = kv.second;
    }
    return true;
  }
  store::Stmt q("SELECT snap, key, value FROM share_snapshot_attr WHERE share_uuid = ?");
  q.Bind(1, uuid);
  while (q.Step()) (*out)[q.Text(0)][q.Text(1)] = q.Text(2);
  // Step returns false both at the end of the rows and on an error; ok() tells the two apart.
  return q.ok();
}

bool LoadAttrs(const std::string& uuid, const std::string& snap, Attrs* out) {
  store::Stmt q("SELECT key, value FROM share_snapshot_attr WHERE share_uuid = ? AND snap = ?");
  q.Bind(1, uuid).Bind(2, snap);
  while (q.Step()) (*out)[q.Text(0)] = q.Text(1);
  return q.ok();
}

// Updates just the value column on a conflict, so keys that are not in attrs keep their rows.
// Setting "desc" leaves a stored "lock" alone.
bool SetAttrs(const std::string& uuid, const std::string& snap, const Attrs& attrs) {
  store::Stmt q(
      "INSERT INTO share_snapshot_attr (share_uuid, snap, key, value) VALUES (?, ?, ?, ?)"
      " ON CONFLICT (share_uuid, snap, key) DO UPDATE SET value = excluded.value");
  for (const auto& kv : attrs) {
    // Readies the one prepared statement for the next key's values.
    q.Reset();
    q.Bind(1, uuid).Bind(2, snap).Bind(3, kv.first).Bind(4, kv.second);
    if (!q.Run()) return false;
  }
  // An empty set needs no write, so it succeeds whatever state the statement is in.
  return q.ok() || attrs.empty();
}

bool DropRows(const std::string& uuid, const std::string& snap) {
  store::Stmt a("DELETE FROM share_snapshot_attr WHERE share_uuid = ? AND snap = ?");
  store::Stmt b("DELETE FROM share_snapshot_info WHERE share_uuid = ? AND snap = ?");
  a.Bind(1, uuid).Bind(2, snap);
  b.Bind(1, uuid).Bind(2, snap);
  // The second delete is skipped when the first fails. The two go together just when the caller
  // holds a transaction, as TANEShareSnapCreate does.
  return a.Run() && b.Run();
}

bool SaveShareInfo(const std::string& uuid, const std::string& snap, const std::string& json) {
  store::Stmt q(
      "INSERT OR REPLACE INTO share_snapshot_info (share_uuid, snap, shareinfo) VALUES (?, ?, ?)");
  q.Bind(1, uuid).Bind(2, snap).Bind(3, json);
  return q.Run();
}

int LoadShareInfo(const std::string& uuid, const std::string& snap, std::string* json) {
  store::Stmt q("SELECT shareinfo FROM share_snapshot_info WHERE share_uuid = ? AND snap = ?");
  q.Bind(1, uuid).Bind(2, snap);
  if (q.Step()) {
    // json may be null when the caller just wants to know whether the row exists.
    if (json) *json = q.Text(0);
    return 1;
  }
  return q.ok() ? 0 : -1;
}

bool CheckAttrValue(const std::string& key, const std::string& value) {
  bool boolean = key == "lock" || key == "hide" || key == "schedule_snapshot";
  if (boolean && value != "true" && value != "false") {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return false;
  }
  return true;
}

// Gives a snapshot without a row a comparable value: a missing "lock" reads as "false", so the
// retention test against "true" treats it as unlocked.
std::string AttrOrDefault(const Attrs& attrs, const std::string& key) {
  auto it = attrs.find(key);
  if (it != attrs.end()) return it->second;
  if (key == "lock" || key == "hide" || key == "schedule_snapshot") return "false";
  return "";
}

bool ShareUuidOf(const char* name, std::string* uuid) {
  PTANESHARE share = nullptr;
  if (!name || TANEShareGet(name, &share) < 0) {
    // TANEShareGet is not called for a null name, so the error has to be set here.
    if (!name) KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return false;
  }
  *uuid = share->szUuid;
  TANEShareFree(share);
  return true;
}

int DeleteOne(const TANESHARE& share, const std::string& name) {
  std::string path = SnapDir(share) + "/" + name;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return TANE_ERR_SNAP_NOT_FOUND;
  // The subvolume goes first: if that fails, the rows still describe a snapshot that exists. Rows
  // left behind by a failed DropRows are cleared when TANEShareSnapCreate uses the name again.
  if (btrfs_util_delete_subvolume(path.c_str(), 0) != BTRFS_UTIL_OK) return TANE_ERR_IO;
  DropRows(share.szUuid, name);
  return 0;
}

}  // namespace snap
}  // namespace tane
