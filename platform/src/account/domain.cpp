// Domain and directory state: a few named values in the store, and the members of the
// domain's organisational units.
#include "tane/account/domain.h"

#include <string>
#include <unordered_set>

#include "base/store.h"
#include "tane/base/error.h"
#include "tane/base/list.h"
#include "tane/base/testing.h"
#include "account/ou_table.h"

namespace {

using tane::store::Stmt;

tane::store::Schema kState(
    "CREATE TABLE IF NOT EXISTS directory_state (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
tane::store::Schema kOuMembers(
    "CREATE TABLE IF NOT EXISTS directory_ou_members ("
    " ou_key TEXT NOT NULL,"
    " member_key TEXT NOT NULL,"
    " is_group INTEGER NOT NULL,"
    " PRIMARY KEY(ou_key, member_key, is_group))");

std::string Fold(const char* text) { return tane::CaseFold(tane::Normalize(text)); }

// The stored value of key, or def when unset or unreadable.
std::string Value(const char* key, const char* def) {
  Stmt q("SELECT value FROM directory_state WHERE key = ?1");
  q.Bind(1, key);
  return q.Step() ? q.Text(0) : def;
}

int Flag(const char* key) { return Value(key, "0") == "1" ? 1 : 0; }

int SetValue(const char* key, const std::string& value) {
  Stmt q("INSERT OR REPLACE INTO directory_state(key, value) VALUES(?1, ?2)");
  q.Bind(1, key).Bind(2, value);
  return q.Run() ? 0 : -1;
}

}  // namespace

namespace tane {
namespace user_enum {

int OuExists(const std::string& ouKey) {
  Stmt q("SELECT 1 FROM directory_ou_members WHERE ou_key = ?1 LIMIT 1");
  q.Bind(1, ouKey);
  if (q.Step()) return 1;
  return q.ok() ? 0 : -1;
}

}  // namespace user_enum
}  // namespace tane

int TANEWinsIsJoined() { return Flag("domain_joined"); }
int TANEWinsIsDbBuilding() { return Flag("domain_db_building"); }
int TANEWinIsEnableTrustDomain() { return Flag("domain_trust"); }
int TANELDAPIsBinded() { return Flag("ldap_bound"); }

int TANEWorkgroupGet(char* buf, int size) {
  TANE_FAULT_POINT("TANEWorkgroupGet");
  if (!buf || size <= 0) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  std::string wg = Value("workgroup", "WORKGROUP");
  if (KLIBCStrPut(buf, size, wg.c_str()) < 0) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  return 0;
}

int TANEWinsDNUGPagingEnumInclude(PKLIBSZLIST* out, PKLIBSZLIST in, int isGroup, int offset,
                                  int limit, const char* search, const char* ou, int flags,
                                  int keepOrder) {
  TANE_FAULT_POINT("TANEWinsDNUGPagingEnumInclude");
  if (!out || !*out || !in || !ou || !*ou) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  std::string ouKey = Fold(ou);
  int exists = tane::user_enum::OuExists(ouKey);
  if (exists <= 0) {
    if (exists == 0) KLIBCErrSet(TANE_ERR_NOT_FOUND);
    return -1;
  }
  // One read of the unit's members, then one pass over the names.
  std::unordered_set<std::string> members;
  Stmt q("SELECT member_key FROM directory_ou_members WHERE ou_key = ?1 AND is_group = ?2");
  q.Bind(1, ouKey).Bind(2, static_cast<int64_t>(isGroup ? 1 : 0));
  while (q.Step()) members.insert(q.Text(0));
  if (!q.ok()) return -1;
  std::string needle = search && *search ? Fold(search) : "";
  int matched = 0, pushed = 0;
  for (int i = 0; i < in->nItem; ++i) {
    const char* name = KLIBCSzListGet(in, i);
    if (!name) continue;
    std::string key = Fold(name);
    if (!members.count(key)) continue;
    if (!needle.empty() && key.find(needle) == std::string::npos) continue;
    int at = matched++;
    if (at < offset || (limit >= 0 && at >= offset + limit)) continue;
    if (KLIBCSzListPush(out, name) < 0) return -1;
    ++pushed;
  }
  return pushed;
}

int TANEWinsJoinSet(int joined, const char* workgroup) {
  TANE_FAULT_POINT("TANEWinsJoinSet");
  tane::store::Txn txn;
  if (!txn.ok()) return -1;
  if (SetValue("domain_joined", joined ? "1" : "0") < 0) return -1;
  if (workgroup && SetValue("workgroup", workgroup) < 0) return -1;
  return txn.Commit() ? 0 : -1;
}

int TANEWinsDbBuildingSet(int building) {
  TANE_FAULT_POINT("TANEWinsDbBuildingSet");
  return SetValue("domain_db_building", building ? "1" : "0");
}

int TANEWinTrustDomainSet(int enabled) {
  TANE_FAULT_POINT("TANEWinTrustDomainSet");
  return SetValue("domain_trust", enabled ? "1" : "0");
}

int TANELDAPBindSet(int bound) {
  TANE_FAULT_POINT("TANELDAPBindSet");
  return SetValue("ldap_bound", bound ? "1" : "0");
}

int TANEWinsOUMemberAdd(const char* ou, const char* account, int isGroup) {
  TANE_FAULT_POINT("TANEWinsOUMemberAdd");
  if (!ou || !*ou || !account || !*account) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  Stmt q(
      "INSERT OR IGNORE INTO directory_ou_members(ou_key, member_key, is_group) VALUES(?1, ?2, "
      "?3)");
  q.Bind(1, Fold(ou)).Bind(2, Fold(account)).Bind(3, static_cast<int64_t>(isGroup ? 1 : 0));
  return q.Run() ? 0 : -1;
}
