// Per-share snapshot settings (kept by share uuid, so they follow a rename) and the
// retention policy kept among them as "retention_policy".
#include <json/json.h>

#include <cstring>
#include <ctime>
#include <map>
#include <sstream>
#include <string>
#include <unordered_map>

#include "snapshot/snap_common.h"
#include "base/store.h"
#include "tane/base/error.h"
#include "tane/base/json.h"
#include "tane/snapshot/snapshot.h"
#include "tane/base/testing.h"

namespace {

// Keeps settings per share as key and value rows under the share's uuid, and prunes snapshots by a
// retention policy stored as JSON in one of those rows. Calls that take a share name first turn it
// into the uuid, then read or write the table. ConfGet answers from a per-thread copy of the whole
// table when one is kept, and otherwise with a query of its own. TANERETENTIONSetShare writes the
// policy; TANERETENTIONApplyShare reads it, walks the snapshots newest first and hands those it
// does not keep to TANEShareSnapDelete.
tane::store::Schema kConfTable(
    "CREATE TABLE IF NOT EXISTS share_snap_conf ("
    " share_uuid TEXT NOT NULL, key TEXT NOT NULL, value TEXT NOT NULL,"
    " PRIMARY KEY (share_uuid, key))");

const char kRetentionKey[] = "retention_policy";

// A missing field reads as 0, which switches that rule off: {"keep_count":5} gives 5 and 0. Text
// that is not a JSON object returns false with both outputs untouched.
bool ParsePolicy(const std::string& text, int* keepCount, int* keepDays) {
  Json::Value v;
  if (!tane::ParseJson(text, &v) || !v.isObject()) return false;
  *keepCount = v.get("keep_count", 0).asInt();
  *keepDays = v.get("keep_days", 0).asInt();
  return true;
}

}  // namespace

namespace tane {
namespace snap {

namespace {

// Every share's settings by share uuid, read once per read of a ReadScope (a share listing
// asks three of them for every share).
typedef std::unordered_map<std::string, std::map<std::string, std::string>> ConfOfShare;
thread_local store::PerRead<ConfOfShare> tConf;

}  // namespace

// Returns 1 found, 0 not set, -1 store failure; value is written only with 1.
int ConfGet(const std::string& uuid, const std::string& key, std::string* value) {
  const ConfOfShare* kept = tConf.Get([](ConfOfShare* out) {
    store::Stmt q("SELECT share_uuid, key, value FROM share_snap_conf");
    while (q.Step()) (*out)[q.Text(0)][q.Text(1)] = q.Text(2);
    return q.ok();
  });
  // The kept copy holds the whole table, so a uuid or key absent from it is a definite 0 and needs
  // no query.
  if (kept) {
    auto share = kept->find(uuid);
    if (share == kept->end()) return 0;
    auto it = share->second.find(key);
    if (it == share->second.end()) return 0;
    *value = it->second;
    return 1;
  }
  store::Stmt q("SELECT value FROM share_snap_conf WHERE share_uuid = ? AND key = ?");
  q.Bind(1, uuid).Bind(2, key);
  if (q.Step()) {
    *value = q.Text(0);
    return 1;
  }
  // Step() returning false can mean no row or a failed read; ok() tells the two apart.
  return q.ok() ? 0 : -1;
}

bool ConfSet(const std::string& uuid, const std::string& key, const std::string& value) {
  // The primary key is (share_uuid, key), so writing a key again replaces its row.
  store::Stmt q("INSERT OR REPLACE INTO share_snap_conf (share_uuid, key, value) VALUES (?, ?, ?)");
  q.Bind(1, uuid).Bind(2, key).Bind(3, value);
  return q.Run();
}

}  // namespace snap
}  // namespace tane

int TANEShareSnapConfGet(const char* name, const char* key, char* buf, int size) {
  TANE_FAULT_POINT("TANEShareSnapConfGet");
  std::string uuid, value;
  if (!key || !buf || size <= 0) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  if (!tane::snap::ShareUuidOf(name, &uuid)) return -1;
  int found = tane::snap::ConfGet(uuid, key, &value);
  // Passes on 0 for a key that is not set and -1 for a failure; buf is left as it was in both
  // cases.
  if (found != 1) return found;
  if (KLIBCStrPut(buf, size, value.c_str()) < 0) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  return 1;
}

int TANEShareSnapConfSet(const char* name, const char* key, const char* value) {
  TANE_FAULT_POINT("TANEShareSnapConfSet");
  std::string uuid;
  if (!key || !value) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  if (!tane::snap::ShareUuidOf(name, &uuid)) return -1;
  return tane::snap::ConfSet(uuid, key, value) ? 0 : -1;
}

int TANEShareSnapConfUpdate(const char* name, int flags, PKLIBSZHASH hash) {
  TANE_FAULT_POINT("TANEShareSnapConfUpdate");
  std::string uuid;
  if (!hash) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  if (!tane::snap::ShareUuidOf(name, &uuid)) return -1;
  // One transaction spans the whole table of settings, and a failed key returns before Commit, so
  // the keys are not applied in part.
  tane::store::Txn txn;
  if (!txn.ok()) return -1;
  for (const auto& kv : hash->map)
    if (!tane::snap::ConfSet(uuid, kv.first, kv.second)) return -1;
  return txn.Commit() ? 0 : -1;
}

int TANEShareSnapConfList(const char* name, PKLIBSZHASH* hash) {
  TANE_FAULT_POINT("TANEShareSnapConfList");
  std::string uuid;
  if (!hash) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  if (!tane::snap::ShareUuidOf(name, &uuid)) return -1;
  tane::store::Stmt q("SELECT key, value FROM share_snap_conf WHERE share_uuid = ?");
  q.Bind(1, uuid);
  // A table from the caller is added to, not cleared. A null one is allocated even if the share
  // has no settings, so the caller then gets an empty table and 0.
  if (!*hash && !(*hash = KLIBCSzHashAlloc(16))) return -1;
  int n = 0;
  // n counts the share's rows, which can differ from the size of a table that already had entries.
  for (; q.Step(); ++n) (*hash)->map[q.Text(0)] = q.Text(1);
  return q.ok() ? n : -1;
}

int TANERETENTIONGetRetentionInfoStr(const char* type, const char* name, char** text) {
  TANE_FAULT_POINT("TANERETENTIONGetRetentionInfoStr");
  std::string uuid, value;
  if (!type || strcmp(type, "Share#") != 0 || !text) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  if (!tane::snap::ShareUuidOf(name, &uuid)) return -1;
  int found = tane::snap::ConfGet(uuid, kRetentionKey, &value);
  // The result is turned round from ConfGet's: here 0 means the text was filled and 1 means the
  // share has no policy, with *text untouched.
  if (found != 1) return found < 0 ? -1 : 1;
  *text = strdup(value.c_str());
  if (!*text) {
    KLIBCErrSet(TANE_ERR_OOM);
    return -1;
  }
  return 0;
}

int TANERETENTIONSetShare(const char* name, int keepCount, int keepDays) {
  TANE_FAULT_POINT("TANERETENTIONSetShare");
  std::string uuid;
  if (keepCount < 0 || keepDays < 0) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  if (!tane::snap::ShareUuidOf(name, &uuid)) return -1;
  // Two zeros mean no policy, so the row is deleted. TANERETENTIONApplyShare then finds nothing
  // and returns 0.
  if (keepCount == 0 && keepDays == 0) {
    tane::store::Stmt q("DELETE FROM share_snap_conf WHERE share_uuid = ? AND key = ?");
    q.Bind(1, uuid).Bind(2, kRetentionKey);
    return q.Run() ? 0 : -1;
  }
  Json::Value v(Json::objectValue);
  v["keep_count"] = keepCount;
  v["keep_days"] = keepDays;
  return tane::snap::ConfSet(uuid, kRetentionKey, tane::CompactJson(v)) ? 0 : -1;
}

// Returns how many snapshots were deleted, 0 also when there is no policy, or -1 on failure.
int TANERETENTIONApplyShare(PTANESHARE share) {
  TANE_FAULT_POINT("TANERETENTIONApplyShare");
  std::string entity, text;
  if (!tane::snap::CapableEntity(share, &entity)) return -1;
  int found = tane::snap::ConfGet(share->szUuid, kRetentionKey, &text);
  if (found <= 0) return found;
  int keepCount = 0, keepDays = 0;
  if (!ParsePolicy(text, &keepCount, &keepDays)) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  // With both rules off, the loop below would doom every snapshot that is not locked, so stop
  // here.
  if (keepCount == 0 && keepDays == 0) return 0;
  std::vector<tane::snap::SnapEntry> disk;
  std::map<std::string, tane::snap::Attrs> attrs;
  if (!tane::snap::WalkDisk(*share, &disk) || !tane::snap::LoadAllAttrs(share->szUuid, &attrs))
    return -1;
  PKLIBSZLIST doomed = KLIBCSzListAlloc(64);
  if (!doomed) return -1;
  time_t now = time(nullptr);
  for (size_t i = 0; i < disk.size(); ++i) {
    // One reason is enough to keep a snapshot. With keepCount 2 and keepDays 7, indexes 0 and 1
    // stay at any age; index 2 at 3 days stays, as 259200 < 604800; index 3 at exactly 7 days goes
    // unless locked. This relies on WalkDisk's newest-first order, and locked snapshots use up
    // places in the count too.
    bool keep = tane::snap::AttrOrDefault(attrs[disk[i].name], TANE_SNAP_ATTR_LOCK) == "true" ||
                (keepCount > 0 && static_cast<int>(i) < keepCount) ||
                (keepDays > 0 && now - disk[i].otime.tv_sec < keepDays * 86400L);
    if (!keep) KLIBCSzListPush(&doomed, disk[i].name.c_str());
  }
  int deleted = 0;
  if (doomed->nItem > 0) {
    PKLIBCMRESULT result = KLIBCMResultAlloc(doomed->nItem);
    // TANEShareSnapDelete takes the share's operation lock and reads the lock attribute again, so
    // a snapshot locked since the walk is still spared.
    int rc = result ? TANEShareSnapDelete(share, doomed, &result) : -1;
    // Result slots share their index with the doomed names, and each name is logged whether or not
    // its deletion worked.
    for (int i = 0; result && i < doomed->nItem; ++i) {
      int ok = KLIBCMResultGetCoreErrorByIndex(result, i) == 0;
      deleted += ok;
      TANEShareSnapDeleteLogSet(share, KLIBCSzListGet(doomed, i), "schedule", ok);
    }
    KLIBCMResultFree(result);
    // A partial failure still returns the count: 2 of 3 deleted gives 2. Only a failed call with
    // nothing deleted gives -1.
    if (rc < 0 && deleted == 0) deleted = -1;
  }
  KLIBCSzListFree(doomed);
  return deleted;
}
