// What every permission method shares: the type tables, the splitting of a share's
// permission lists, name matching, the rights a user gets through groups, and PermIndex.
#include <strings.h>

#include <cstring>
#include <string>

#include "permission/perm_index.h"
#include "permission/permission_handler.h"
#include "permission/user_group_type.h"
#include "tane/share/acl.h"
#include "tane/base/error.h"
#include "tane/base/list.h"

using tane::ListOwner;
using tane::module::IsGroupType;
using tane::module::kAnonymousLabel;
using tane::module::kDomainGroup;
using tane::module::kDomainUser;
using tane::module::kLdapGroup;
using tane::module::kLdapUser;
using tane::module::kLocalGroup;
using tane::module::kLocalUser;
using tane::module::kSystemUser;

namespace {

// Internal and external shares, encrypted or not (0x307).
const int kMaskDefault = TANE_SHARE_TYPE_INTERNAL | TANE_SHARE_TYPE_USB | TANE_SHARE_TYPE_SATA |
                         TANE_SHARE_TYPE_ENC | TANE_SHARE_TYPE_DEC;

}  // namespace

// A name not in the table, the empty one included, gives kLocalUser; no error is reported.
void SharePermission::FillUsrGrpType(const std::string& type, int* out) {
  static const struct {
    const char* name;
    int value;
  } kTypes[] = {{"local_group", kLocalGroup},   {"domain_user", kDomainUser},
                {"domain_group", kDomainGroup}, {"ldap_user", kLdapUser},
                {"ldap_group", kLdapGroup},     {"system", kSystemUser}};
  *out = kLocalUser;
  for (const auto& t : kTypes) {
    if (type == t.name) *out = t.value;
  }
}

// An unknown or empty name falls back to the default mask, which leaves out the cold and cluster
// types that "all" adds.
int SharePermission::GetShareType(const std::string& type) {
  static const struct {
    const char* name;
    int mask;
  } kTypes[] = {{"all", kMaskDefault | TANE_SHARE_TYPE_COLD | TANE_SHARE_TYPE_CLUSTER},
                {"def", kMaskDefault},
                {"local", TANE_SHARE_TYPE_INTERNAL},
                {"usb", TANE_SHARE_TYPE_USB},
                {"sata", TANE_SHARE_TYPE_SATA},
                {"gluster", TANE_SHARE_TYPE_COLD},
                {"cold_storage", TANE_SHARE_TYPE_COLD},
                {"enc", TANE_SHARE_TYPE_ENC},
                {"dec", TANE_SHARE_TYPE_DEC},
                {"cluster", TANE_SHARE_TYPE_CLUSTER_BIT}};
  for (const auto& t : kTypes) {
    if (type == t.name) return t.mask;
  }
  return kMaskDefault;
}

// The masks of an array are joined, so ["usb", "sata"] selects both. An unknown or non-string
// element brings in the whole default mask, while an empty array, or a value that is neither
// string nor array, gives 0.
int SharePermission::GetJoinShareType(const Json::Value& type) {
  if (type.isString()) return GetShareType(type.asString());
  int mask = 0;
  if (type.isArray()) {
    for (const Json::Value& t : type) mask |= GetShareType(t.isString() ? t.asString() : "");
  }
  return mask;
}

bool SharePermission::SepRight2List(char* text, PKLIBSZLIST* list) {
  if (!text || !list || !*list) return false;
  // An empty text is a valid list without entries: the list is left as it was and the call
  // succeeds.
  if (!*text) return true;
  if (KLIBCStrSep(text, ",", list) < 0) {
    MLOG_PLAT("%s:%d KLIBCStrSep %s failed[0x%04X %s:%d]", text);
    return false;
  }
  return true;
}

bool SharePermission::EnumShareUsrGrp(PTANESHARE share, PKLIBSZLIST* ro, PKLIBSZLIST* rw,
                                      PKLIBSZLIST* na) {
  if (!share) return false;
  // Copies, because SepRight2List takes writable text and the record must stay intact. Each text
  // pairs with the list at the same index, so both arrays must keep the same order.
  std::string texts[] = {share->szROList, share->szRWList, share->szNAList};
  PKLIBSZLIST* lists[] = {ro, rw, na};
  for (int i = 0; i < 3; ++i) {
    if (!SepRight2List(&texts[i][0], lists[i])) {
      MLOG_PLAT("%s:%d failed to seperate string into list[0x%04X %s:%d]");
      return false;
    }
  }
  return true;
}

bool SharePermission::isUncodeMatch(const char* a, const char* b) {
  return a && b && KLIBCUnicodeUTF8StrCaseCmp(a, b) == 0;
}

// For a group type only "@" entries count, compared without the "@". For a user type the entry is
// compared whole, so the user "staff" does not match "@staff".
bool SharePermission::isInPermissionList(int type, const char* name, PKLIBSZLIST list) {
  if (!name || !list || list->nItem == 0) return false;
  for (int i = 0; i < list->nItem; ++i) {
    const char* entry = KLIBCSzListGet(list, i);
    if (!entry) continue;
    if (IsGroupType(type)) {
      if (entry[0] != '@') continue;
      ++entry;
    }
    // The anonymous user is shown under its label but stored as "ftp", so the label has to match
    // that entry.
    if (type == kSystemUser && strcasecmp(name, kAnonymousLabel) == 0 &&
        strcasecmp(entry, "ftp") == 0) {
      return true;
    }
    if (isUncodeMatch(name, entry)) return true;
  }
  return false;
}

bool SharePermission::IsGrpListInHash(PKLIBSZLIST list, PKLIBSZHASH hash) {
  if (!list || !hash) return false;
  for (int i = 0; i < list->nItem; ++i) {
    const char* entry = KLIBCSzListGet(list, i);
    if (!entry || entry[0] != '@') continue;
    char upper[385];
    if (KLIBCUnicodeUTF8StrUpper(entry + 1, upper, sizeof(upper)) < 0) {
      MLOG_PLAT("%s:%d KLIBCUnicodeUTF8StrUpper [%s] failed. [0x%04X %s:%d]", entry + 1);
      return false;
    }
    // The keys must be upper case already, as FillJsonListtoHash stores them; "@Staff" is looked
    // up as "STAFF".
    if (KLIBCSzHashGetValue(hash, upper)) return true;
  }
  return false;
}

// The first match wins, in the order deny, custom, read-write, read-only: a user with one group in
// na and another in rw gets "na".
void SharePermission::FillInheritByList(PKLIBSZLIST custom, PKLIBSZLIST na, PKLIBSZLIST rw,
                                        PKLIBSZLIST ro, PKLIBSZHASH groups, Json::Value& item) {
  if (IsGrpListInHash(na, groups)) {
    item["inherit"] = "na";
  } else if (IsGrpListInHash(custom, groups)) {
    item["inherit"] = "cu";
  } else if (IsGrpListInHash(rw, groups)) {
    item["inherit"] = "rw";
  } else if (IsGrpListInHash(ro, groups)) {
    item["inherit"] = "ro";
  } else {
    item["inherit"] = "-";
  }
}

void SharePermission::FillInheritByAcl(PKLIBSZHASH groups, PTANESHARE share, Json::Value& item,
                                       const char* name) {
  // Set first, so that a failure below or a right outside the four cases leaves "-".
  item["inherit"] = "-";
  ListOwner keys(KLIBCSzListAlloc(1024));
  if (!keys) {
    MLOG_PLAT("%s:%d failed to allocate list[0x%04X %s:%d]");
    return;
  }
  if (KLIBCSzHashEnumKey(groups, keys.addr()) < 0) {
    MLOG_PLAT("%s:%d failed to enum key from hash[0x%04X %s:%d]");
    return;
  }
  switch (TANEShareGetGroupsAclEx(share, keys.get(), name)) {
    case TANE_ACL_RIGHT_RO:
      item["inherit"] = "ro";
      break;
    case TANE_ACL_RIGHT_RW:
      item["inherit"] = "rw";
      break;
    case TANE_ACL_RIGHT_NA:
      item["inherit"] = "na";
      break;
    case TANE_ACL_RIGHT_CUSTOM:
      item["inherit"] = "cu";
      break;
    default:
      break;
  }
}

namespace tane::module {

// A null list gives an empty index. From "bob,@Staff" a user index holds the folded forms of "bob"
// and "@Staff", a group index only that of "Staff".
PermIndex::PermIndex(PKLIBSZLIST list, bool groupType) {
  for (int i = 0; list && i < list->nItem; ++i) {
    const char* entry = KLIBCSzListGet(list, i);
    if (!entry) continue;
    // Filled whatever groupType is, since a user's index is also asked for the user's groups by
    // AnyGroupIn.
    if (entry[0] == '@') {
      char upper[385];
      if (KLIBCUnicodeUTF8StrUpper(entry + 1, upper, sizeof(upper)) >= 0)
        upperGroups_.insert(upper);
    }
    if (groupType && entry[0] != '@') continue;
    const char* compared = groupType ? entry + 1 : entry;
    if (strcasecmp(compared, "ftp") == 0) hasFtp_ = true;
    folded_.insert(tane::CaseFold(compared));
  }
}

bool PermIndex::Has(int type, const char* name) const {
  return name && Has(type, name, tane::CaseFold(name));
}

// folded must be the folded form of this same name; the name itself is still needed to recognise
// the anonymous label.
bool PermIndex::Has(int type, const char* name, const std::string& folded) const {
  if (!name) return false;
  if (type == kSystemUser && hasFtp_ && strcasecmp(name, kAnonymousLabel) == 0) return true;
  return folded_.count(folded) > 0;
}

bool PermIndex::AnyGroupIn(PKLIBSZHASH groups) const {
  if (!groups || upperGroups_.empty()) return false;
  // Walks the groups and looks each one up in the list's set, so the cost follows the number of
  // groups, not the list's length.
  for (const auto& kv : groups->map) {
    if (upperGroups_.count(kv.first)) return true;
  }
  return false;
}

const char* InheritByIndex(const PermIndex& custom, const PermIndex& na, const PermIndex& rw,
                           const PermIndex& ro, PKLIBSZHASH groups) {
  if (na.AnyGroupIn(groups)) return "na";
  if (custom.AnyGroupIn(groups)) return "cu";
  if (rw.AnyGroupIn(groups)) return "rw";
  if (ro.AnyGroupIn(groups)) return "ro";
  return "-";
}

}  // namespace tane::module
