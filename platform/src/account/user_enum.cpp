// Paged enumeration of users and groups from the store. The stored key of an account is its
// case-folded, normalised name, so the caseless substring test and the stable order both
// work on the key inside SQLite: no row needs to be folded while enumerating.
#include <string>

#include "base/store.h"
#include "tane/base/error.h"
#include "tane/base/list.h"
#include "tane/base/testing.h"
#include "tane/account/user_enum.h"
#include "account/ou_table.h"

namespace {

using tane::store::Stmt;

std::string Fold(const char* text) {
  return text && *text ? tane::CaseFold(tane::Normalize(text)) : "";
}

// The WHERE clause shared by the count and the page; binds ?1 source, ?2 search, ?3 the
// domain argument (ou key, domain prefix or suffix).
struct Selection {
  std::string where;
  std::string domainArg;
};

// table: "users" or "groups" (fixed names, never input).
bool Select(const char* table, int source, const char* domain, bool isGroup, Selection* sel) {
  sel->where = " WHERE source = ?1 AND (?2 = '' OR instr(key, ?2) > 0)";
  if (std::string(table) == "users") sel->where += " AND internal = 0";
  std::string d = Fold(domain);
  if (d.empty()) return true;
  if (source == TANE_SRC_DOMAIN) {
    int ou = tane::user_enum::OuExists(d);
    if (ou < 0) return false;
    if (ou == 1) {
      sel->where += isGroup ? " AND key IN (SELECT member_key FROM directory_ou_members"
                              " WHERE ou_key = ?3 AND is_group = 1)"
                            : " AND key IN (SELECT member_key FROM directory_ou_members"
                              " WHERE ou_key = ?3 AND is_group = 0)";
      sel->domainArg = d;
    } else {
      sel->where += " AND substr(key, 1, length(?3)) = ?3";
      sel->domainArg = d + "\\";
    }
  } else if (source == TANE_SRC_DIRECTORY) {
    sel->where += " AND length(key) > length(?3) AND substr(key, -length(?3)) = ?3";
    sel->domainArg = "@" + d;
  }
  return true;
}

int EnumFail() {
  KLIBCErrSet(TANE_ERR_USER_ENUM);
  return -1;
}

template <typename Rec, typename Cb>
int Run(const char* table, const char* columns, const std::string& where, int64_t source,
        const std::string& search, const std::string& domainArg, int offset, int limit, Cb cb,
        void* arg, void (*fill)(const Stmt&, Rec*)) {
  std::string count = std::string("SELECT COUNT(*) FROM ") + table + where;
  Stmt c(count.c_str());
  c.Bind(1, source).Bind(2, search);
  if (!domainArg.empty()) c.Bind(3, domainArg);
  if (!c.Step()) return EnumFail();
  int64_t total = c.Int(0);
  if (limit == 0) return static_cast<int>(total);
  std::string page = std::string("SELECT ") + columns + " FROM " + table + where +
                     " ORDER BY key, name LIMIT ?4 OFFSET ?5";
  Stmt q(page.c_str());
  q.Bind(1, source).Bind(2, search);
  if (!domainArg.empty()) q.Bind(3, domainArg);
  q.Bind(4, static_cast<int64_t>(limit < 0 ? -1 : limit))
      .Bind(5, static_cast<int64_t>(offset < 0 ? 0 : offset));
  Rec rec;
  while (q.Step()) {
    fill(q, &rec);
    if (cb(&rec, arg) < 0) return -1;  // the callback set the error state
  }
  if (!q.ok()) return EnumFail();
  return static_cast<int>(total);
}

void FillUser(const Stmt& q, TANEUSERREC* u) {
  u->name = q.Text(0);
  u->uid = static_cast<unsigned int>(q.Int(1));
  u->source = static_cast<int>(q.Int(2));
  u->realName = q.Text(3);
  u->internal = q.Int(4) != 0;
}

void FillGroup(const Stmt& q, TANEGROUPREC* g) {
  g->name = q.Text(0);
  g->gid = static_cast<unsigned int>(q.Int(1));
  g->source = static_cast<int>(q.Int(2));
  g->realName = q.Text(3);
}

const char kUserCols[] = "name, uid, source, real_name, internal";
const char kGroupCols[] = "name, gid, source, real_name";

}  // namespace

int KLIBUserInfoEnumBySubstr(int source, const char* domain, int offset, int limit,
                             const char* search, int flags, KLIBUSERENUMCB callback, void* arg) {
  TANE_FAULT_POINT("KLIBUserInfoEnumBySubstr");
  if (!callback) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  Selection sel;
  if (!Select("users", source, domain, false, &sel)) return EnumFail();
  return Run<TANEUSERREC>("users", kUserCols, sel.where, source, Fold(search), sel.domainArg,
                          offset, limit, callback, arg, FillUser);
}

int KLIBGroupInfoEnumBySubstr(int source, const char* domain, int offset, int limit,
                              const char* search, int flags, KLIBGROUPENUMCB callback, void* arg) {
  TANE_FAULT_POINT("KLIBGroupInfoEnumBySubstr");
  if (!callback) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  Selection sel;
  if (!Select("groups", source, domain, true, &sel)) return EnumFail();
  return Run<TANEGROUPREC>("groups", kGroupCols, sel.where, source, Fold(search), sel.domainArg,
                           offset, limit, callback, arg, FillGroup);
}

int KLIBUserInfoEnumInternalUsers(int offset, int limit, const char* search, int source, int flags,
                                  KLIBUSERENUMCB callback, void* arg) {
  TANE_FAULT_POINT("KLIBUserInfoEnumInternalUsers");
  if (!callback) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  // ?1 = 0 selects every source.
  std::string where =
      " WHERE internal = 1 AND (?1 = 0 OR source = ?1) AND (?2 = '' OR instr(key, ?2) > 0)";
  return Run<TANEUSERREC>("users", kUserCols, where, source, Fold(search), "", offset, limit,
                          callback, arg, FillUser);
}
