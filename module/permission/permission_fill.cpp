// list: the items of a page. With filter "all" the names come from the account
// enumeration; with the other filters they come from the folder's lists themselves. Each
// list is indexed once (PermIndex), so every name costs a few lookups whatever the lists'
// lengths.
#include <strings.h>

#include <algorithm>
#include <initializer_list>
#include <cstring>
#include <string>
#include <unordered_set>

#include "permission/perm_index.h"
#include "permission/permission_handler.h"
#include "permission/user_group_type.h"
#include "tane/account/domain.h"
#include "tane/base/error.h"
#include "tane/account/user_enum.h"

using tane::HashOwner;
using tane::ListOwner;
using tane::module::InheritByIndex;
using tane::module::IsDomainType;
using tane::module::IsGroupType;
using tane::module::IsLdapType;
using tane::module::kAnonymousLabel;
using tane::module::kDomainUser;
using tane::module::kFilterAll;
using tane::module::kFilterAny;
using tane::module::kFilterCustom;
using tane::module::kFilterDeny;
using tane::module::kFilterReadOnly;
using tane::module::kFilterWritable;
using tane::module::kLdapUser;
using tane::module::kLocalUser;
using tane::module::kSystemUser;
using tane::module::PermIndex;

namespace {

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
  // inherit of a user whose groups are groups, from the lists.
  const char* Inherit(PKLIBSZHASH groups) const {
    return InheritByIndex(custom, na, rw, ro, groups);
  }
  PermIndex na, ro, rw, custom;
};

// A list and the item flag it sets.
struct ListFlag {
  const PermIndex& index;
  const char* flag;
};

// Sets the flag of the first list, in the order given, that names name: the methods rank
// the lists differently.
void MarkFirstList(std::initializer_list<ListFlag> order, int type, const char* name,
                   Json::Value& item) {
  const std::string folded = tane::CaseFold(name);
  for (const ListFlag& l : order) {
    if (l.index.Has(type, name, folded)) {
      item[l.flag] = true;
      return;
    }
  }
}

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
    MarkFirstList({{idx.ro, "is_readonly"},
                   {idx.rw, "is_writable"},
                   {idx.na, "is_deny"},
                   {idx.custom, "is_custom"}},
                  type, name, item);
    if (withInherit) {
      item["inherit"] = "-";
      if (type == kLocalUser || type == kDomainUser || type == kLdapUser) {
        HashOwner groups(KLIBGroupInfoHashGet(name, 1, 1));
        if (!groups) {
          MLOG_ERR("%s:%d Failed to get user gid list.");
          continue;
        }
        if (aclMode)
          FillInheritByAcl(groups.get(), share, item, share->szName.c_str());
        else
          item["inherit"] = idx.Inherit(groups.get());
      }
    }
    work["items"].append(item);
  }
  return true;
}

// The filters other than "all": the names come from the folder's lists themselves, are
// narrowed to the type, the domain and the search, and one page of them becomes items. The
// steps run in the order of FillUsrGrpPermission below.
class SharePermission::ListFilter {
 public:
  ListFilter(PKLIBSZLIST na, PKLIBSZLIST ro, PKLIBSZLIST rw, PKLIBSZLIST custom, PTANESHARE share,
             bool aclMode)
      : na_(na), ro_(ro), rw_(rw), custom_(custom), share_(share), aclMode_(aclMode) {}

  // The query of the working object, the upper-case search and the name form of the type;
  // false when the search cannot be converted or the workgroup cannot be read.
  bool ReadQuery(const Json::Value& work);
  // For the system type, the internal users matching the search (only they are listed).
  bool ReadInternalNames();
  // The list the filter names (the union of the four for "any"); null when it cannot be made.
  PKLIBSZLIST Source();
  // The entries of source that are of the type's kind and form, the domain and the search,
  // into names in the order of inserting each at the front.
  bool CollectNames(PKLIBSZLIST source, ListOwner& names);
  // Without a trusted domain, a domain given narrows the names to that organisational unit.
  bool NarrowByOu(ListOwner& names);
  // The page of names as items of work; "total" counts every name that has an item.
  void FillItems(PKLIBSZLIST names, Json::Value& work);

 private:
  // Whether entry passes the search (the anonymous FTP user by its label).
  bool MatchesSearch(const char* entry) const;

  PKLIBSZLIST na_, ro_, rw_, custom_;
  PTANESHARE share_;
  bool aclMode_;
  int type_ = kLocalUser;
  int filter_ = kFilterAll;
  int offset_ = 0, limit_ = -1;
  bool withInherit_ = false;
  bool group_ = false;
  std::string search_, domain_;
  char upperSearch_[493] = {0};
  // Expected name form: 0 local, 1 domain ("\"), 2 directory ("@").
  int form_ = 0;
  bool narrowByOu_ = false, resolve_ = false;
  std::string prefix_;  // a domain name the names must begin with, followed by "\"
  ListOwner merged_;
  std::unordered_set<std::string> internalNames_;
};

bool SharePermission::ListFilter::ReadQuery(const Json::Value& work) {
  type_ = work["user_group_type"].asInt();
  filter_ = work["permission_type"].asInt();
  offset_ = work["offset"].asInt(), limit_ = work["limit"].asInt();
  withInherit_ = work["with_inherit"].asBool();
  group_ = IsGroupType(type_);
  search_ = work["substr"].asString(), domain_ = work["domain"].asString();
  if (KLIBCUnicodeUTF8StrUpper(search_.c_str(), upperSearch_, sizeof(upperSearch_)) < 0) {
    MLOG_PLAT("%s:%d failed to convert search pattern [0x%04X %s:%d]");
    return false;
  }
  form_ = IsDomainType(type_) ? 1 : IsLdapType(type_) ? 2 : 0;
  if (form_ != 1) return true;
  if (TANEWinIsEnableTrustDomain() != 0) {
    resolve_ = true;
    if (!domain_.empty()) prefix_ = domain_;
    return true;
  }
  char workgroup[128];
  if (TANEWorkgroupGet(workgroup, sizeof(workgroup)) != 0) return false;
  if (domain_.empty()) {
    prefix_ = workgroup;
    resolve_ = true;
  } else {
    narrowByOu_ = true;
  }
  return true;
}

bool SharePermission::ListFilter::ReadInternalNames() {
  if (type_ != kSystemUser) return true;
  ListOwner internal(KLIBCSzListAlloc(1024));
  if (!internal || EnumInternalUsr(0, -1, search_.c_str(), internal.addr()) < 0) return false;
  internalNames_.insert(internal->items.begin(), internal->items.end());
  return true;
}

PKLIBSZLIST SharePermission::ListFilter::Source() {
  switch (filter_) {
    case kFilterDeny:
      return na_;
    case kFilterWritable:
      return rw_;
    case kFilterReadOnly:
      return ro_;
    case kFilterCustom:
      return custom_;
    case kFilterAny: {
      // The union of the four lists in this order, each name once (exact match).
      merged_.reset(KLIBCSzListAlloc(1024));
      bool ok = static_cast<bool>(merged_);
      for (PKLIBSZLIST l : {na_, rw_, ro_, custom_}) {
        ok = ok && KLIBCSzListOr(merged_.addr(), l, 0) >= 0;
      }
      if (!ok) {
        MLOG_PLAT("%s:%d failed to merge permission lists [0x%04X %s:%d]");
        return nullptr;
      }
      return merged_.get();
    }
    default:
      MLOG_ERR("%s:%d invalid permission type 0x%04x", filter_);
      return nullptr;
  }
}

bool SharePermission::ListFilter::MatchesSearch(const char* entry) const {
  if (search_.empty()) return true;
  if (strcasecmp(entry, "ftp") == 0)
    return tane::Upper(kAnonymousLabel).find(upperSearch_) != std::string::npos;
  char upper[493];
  return KLIBCUnicodeUTF8StrUpper(entry, upper, sizeof(upper)) >= 0 && strstr(upper, upperSearch_);
}

bool SharePermission::ListFilter::CollectNames(PKLIBSZLIST source, ListOwner& names) {
  for (int i = 0; i < source->nItem; ++i) {
    const char* entry = KLIBCSzListGet(source, i);
    if (!entry) continue;
    if (group_) {
      if (entry[0] != '@') continue;
      ++entry;
    } else if (entry[0] == '@') {
      continue;
    }
    const int entryForm = strchr(entry, '\\') ? 1 : strchr(entry, '@') ? 2 : 0;
    if (entryForm != form_) continue;
    if (form_ == 1 && !prefix_.empty() &&
        (strncasecmp(entry, prefix_.c_str(), prefix_.size()) != 0 ||
         entry[prefix_.size()] != '\\')) {
      continue;
    }
    if (type_ == kSystemUser && !internalNames_.count(entry)) continue;
    if (!MatchesSearch(entry)) continue;
    char name[493];
    if (form_ == 1 && resolve_) {
      const int r = group_ ? KLIBGroupRealNameGet(entry, name, sizeof(name))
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
    if (KLIBCSzListPush(names.addr(), name) < 0) return false;
  }
  std::reverse(names->items.begin(), names->items.end());
  return true;
}

bool SharePermission::ListFilter::NarrowByOu(ListOwner& names) {
  if (!narrowByOu_) return true;
  ListOwner narrowed(KLIBCSzListAlloc(1024));
  if (!narrowed) {
    MLOG_PLAT("%s:%d failed to alloc temp list [0x%04X %s:%d]");
    return false;
  }
  if (TANEWinsDNUGPagingEnumInclude(narrowed.addr(), names.get(), group_ ? 1 : 0, 0, -1, nullptr,
                                    domain_.c_str(), 0, 1) < 0) {
    MLOG_PLAT("%s:%d failed to filter domain user/group by OU [0x%04X %s:%d]");
    return false;
  }
  names = std::move(narrowed);
  return true;
}

void SharePermission::ListFilter::FillItems(PKLIBSZLIST names, Json::Value& work) {
  Indexed idx(na_, ro_, rw_, custom_, group_);
  AdminScope admins(type_);
  Json::Value item(Json::objectValue);
  int counted = 0, left = 0;
  for (int i = 0; i < names->nItem; ++i) {
    const char* name = KLIBCSzListGet(names, i);
    if (!name || i < offset_) continue;
    if (limit_ != -1 && counted >= limit_) continue;  // past the page: only counted in total
    ++counted;
    item = Json::Value(Json::objectValue);
    StartItem(item, type_, name);
    switch (filter_) {
      case kFilterDeny:
        item["is_deny"] = true;
        break;
      case kFilterWritable:
        item["is_writable"] = true;
        break;
      case kFilterReadOnly:
        item["is_readonly"] = true;
        break;
      case kFilterCustom:
        item["is_custom"] = true;
        break;
      default:
        MarkFirstList({{idx.na, "is_deny"},
                       {idx.custom, "is_custom"},
                       {idx.rw, "is_writable"},
                       {idx.ro, "is_readonly"}},
                      type_, name, item);
        break;
    }
    if (withInherit_ && !group_) {
      HashOwner groups(KLIBGroupInfoHashGet(name, 1, 1));
      if (!groups) {
        MLOG_PLAT("%s:%d failed to get user gid list [0x%04X %s:%d]");
        ++left;
        continue;
      }
      item["inherit"] = "-";
      if (aclMode_)
        FillInheritByAcl(groups.get(), share_, item, share_->szName.c_str());
      else
        item["inherit"] = idx.Inherit(groups.get());
    }
    work["items"].append(item);
  }
  work["total"] = names->nItem - left;
}

bool SharePermission::FillUsrGrpPermission(PKLIBSZLIST na, PKLIBSZLIST ro, PKLIBSZLIST rw,
                                           PKLIBSZLIST custom, PTANESHARE share, Json::Value& work,
                                           bool aclMode) {
  if (!na || !ro || !rw || !custom || !share) return false;
  ListFilter filter(na, ro, rw, custom, share, aclMode);
  if (!filter.ReadQuery(work) || !filter.ReadInternalNames()) return false;
  PKLIBSZLIST source = filter.Source();
  if (!source) return false;
  ListOwner names(KLIBCSzListAlloc(1024));
  if (!names) {
    MLOG_PLAT("%s:%d failed to alloc name list [0x%04X %s:%d]");
    return false;
  }
  if (!filter.CollectNames(source, names) || !filter.NarrowByOu(names)) return false;
  filter.FillItems(names.get(), work);
  return true;
}
