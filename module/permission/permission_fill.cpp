// list: the items of a page. With filter "all" the names come from the account
// enumeration; with the other filters they come from the folder's lists themselves. Each
// list is indexed once (PermIndex), so every name costs a few lookups whatever the lists'
// lengths.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_set>

#include "permission/perm_index.h"
#include "permission/permission_handler.h"
#include "permission/user_group_type.h"
#include "tane/domain.h"
#include "tane/error.h"
#include "tane/user_enum.h"

using tane::HashOwner;
using tane::ListOwner;
using tane::module::InheritByIndex;
using tane::module::IsGroupType;
using tane::module::PermIndex;

namespace {

const char kAnonymousLabel[] = "Anonymous FTP/Quillo/WebDAV";

bool IsAdmin(int type, const char* name) {
  return IsGroupType(type) ? TANEGroupIsAdminGroup(name) == 1
                           : KLIBGroupIsAdminGroupMem(name, 0) == 1;
}

void StartItem(Json::Value& item, int type, const char* name) {
  item["name"] = name;
  item["is_readonly"] = false;
  item["is_writable"] = false;
  item["is_deny"] = false;
  item["is_custom"] = false;
  item["is_admin"] = IsAdmin(type, name);
}

// While alive, the administrators check of every name answers from one read of the
// administrators' members instead of a query per name. Without it (the read failed) each
// check queries as before.
class AdminScope {
 public:
  explicit AdminScope(int type) : open_(!IsGroupType(type) && KLIBGroupAdminMemCacheBegin() == 0) {}
  ~AdminScope() {
    if (open_) KLIBGroupAdminMemCacheEnd();
  }
  AdminScope(const AdminScope&) = delete;
  AdminScope& operator=(const AdminScope&) = delete;

 private:
  bool open_;
};

// The four lists with their indexes, for one request.
struct Indexed {
  Indexed(PKLIBSZLIST naList, PKLIBSZLIST roList, PKLIBSZLIST rwList, PKLIBSZLIST cuList,
          bool group)
      : na(naList, group), ro(roList, group), rw(rwList, group), custom(cuList, group) {}
  PermIndex na, ro, rw, custom;
};

}  // namespace

bool SharePermission::FillUsrGrpPermission(PKLIBSZLIST na, PKLIBSZLIST ro, PKLIBSZLIST rw,
                                           PKLIBSZLIST custom, PKLIBSZLIST names, PTANESHARE share,
                                           Json::Value& work, bool aclMode) {
  if (!na || !ro || !names || !rw || !custom) return false;
  if (names->nItem == 0) return true;
  int type = work["user_group_type"].asInt();
  bool withInherit = work["with_inherit"].asBool();
  Indexed idx(na, ro, rw, custom, IsGroupType(type));
  AdminScope admins(type);
  Json::Value item(Json::objectValue);
  for (int i = 0; i < names->nItem; ++i) {
    const char* name = KLIBCSzListGet(names, i);
    if (!name) continue;
    StartItem(item, type, name);
    const std::string folded = tane::CaseFold(name);
    if (idx.ro.Has(type, name, folded)) {
      item["is_readonly"] = true;
    } else if (idx.rw.Has(type, name, folded)) {
      item["is_writable"] = true;
    } else if (idx.na.Has(type, name, folded)) {
      item["is_deny"] = true;
    } else if (idx.custom.Has(type, name, folded)) {
      item["is_custom"] = true;
    }
    if (withInherit) {
      item["inherit"] = "-";
      if (type == 1 || type == 3 || type == 5) {
        HashOwner groups(KLIBGroupInfoHashGet(name, 1, 1));
        if (!groups) {
          MLOG_ERR("%s:%d Failed to get user gid list.");
          continue;
        }
        if (aclMode) {
          FillInheritByAcl(groups.get(), share, item, share->szName.c_str());
        } else {
          item["inherit"] = InheritByIndex(idx.custom, idx.na, idx.rw, idx.ro, groups.get());
        }
      }
    }
    work["items"].append(item);
  }
  return true;
}

bool SharePermission::FillUsrGrpPermission(PKLIBSZLIST na, PKLIBSZLIST ro, PKLIBSZLIST rw,
                                           PKLIBSZLIST custom, PTANESHARE share, Json::Value& work,
                                           bool aclMode) {
  if (!na || !ro || !rw || !custom || !share) return false;
  int type = work["user_group_type"].asInt();
  int filter = work["permission_type"].asInt();
  int offset = work["offset"].asInt(), limit = work["limit"].asInt();
  bool withInherit = work["with_inherit"].asBool();
  std::string search = work["substr"].asString(), domain = work["domain"].asString();
  char upperSearch[493];
  if (KLIBCUnicodeUTF8StrUpper(search.c_str(), upperSearch, sizeof(upperSearch)) < 0) {
    MLOG_PLAT("%s:%d failed to convert search pattern [0x%04X %s:%d]");
    return false;
  }
  // Expected name form: 0 local, 1 domain ("\"), 2 directory ("@").
  int form = (type == 3 || type == 4) ? 1 : (type == 5 || type == 6) ? 2 : 0;
  bool trust = false, narrowByOu = false, resolve = false;
  std::string prefix;  // a domain name the names must begin with, followed by "\"
  if (form == 1) {
    trust = TANEWinIsEnableTrustDomain() != 0;
    if (trust) {
      resolve = true;
      if (!domain.empty()) prefix = domain;
    } else {
      char workgroup[128];
      if (TANEWorkgroupGet(workgroup, sizeof(workgroup)) != 0) return false;
      if (domain.empty()) {
        prefix = workgroup;
        resolve = true;
      } else {
        narrowByOu = true;
      }
    }
  }
  ListOwner internal;
  std::unordered_set<std::string> internalNames;
  if (type == 7) {
    internal.reset(KLIBCSzListAlloc(1024));
    if (!internal || EnumInternalUsr(0, -1, search.c_str(), internal.addr()) < 0) return false;
    internalNames.insert(internal->items.begin(), internal->items.end());
  }
  PKLIBSZLIST source = nullptr;
  ListOwner merged;
  switch (filter) {
    case 1:
      source = na;
      break;
    case 2:
      source = rw;
      break;
    case 4:
      source = ro;
      break;
    case 8:
      source = custom;
      break;
    case 15: {
      // The union of the four lists in this order, each name once (exact match).
      merged.reset(KLIBCSzListAlloc(1024));
      bool ok = static_cast<bool>(merged);
      for (PKLIBSZLIST l : {na, rw, ro, custom}) {
        ok = ok && KLIBCSzListOr(merged.addr(), l, 0) >= 0;
      }
      if (!ok) {
        MLOG_PLAT("%s:%d failed to merge permission lists [0x%04X %s:%d]");
        return false;
      }
      source = merged.get();
      break;
    }
    default:
      MLOG_ERR("%s:%d invalid permission type 0x%04x", filter);
      return false;
  }
  ListOwner result(KLIBCSzListAlloc(1024));
  if (!result) {
    MLOG_PLAT("%s:%d failed to alloc name list [0x%04X %s:%d]");
    return false;
  }
  bool group = IsGroupType(type);
  for (int i = 0; i < source->nItem; ++i) {
    const char* entry = KLIBCSzListGet(source, i);
    if (!entry) continue;
    if (group) {
      if (entry[0] != '@') continue;
      ++entry;
    } else if (entry[0] == '@') {
      continue;
    }
    int entryForm = strchr(entry, '\\') ? 1 : strchr(entry, '@') ? 2 : 0;
    if (entryForm != form) continue;
    if (form == 1 && !prefix.empty() &&
        (strncasecmp(entry, prefix.c_str(), prefix.size()) != 0 || entry[prefix.size()] != '\\')) {
      continue;
    }
    if (type == 7 && !internalNames.count(entry)) continue;
    if (!search.empty()) {
      if (strcasecmp(entry, "ftp") == 0) {
        if (tane::Upper(kAnonymousLabel).find(upperSearch) == std::string::npos) continue;
      } else {
        char upper[493];
        if (KLIBCUnicodeUTF8StrUpper(entry, upper, sizeof(upper)) < 0) continue;
        if (!strstr(upper, upperSearch)) continue;
      }
    }
    char name[493];
    if (form == 1 && resolve) {
      int r = group ? KLIBGroupRealNameGet(entry, name, sizeof(name))
                    : KLIBUserRealNameGet(entry, name, sizeof(name));
      if (r < 0) {
        MLOG_PLAT("%s:%d failed to get real name for %s [0x%04X %s:%d]", entry);
        continue;
      }
    } else {
      snprintf(name, sizeof(name), "%s", entry);
    }
    // Pushed and reversed below: the order of inserting each name at the front, in
    // linear time.
    if (KLIBCSzListPush(result.addr(), name) < 0) return false;
  }
  std::reverse(result->items.begin(), result->items.end());
  if (narrowByOu) {
    ListOwner narrowed(KLIBCSzListAlloc(1024));
    if (!narrowed) {
      MLOG_PLAT("%s:%d failed to alloc temp list [0x%04X %s:%d]");
      return false;
    }
    if (TANEWinsDNUGPagingEnumInclude(narrowed.addr(), result.get(), group ? 1 : 0, 0, -1, nullptr,
                                      domain.c_str(), 0, 1) < 0) {
      MLOG_PLAT("%s:%d failed to filter domain user/group by OU [0x%04X %s:%d]");
      return false;
    }
    result = std::move(narrowed);
  }
  Indexed idx(na, ro, rw, custom, group);
  AdminScope admins(type);
  Json::Value item(Json::objectValue);
  int counted = 0, left = 0;
  for (int i = 0; i < result->nItem; ++i) {
    const char* name = KLIBCSzListGet(result.get(), i);
    if (!name || i < offset) continue;
    if (limit != -1 && counted >= limit) continue;  // past the page: only counted in total
    ++counted;
    item = Json::Value(Json::objectValue);
    StartItem(item, type, name);
    switch (filter) {
      case 1:
        item["is_deny"] = true;
        break;
      case 2:
        item["is_writable"] = true;
        break;
      case 4:
        item["is_readonly"] = true;
        break;
      case 8:
        item["is_custom"] = true;
        break;
      default: {
        const std::string folded = tane::CaseFold(name);
        if (idx.na.Has(type, name, folded)) {
          item["is_deny"] = true;
        } else if (idx.custom.Has(type, name, folded)) {
          item["is_custom"] = true;
        } else if (idx.rw.Has(type, name, folded)) {
          item["is_writable"] = true;
        } else if (idx.ro.Has(type, name, folded)) {
          item["is_readonly"] = true;
        }
        break;
      }
    }
    if (withInherit && !group) {
      HashOwner groups(KLIBGroupInfoHashGet(name, 1, 1));
      if (!groups) {
        MLOG_PLAT("%s:%d failed to get user gid list [0x%04X %s:%d]");
        ++left;
        continue;
      }
      item["inherit"] = "-";
      if (aclMode) {
        FillInheritByAcl(groups.get(), share, item, share->szName.c_str());
      } else {
        item["inherit"] = InheritByIndex(idx.custom, idx.na, idx.rw, idx.ro, groups.get());
      }
    }
    work["items"].append(item);
  }
  work["total"] = result->nItem - left;
  return true;
}
