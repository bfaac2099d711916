// The numbers the permission methods work with: the user/group type of "user_group_type"
// (FillUsrGrpType; 1 when the text names no other) and the "permission_type" filter of
// `list`, whose bits are the rights of the folder's lists.
#pragma once

namespace tane::module {

enum UserGroupType : int {
  kLocalUser = 1,
  kLocalGroup = 2,
  kDomainUser = 3,
  kDomainGroup = 4,
  kLdapUser = 5,
  kLdapGroup = 6,
  kSystemUser = 7,  // the internal users, with the anonymous FTP user first
};

// The name the anonymous FTP user is listed and searched under.
inline constexpr char kAnonymousLabel[] = "Anonymous FTP/Quillo/WebDAV";

inline bool IsGroupType(int type) {
  return type == kLocalGroup || type == kDomainGroup || type == kLdapGroup;
}
inline bool IsDomainType(int type) { return type == kDomainUser || type == kDomainGroup; }
inline bool IsLdapType(int type) { return type == kLdapUser || type == kLdapGroup; }

// "permission_type" of `list`: all accounts, or the names of some of the folder's lists.
enum PermissionFilter : int {
  kFilterAll = 0,
  kFilterDeny = 1,
  kFilterWritable = 2,
  kFilterReadOnly = 4,
  kFilterCustom = 8,
  kFilterAny = 15,  // the union of the four lists
};

}  // namespace tane::module
