// Lookups of single accounts: a user's groups, the administrators check, stored names and
// ids.
#include <string>
#include <unordered_set>
#include <utility>

#include "base/store.h"
#include "tane/base/error.h"
#include "tane/base/list.h"
#include "tane/base/testing.h"
#include "tane/account/user_enum.h"

namespace {

using tane::store::Stmt;

const char kAdministrators[] = "administrators";

std::string Key(const char* name) { return tane::CaseFold(tane::Normalize(name)); }

// Runs a one-column query bound with key or id and copies its text into buf.
int CopyName(Stmt& q, char* buf, int size) {
  if (!q.Step()) {
    if (q.ok()) KLIBCErrSet(TANE_ERR_NOT_FOUND);
    return -1;
  }
  if (KLIBCStrPut(buf, size, q.Text(0).c_str()) < 0) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  return 0;
}

int IdOf(const char* sql, const char* name, unsigned int* id) {
  if (!name || !id) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  Stmt q(sql);
  q.Bind(1, Key(name));
  if (!q.Step()) {
    if (q.ok()) KLIBCErrSet(TANE_ERR_NOT_FOUND);
    return -1;
  }
  *id = static_cast<unsigned int>(q.Int(0));
  return 0;
}

}  // namespace

PKLIBSZHASH KLIBGroupInfoHashGet(const char* user, int upperKeys, int flags) {
  TANE_FAULT_POINT_RET("KLIBGroupInfoHashGet", nullptr);
  if (!user) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return nullptr;
  }
  std::string key = Key(user);
  Stmt u("SELECT 1 FROM users WHERE key = ?1");
  u.Bind(1, key);
  if (!u.Step()) {
    if (u.ok()) KLIBCErrSet(TANE_ERR_NOT_FOUND);
    return nullptr;
  }
  PKLIBSZHASH hash = KLIBCSzHashAlloc(16);
  if (!hash) return nullptr;
  Stmt q(
      "SELECT g.name FROM group_members m JOIN groups g ON g.key = m.group_key"
      " WHERE m.user_key = ?1");
  q.Bind(1, key);
  while (q.Step()) {
    std::string name = q.Text(0);
    std::string k = upperKeys ? tane::Upper(name) : name;
    if (KLIBCSzHashSetValue(&hash, k.c_str(), name.c_str()) < 0) {
      KLIBCSzHashFree(hash);
      return nullptr;
    }
  }
  if (!q.ok()) {
    KLIBCSzHashFree(hash);
    return nullptr;
  }
  return hash;
}

int TANEGroupIsAdminGroup(const char* group) {
  return group && Key(group) == kAdministrators ? 1 : 0;
}

namespace {

// The administrators' member keys read by KLIBGroupAdminMemCacheBegin, per thread (one
// request is served by one thread); depth counts the open scopes.
struct AdminCache {
  int depth = 0;
  std::unordered_set<std::string> members;
};
thread_local AdminCache gAdminCache;

}  // namespace

int KLIBGroupAdminMemCacheBegin() {
  TANE_FAULT_POINT("KLIBGroupAdminMemCacheBegin");
  if (gAdminCache.depth > 0) {
    ++gAdminCache.depth;
    return 0;
  }
  std::unordered_set<std::string> members;
  Stmt q("SELECT user_key FROM group_members WHERE group_key = ?1");
  q.Bind(1, kAdministrators);
  while (q.Step()) members.insert(q.Text(0));
  if (!q.ok()) return -1;
  gAdminCache.members = std::move(members);
  gAdminCache.depth = 1;
  return 0;
}

void KLIBGroupAdminMemCacheEnd() {
  if (gAdminCache.depth > 0 && --gAdminCache.depth == 0) gAdminCache.members.clear();
}

int KLIBGroupIsAdminGroupMem(const char* user, int flags) {
  TANE_FAULT_POINT("KLIBGroupIsAdminGroupMem");
  if (!user) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  if (gAdminCache.depth > 0) return gAdminCache.members.count(Key(user)) ? 1 : 0;
  Stmt q("SELECT 1 FROM group_members WHERE group_key = ?1 AND user_key = ?2");
  q.Bind(1, kAdministrators).Bind(2, Key(user));
  if (q.Step()) return 1;
  return q.ok() ? 0 : -1;
}

int KLIBUserRealNameGet(const char* name, char* buf, int size) {
  TANE_FAULT_POINT("KLIBUserRealNameGet");
  if (!name || !buf) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  Stmt q("SELECT name FROM users WHERE key = ?1");
  q.Bind(1, Key(name));
  return CopyName(q, buf, size);
}

int KLIBGroupRealNameGet(const char* name, char* buf, int size) {
  TANE_FAULT_POINT("KLIBGroupRealNameGet");
  if (!name || !buf) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  Stmt q("SELECT name FROM groups WHERE key = ?1");
  q.Bind(1, Key(name));
  return CopyName(q, buf, size);
}

int TANEUserGet(const char* name, unsigned int* uid) {
  TANE_FAULT_POINT("TANEUserGet");
  return IdOf("SELECT uid FROM users WHERE key = ?1", name, uid);
}

int TANEGroupGet(const char* name, unsigned int* gid) {
  TANE_FAULT_POINT("TANEGroupGet");
  return IdOf("SELECT gid FROM groups WHERE key = ?1", name, gid);
}

int TANEUserNameByUid(unsigned int uid, char* buf, int size) {
  TANE_FAULT_POINT("TANEUserNameByUid");
  if (!buf) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  Stmt q("SELECT name FROM users WHERE uid = ?1");
  q.Bind(1, static_cast<int64_t>(uid));
  return CopyName(q, buf, size);
}

int TANEGroupNameByGid(unsigned int gid, char* buf, int size) {
  TANE_FAULT_POINT("TANEGroupNameByGid");
  if (!buf) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  Stmt q("SELECT name FROM groups WHERE gid = ?1");
  q.Bind(1, static_cast<int64_t>(gid));
  return CopyName(q, buf, size);
}
