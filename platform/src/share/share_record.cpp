// Share records in the store: get, insert, update, remove. Insert and update make the same
// checks and bind the same columns; a name's key (normalised, case-folded) is unique.
#include <json/json.h>

#include <cstdio>
#include <new>
#include <string>
#include <unordered_map>

#include "base/alloc.h"
#include "share/share_store.h"
#include "tane/base/error.h"
#include "tane/base/json.h"
#include "tane/base/list.h"
#include "tane/base/testing.h"
#include "base/uuid.h"

namespace tane {
namespace share {
namespace {

// Stores share records in the shares table and converts between rows and TANESHARE. Lookups go
// through Key, which turns a name into the text held in the unique key column, while updates find
// their row by uuid. ForEach walks the table and, inside a ReadScope, leaves copies in the
// thread-local tRead, from which TANEShareGet and KeptRecord answer while the read epoch stays the
// same. Insert and update check the key and write the row in one transaction.
store::Schema kShares(
    "CREATE TABLE IF NOT EXISTS shares ("
    " uuid TEXT PRIMARY KEY,"
    " name TEXT NOT NULL,"
    " key TEXT NOT NULL UNIQUE,"
    " path TEXT NOT NULL DEFAULT '',"
    " vol_path TEXT NOT NULL DEFAULT '',"
    " comment TEXT NOT NULL DEFAULT '',"
    " na_list TEXT NOT NULL DEFAULT '',"
    " rw_list TEXT NOT NULL DEFAULT '',"
    " ro_list TEXT NOT NULL DEFAULT '',"
    " status INTEGER NOT NULL DEFAULT 0,"
    " attrs TEXT NOT NULL DEFAULT '{}')");

std::string AttrsText(const TANESHARE& s) {
  Json::Value obj(Json::objectValue);
  for (const auto& kv : s.attrs) obj[kv.first] = kv.second;
  return tane::CompactJson(obj);
}

// True when another record than uuid already has the name's key.
int KeyTaken(const std::string& key, const std::string& uuid) {
  // The key column is unique, so one step is enough to see the only possible holder.
  store::Stmt q("SELECT uuid FROM shares WHERE key = ?1");
  q.Bind(1, key);
  // Update passes the record's own uuid, so a rename that changes only letter case, "docs" to
  // "Docs", finds its own row and gets 0.
  if (q.Step()) return q.Text(0) != uuid ? 1 : 0;
  // No row means either no match or a failed read; -1 keeps a failure from passing as a free name.
  return q.ok() ? 0 : -1;
}

// The checks of a record about to be written: false with 0x0D00 without one (or without its
// uuid, when it must have one), or with the name error without a name.
bool WritableRecord(const TANESHARE* share, bool needUuid) {
  if (!share || (needUuid && share->szUuid.empty())) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return false;
  }
  if (share->szName.empty()) {
    KLIBCErrSet(TANE_ERR_SHARE_NAME);
    return false;
  }
  return true;
}

// Whether the name's key is free for the record uuid ("" for a new one); false with the
// exists error when another record has it, or with the store's error.
bool KeyFree(const std::string& key, const std::string& uuid) {
  const int taken = KeyTaken(key, uuid);
  if (taken > 0) KLIBCErrSet(TANE_ERR_SHARE_EXISTS);
  return taken == 0;
}

// Binds the record's columns to the write q: ?1 uuid, ?2 name, ?3 key, then path, volume,
// comment, the three lists, status and attributes (?4..?11).
void BindRecord(store::Stmt* q, const TANESHARE& s, const std::string& uuid,
                const std::string& key) {
  q->Bind(1, uuid).Bind(2, s.szName).Bind(3, key).Bind(4, s.szPath);
  q->Bind(5, s.szVolPath).Bind(6, s.szComment).Bind(7, s.szNAList);
  q->Bind(8, s.szRWList).Bind(9, s.szROList);
  q->Bind(10, static_cast<int64_t>(s.fStatus)).Bind(11, AttrsText(s));
}

}  // namespace

// Read takes these by position, 0 to 9, and ForEach appends the key as column 10, so a column
// added here shifts both.
const char kColumns[] =
    "uuid, name, path, vol_path, comment, na_list, rw_list, ro_list, status, attrs";

// The result is stored in the key column; if either step changed, existing rows could no longer be
// found by name until their keys were rewritten.
std::string Key(const std::string& name) { return CaseFold(Normalize(name)); }

// The plain columns are filled before the attributes are parsed, so after false the record is
// partly filled and must be discarded, as both callers do.
bool Read(const store::Stmt& row, TANESHARE* s) {
  s->szUuid = row.Text(0);
  s->szName = row.Text(1);
  s->szPath = row.Text(2);
  s->szVolPath = row.Text(3);
  s->szComment = row.Text(4);
  s->szNAList = row.Text(5);
  s->szRWList = row.Text(6);
  s->szROList = row.Text(7);
  s->fStatus = static_cast<unsigned int>(row.Int(8));
  s->attrs.clear();
  const std::string text = row.Text(9);
  if (text == "{}") return true;  // no attributes, the common case
  // The thread's one reader (making a reader per row costs more than the parse).
  Json::Value obj;
  if (!tane::ParseJson(text, &obj) || !obj.isObject()) return false;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    const Json::Value& v = *it;
    // Attributes are a flat map of strings, so a nested value marks the row as damaged. A null
    // stays present as an empty string and a number becomes its text.
    if (v.isObject() || v.isArray()) return false;
    s->attrs[it.name()] = v.isNull() ? std::string() : v.asString();
  }
  return true;
}

// The records an enumeration read within the current read of a ReadScope, by lookup key:
// a get of one of them in the same read gives a copy instead of reading and parsing it
// again. The epoch tells the read they belong to (0: none).
struct ReadRecords {
  uint64_t epoch = 0;
  std::unordered_map<std::string, TANESHARE> byKey;
};
// One per thread, so it needs no lock. The copies outlive the read itself and are dropped when
// CurrentRead next sees another nonzero epoch.
thread_local ReadRecords tRead;

// The kept records of the current read, emptied when the read is another one.
ReadRecords* CurrentRead() {
  const uint64_t epoch = store::ReadEpoch();
  if (epoch == 0) return nullptr;
  if (tRead.epoch != epoch) {
    tRead.byKey.clear();
    tRead.epoch = epoch;
  }
  return &tRead;
}

// The pointer leads into tRead and is not the caller's to free; a later read on this thread clears
// the map, so don't hold on to it.
const TANESHARE* KeptRecord(const std::string& key) {
  ReadRecords* read = CurrentRead();
  if (!read) return nullptr;
  auto kept = read->byKey.find(key);
  return kept == read->byKey.end() ? nullptr : &kept->second;
}

// A stop asked for by fn still counts as success. One damaged row ends the whole enumeration with
// false, after fn has already seen the earlier rows.
bool ForEach(const std::function<bool(TANESHARE*)>& fn) {
  // The lookup key comes after the columns of Read (column 10), for the kept records.
  std::string sql = std::string("SELECT ") + kColumns + ", key FROM shares ORDER BY key";
  store::Stmt q(sql.c_str());
  const bool keep = CurrentRead() != nullptr;
  while (q.Step()) {
    TANESHARE s;
    if (!Read(q, &s)) {
      KLIBCErrSet(TANE_ERR_DB);
      return false;
    }
    // Kept before fn runs: fn may write, which ends the read the copy belongs to.
    if (keep) {
      // CurrentRead is asked again for each row because an earlier fn call may have ended the
      // read. The copy also keeps changes that fn makes to s out of the kept record.
      if (ReadRecords* read = CurrentRead()) read->byKey[q.Text(10)] = s;
    }
    if (!fn(&s)) return true;
  }
  return q.ok();
}

}  // namespace share
}  // namespace tane

using tane::store::Stmt;

int TANEShareGet(const char* name, PTANESHARE* share) {
  TANE_FAULT_POINT("TANEShareGet");
  if (!name || !share) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  *share = nullptr;
  if (tane::share::ReadRecords* read = tane::share::CurrentRead()) {
    auto kept = read->byKey.find(tane::share::Key(name));
    if (kept != read->byKey.end()) {
      PTANESHARE s = tane::NewOrOom<TANESHARE>(kept->second);
      if (!s) return -1;
      *share = s;
      return 0;
    }
  }
  std::string sql = std::string("SELECT ") + tane::share::kColumns + " FROM shares WHERE key = ?1";
  Stmt q(sql.c_str());
  q.Bind(1, tane::share::Key(name));
  if (!q.Step()) {
    if (q.ok()) KLIBCErrSet(TANE_ERR_SHARE_NOT_FOUND);
    return -1;
  }
  PTANESHARE s = tane::NewOrOom<TANESHARE>();
  if (!s) return -1;
  if (!tane::share::Read(q, s)) {
    delete s;
    KLIBCErrSet(TANE_ERR_DB);
    return -1;
  }
  *share = s;
  return 0;
}

void TANEShareFree(PTANESHARE share) { delete share; }

int TANEShareInsert(PTANESHARE share) {
  TANE_FAULT_POINT("TANEShareInsert");
  if (!tane::share::WritableRecord(share, false)) return -1;
  tane::store::Txn txn;
  if (!txn.ok()) return -1;
  std::string key = tane::share::Key(share->szName);
  if (!tane::share::KeyFree(key, "")) return -1;
  std::string uuid = share->szUuid.empty() ? tane::NewUuid() : share->szUuid;
  if (uuid.empty()) {
    KLIBCErrSet(TANE_ERR_OOM);
    return -1;
  }
  Stmt q(
      "INSERT INTO shares(uuid, name, key, path, vol_path, comment, na_list, rw_list, ro_list,"
      " status, attrs) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
  tane::share::BindRecord(&q, *share, uuid, key);
  if (!q.Run() || !txn.Commit()) return -1;
  share->szUuid = uuid;
  return 0;
}

int TANEShareUpdate(PTANESHARE share) {
  TANE_FAULT_POINT("TANEShareUpdate");
  if (!tane::share::WritableRecord(share, true)) return -1;
  tane::store::Txn txn;
  if (!txn.ok()) return -1;
  Stmt row("SELECT 1 FROM shares WHERE uuid = ?1");
  row.Bind(1, share->szUuid);
  if (!row.Step()) {
    if (row.ok()) KLIBCErrSet(TANE_ERR_SHARE_NOT_FOUND);
    return -1;
  }
  std::string key = tane::share::Key(share->szName);
  if (!tane::share::KeyFree(key, share->szUuid)) return -1;
  Stmt q(
      "UPDATE shares SET name = ?2, key = ?3, path = ?4, vol_path = ?5, comment = ?6,"
      " na_list = ?7, rw_list = ?8, ro_list = ?9, status = ?10, attrs = ?11 WHERE uuid = ?1");
  tane::share::BindRecord(&q, *share, share->szUuid, key);
  if (!q.Run()) return -1;
  return txn.Commit() ? 0 : -1;
}

int TANEShareRecordRemove(const char* name) {
  TANE_FAULT_POINT("TANEShareRecordRemove");
  if (!name) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  Stmt q("DELETE FROM shares WHERE key = ?1");
  q.Bind(1, tane::share::Key(name));
  if (!q.Run()) return -1;
  // The delete runs without a lookup first; the count of changed rows tells whether the name
  // existed.
  if (q.Changes() == 0) {
    KLIBCErrSet(TANE_ERR_SHARE_NOT_FOUND);
    return -1;
  }
  return 0;
}

// The pointer belongs to the record and lasts until that attribute is changed or erased or the
// record is freed. Null means absent, while an attribute set to nothing gives an empty string.
const char* TANEShareAttrGet(PTANESHARE share, const char* key) {
  if (!share || !key) return nullptr;
  auto it = share->attrs.find(key);
  return it == share->attrs.end() ? nullptr : it->second.c_str();
}

// A null value erases the attribute. Only the record in memory changes; TANEShareInsert or
// TANEShareUpdate writes it to the store.
void TANEShareAttrSet(PTANESHARE share, const char* key, const char* value) {
  if (!share || !key) return;
  if (value) {
    share->attrs[key] = value;
  } else {
    share->attrs.erase(key);
  }
}
