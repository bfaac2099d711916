// Users and groups in the store; passwords kept only as libsodium (Argon2id) hashes.
#include "tane/account/user.h"

#include <sodium.h>

#include <cstring>

#include "base/store.h"
#include "tane/base/error.h"
#include "tane/base/list.h"
#include "tane/base/testing.h"

namespace {

using tane::store::Stmt;

tane::store::Schema kUsers(
    "CREATE TABLE IF NOT EXISTS users ("
    " key TEXT PRIMARY KEY,"
    " name TEXT NOT NULL,"
    " uid INTEGER NOT NULL UNIQUE,"
    " source INTEGER NOT NULL DEFAULT 1,"
    " real_name TEXT NOT NULL DEFAULT '',"
    " internal INTEGER NOT NULL DEFAULT 0,"
    " pw_hash TEXT)");
tane::store::Schema kGroups(
    "CREATE TABLE IF NOT EXISTS groups ("
    " key TEXT PRIMARY KEY,"
    " name TEXT NOT NULL,"
    " gid INTEGER NOT NULL UNIQUE,"
    " source INTEGER NOT NULL DEFAULT 1,"
    " real_name TEXT NOT NULL DEFAULT '')");
tane::store::Schema kMembers(
    "CREATE TABLE IF NOT EXISTS group_members ("
    " group_key TEXT NOT NULL REFERENCES groups(key) ON DELETE CASCADE,"
    " user_key TEXT NOT NULL REFERENCES users(key) ON DELETE CASCADE,"
    " PRIMARY KEY(group_key, user_key))");
// The administrators group exists on every system.
tane::store::Schema kAdministrators(
    "INSERT OR IGNORE INTO groups(key, name, gid, source, real_name)"
    " VALUES('administrators', 'administrators', 101, 1, 'System default admin group')");

const unsigned int kFirstUid = 1026;
const unsigned int kFirstGid = 65536;

std::string Key(const char* name) { return tane::CaseFold(tane::Normalize(name)); }

bool ValidName(const char* name) {
  return name && *name && !strpbrk(name, ",:/\n\r") && name[0] != '@';
}

bool Hash(const char* password, std::string* out) {
  char hash[crypto_pwhash_STRBYTES];
  if (sodium_init() < 0 ||
      crypto_pwhash_str(hash, password, strlen(password), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    return false;
  }
  *out = hash;
  sodium_memzero(hash, sizeof(hash));
  return true;
}

// 1 when a row with key exists in table, 0 when not, -1 on failure.
int Exists(const char* sql, const std::string& key) {
  Stmt q(sql);
  q.Bind(1, key);
  if (q.Step()) return 1;
  return q.ok() ? 0 : -1;
}

// The next free id at or above first, from the largest id in use.
int64_t NextId(const char* sql, unsigned int first) {
  Stmt q(sql);
  if (!q.Step()) return q.ok() ? first : -1;
  int64_t next = q.IsNull(0) ? first : q.Int(0) + 1;
  return next < first ? first : next;
}

}  // namespace

int TANEUserAdd(const TANEUSERREC& user, const char* password) {
  TANE_FAULT_POINT("TANEUserAdd");
  if (!ValidName(user.name.c_str())) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  std::string hash;
  if (password && !Hash(password, &hash)) {
    KLIBCErrSet(TANE_ERR_OOM);
    return -1;
  }
  tane::store::Txn txn;
  if (!txn.ok()) return -1;
  std::string key = Key(user.name.c_str());
  int e = Exists("SELECT 1 FROM users WHERE key = ?1", key);
  if (e != 0) {
    if (e > 0) KLIBCErrSet(TANE_ERR_SHARE_EXISTS);
    return -1;
  }
  int64_t uid = user.uid ? user.uid : NextId("SELECT MAX(uid) FROM users", kFirstUid);
  if (uid < 0) return -1;
  Stmt q(
      "INSERT INTO users(key, name, uid, source, real_name, internal, pw_hash)"
      " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  q.Bind(1, key).Bind(2, user.name).Bind(3, uid).Bind(4, static_cast<int64_t>(user.source));
  q.Bind(5, user.realName).Bind(6, static_cast<int64_t>(user.internal ? 1 : 0));
  q.Bind(7, password ? hash.c_str() : nullptr);
  if (!q.Run()) return -1;
  return txn.Commit() ? 0 : -1;
}

int TANEUserSetPassword(const char* name, const char* password) {
  TANE_FAULT_POINT("TANEUserSetPassword");
  if (!name || !password) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  std::string hash;
  if (!Hash(password, &hash)) {
    KLIBCErrSet(TANE_ERR_OOM);
    return -1;
  }
  Stmt q("UPDATE users SET pw_hash = ?2 WHERE key = ?1");
  q.Bind(1, Key(name)).Bind(2, hash);
  if (!q.Run()) return -1;
  if (q.Changes() == 0) {
    KLIBCErrSet(TANE_ERR_NOT_FOUND);
    return -1;
  }
  return 0;
}

int TANEUserCheckPassword(const char* name, const char* password) {
  TANE_FAULT_POINT("TANEUserCheckPassword");
  if (!name || !password) return 0;
  Stmt q("SELECT pw_hash FROM users WHERE key = ?1");
  q.Bind(1, Key(name));
  if (!q.Step()) return q.ok() ? 0 : -1;
  if (q.IsNull(0)) return 0;
  std::string hash = q.Text(0);
  if (sodium_init() < 0) {
    KLIBCErrSet(TANE_ERR_OOM);
    return -1;
  }
  return crypto_pwhash_str_verify(hash.c_str(), password, strlen(password)) == 0 ? 1 : 0;
}

int TANEGroupAdd(const TANEGROUPREC& group) {
  TANE_FAULT_POINT("TANEGroupAdd");
  if (!ValidName(group.name.c_str())) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  tane::store::Txn txn;
  if (!txn.ok()) return -1;
  std::string key = Key(group.name.c_str());
  int e = Exists("SELECT 1 FROM groups WHERE key = ?1", key);
  if (e != 0) {
    if (e > 0) KLIBCErrSet(TANE_ERR_SHARE_EXISTS);
    return -1;
  }
  int64_t gid = group.gid ? group.gid : NextId("SELECT MAX(gid) FROM groups", kFirstGid);
  if (gid < 0) return -1;
  Stmt q("INSERT INTO groups(key, name, gid, source, real_name) VALUES(?1, ?2, ?3, ?4, ?5)");
  q.Bind(1, key).Bind(2, group.name).Bind(3, gid).Bind(4, static_cast<int64_t>(group.source));
  q.Bind(5, group.realName);
  if (!q.Run()) return -1;
  return txn.Commit() ? 0 : -1;
}

int TANEGroupAddMember(const char* group, const char* user) {
  TANE_FAULT_POINT("TANEGroupAddMember");
  if (!group || !user) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  std::string gk = Key(group), uk = Key(user);
  tane::store::Txn txn;
  if (!txn.ok()) return -1;
  int g = Exists("SELECT 1 FROM groups WHERE key = ?1", gk);
  int u = Exists("SELECT 1 FROM users WHERE key = ?1", uk);
  if (g <= 0 || u <= 0) {
    if (g == 0 || u == 0) KLIBCErrSet(TANE_ERR_NOT_FOUND);
    return -1;
  }
  Stmt q("INSERT OR IGNORE INTO group_members(group_key, user_key) VALUES(?1, ?2)");
  q.Bind(1, gk).Bind(2, uk);
  if (!q.Run()) return -1;
  return txn.Commit() ? 0 : -1;
}

int TANEGroupHasMember(const char* group, const char* user) {
  TANE_FAULT_POINT("TANEGroupHasMember");
  if (!group || !user) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  Stmt q("SELECT 1 FROM group_members WHERE group_key = ?1 AND user_key = ?2");
  q.Bind(1, Key(group)).Bind(2, Key(user));
  if (q.Step()) return 1;
  return q.ok() ? 0 : -1;
}

int TANEUserRecGet(const char* name, TANEUSERREC* user) {
  TANE_FAULT_POINT("TANEUserRecGet");
  if (!name || !user) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  Stmt q("SELECT name, uid, source, real_name, internal FROM users WHERE key = ?1");
  q.Bind(1, Key(name));
  if (!q.Step()) {
    if (q.ok()) KLIBCErrSet(TANE_ERR_NOT_FOUND);
    return -1;
  }
  user->name = q.Text(0);
  user->uid = static_cast<unsigned int>(q.Int(1));
  user->source = static_cast<int>(q.Int(2));
  user->realName = q.Text(3);
  user->internal = q.Int(4) != 0;
  return 0;
}

int TANEGroupRecGet(const char* name, TANEGROUPREC* group) {
  TANE_FAULT_POINT("TANEGroupRecGet");
  if (!name || !group) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  Stmt q("SELECT name, gid, source, real_name FROM groups WHERE key = ?1");
  q.Bind(1, Key(name));
  if (!q.Step()) {
    if (q.ok()) KLIBCErrSet(TANE_ERR_NOT_FOUND);
    return -1;
  }
  group->name = q.Text(0);
  group->gid = static_cast<unsigned int>(q.Int(1));
  group->source = static_cast<int>(q.Int(2));
  group->realName = q.Text(3);
  return 0;
}

int TANEUserPasswordHash(const char* name, std::string* hash) {
  TANE_FAULT_POINT("TANEUserPasswordHash");
  if (!name || !hash) return 0;
  Stmt q("SELECT pw_hash FROM users WHERE key = ?1");
  q.Bind(1, Key(name));
  if (!q.Step()) return q.ok() ? 0 : -1;
  if (q.IsNull(0)) return 0;
  *hash = q.Text(0);
  return 1;
}
