// list: the users or groups of one kind with their permission on one shared folder, a page
// at a time. This file holds the method, its parameter check, the reading of the folder's
// lists and the enumeration of names; permission_fill.cpp turns names into items.
#include <strings.h>

#include <string>

#include "frame/params.h"
#include "permission/permission_handler.h"
#include "permission/user_group_type.h"
#include "tane/share/acl.h"
#include "tane/account/domain.h"
#include "tane/base/error.h"
#include "tane/fs/fs.h"
#include "tane/share/attr.h"
#include "tane/account/user_enum.h"

using tane::ListOwner;
using tane::ShareOwner;
using tane::module::ClampedInt;
using tane::module::IsDomainType;
using tane::module::IsGroupType;
using tane::module::IsLdapType;
using tane::module::kAnonymousLabel;
using tane::module::kCodeAclUnsupported;
using tane::module::kCodeBadParam;
using tane::module::kCodeDomainBusy;
using tane::module::kCodeLockFailed;
using tane::module::kCodeRemoteMount;
using tane::module::kFilterAll;
using tane::module::kFilterAny;
using tane::module::kFilterCustom;
using tane::module::kFilterDeny;
using tane::module::kFilterReadOnly;
using tane::module::kFilterWritable;
using tane::module::kLocalUser;
using tane::module::kSystemUser;
using tane::module::kTypeBool;
using tane::module::kTypeInt;
using tane::module::kTypeString;
using tane::module::Rules;
using tane::module::ShareReadLog;

namespace {

// Caseless (full folding) test that needle occurs in text.
bool ContainsCaseless(const char* text, const char* needle) {
  return tane::CaseFold(text).find(tane::CaseFold(needle)) != std::string::npos;
}

}  // namespace

// Answers {"items": [...], "total": n}: one page of the accounts of one type with their
// right on the folder.
void SharePermission::ListSharePermission() {
  Answer([&](Json::Value& data) {
    // Carries the checked parameters down to the helpers and brings "items" and "total" back up;
    // the response gets them only once every step has succeeded.
    Json::Value work(Json::objectValue);
    if (!CheckListShareParam(work)) return false;
    // Tested before the lock, so a request that can't be served while the domain database is being
    // built doesn't take it.
    if (IsDomainType(work["user_group_type"].asInt()) && TANEWinsIsDbBuilding() != 0)
      return Fail(kCodeDomainBusy);
    if (!ShLock()) return Fail(kCodeLockFailed);  // logged by no line of this method
    ShareOwner share;
    if (!MREAD_SHARE(work["name"].asString(), share, ShareReadLog::kPlatform)) return false;
    // Made an array up front: a page on which nobody qualifies then answers [] and not null.
    work["items"] = Json::Value(Json::arrayValue);
    if (!EnumUsrGrpPermission(work, share.get())) return false;
    data["items"].swap(work["items"]);  // moved, not copied
    data["total"] = work["total"];
    return true;
  });
}

// Normalises the request into work, so the later steps read every key without testing for absence.
// A false return has already answered the error.
bool SharePermission::CheckListShareParam(Json::Value& work) {
  if (!CheckRules(Rules()
                      .Add("name", kTypeString, true)
                      .Add("user_group_type", kTypeString, true)
                      .Add("offset", kTypeInt, false)
                      .Add("limit", kTypeInt, false)
                      .Add("substr", kTypeString, false)
                      .Add("domain", kTypeString, false)
                      .Add("with_inherit", kTypeBool, false)
                      .Add("is_unite_permission", kTypeBool, false)
                      .Add("permission_type", kTypeString, false)))
    return false;
  work["name"] = StringParam("name");
  // FillUsrGrpType returns nothing, so this start value is what remains if it writes no type.
  int type = kLocalUser;
  FillUsrGrpType(StringParam("user_group_type"), &type);
  work["user_group_type"] = type;
  // Domain accounts need a joined domain and LDAP accounts a bound directory; without one the type
  // itself counts as a bad parameter.
  if ((TANEWinsIsJoined() == 0 && IsDomainType(type)) ||
      (TANELDAPIsBinded() == 0 && IsLdapType(type))) {
    return Fail(kCodeBadParam);
  }
  const int offset = ClampedInt(Param("offset"), 0);
  // A negative offset starts at the first entry.
  work["offset"] = offset < 0 ? 0 : offset;
  const int limit = ClampedInt(Param("limit"), -1);
  // -1 is the only negative limit let through, so -5 becomes -1; 0 stays 0 and asks for no
  // entries.
  work["limit"] = limit < -1 ? -1 : limit;
  Json::Value v = Param("substr");
  work["substr"] = v.isNull() ? "" : v.asString();
  v = Param("domain");
  work["domain"] = v.isNull() ? "" : v.asString();
  v = Param("with_inherit");
  work["with_inherit"] = !v.isNull() && v.asBool();
  v = Param("is_unite_permission");
  work["is_unite_permission"] = !v.isNull() && v.asBool();
  static const struct {
    const char* name;
    int value;
  } kFilters[] = {{"all", kFilterAll},           {"deny", kFilterDeny},
                  {"writable", kFilterWritable}, {"readonly", kFilterReadOnly},
                  {"custom", kFilterCustom},     {"any", kFilterAny}};
  v = Param("permission_type");
  // An absent filter means "all". The match below is exact and case-sensitive, so "Deny" is
  // refused like any unknown word.
  const std::string filter = v.isNull() ? "all" : v.asString();
  for (const auto& f : kFilters) {
    if (filter == f.name) {
      work["permission_type"] = f.value;
      return true;
    }
  }
  return Fail(kCodeBadParam);
}

// Reads the folder's rights into lists first, then picks the names. The ACL or the plain lists
// serve as the source, and both feed the same fill step.
bool SharePermission::EnumUsrGrpPermission(Json::Value& work, PTANESHARE share) {
  if (!share) return false;
  // custom is filled only from an ACL; when the plain lists are read it stays empty.
  ListOwner na(KLIBCSzListAlloc(1024)), ro(KLIBCSzListAlloc(1024)), rw(KLIBCSzListAlloc(1024)),
      custom(KLIBCSzListAlloc(1024));
  if (!na || !ro || !rw || !custom) {
    MLOG_PLAT("%s:%d KLIBCSzListAlloc failed[0x%04X %s:%d]");
    return false;
  }
  int winShare = 0;
  KLIBShareIsWinShareGet(share, &winShare);
  bool aclMode = winShare != 0;
  // "is_unite_permission" makes an ACL folder read its plain lists too. aclMode itself stays true
  // then, so the fill step still learns what kind of folder it is.
  if (!work["is_unite_permission"].asBool() && aclMode) {
    const int fs = TANEFSIsInMountTable(share->szPath.c_str());
    // Remote mounts are refused before their ACL is read; the plain-list branch has no such limit.
    if (fs == TANE_FS_CIFS || fs == TANE_FS_NFS) return Fail(kCodeRemoteMount);
    if (TANEShareListAcl(share, ro.addr(), rw.addr(), na.addr(), custom.addr()) < 0) {
      // Called only to set the error code; logging and the false return below are shared with the
      // other failures.
      if (KLIBCErrGet() == TANE_ERR_ACL_UNSUPPORTED_HERE) Fail(kCodeAclUnsupported);
      MLOG_ERR("%s:%d failed to get share %s acl", share->szName.c_str());
      return false;
    }
  } else if (!EnumShareUsrGrp(share, ro.addr(), rw.addr(), na.addr())) {
    MLOG_ERR("%s:%d failed to get share %s permission", share->szName.c_str());
    return false;
  }
  ListOwner names(KLIBCSzListAlloc(512));
  if (!names) {
    MLOG_PLAT("%s:%d KLIBCSzListAlloc(BUFSIZ) failed[0x%04X %s:%d]");
    return false;
  }
  // With "all" the page can be cut from the account names alone and rights looked up just for
  // those. Other filters depend on the right itself, so the overload without names has to find the
  // accounts as well.
  if (work["permission_type"].asInt() == kFilterAll) {
    if (!EnumUsrGrpList(work, names.addr())) {
      MLOG_ERR("%s:%d failed to enum user, group list");
      return false;
    }
    FillUsrGrpPermission(na.get(), ro.get(), rw.get(), custom.get(), names.get(), share, work,
                         aclMode);
    return true;
  }
  if (!FillUsrGrpPermission(na.get(), ro.get(), rw.get(), custom.get(), share, work, aclMode)) {
    MLOG_PLAT("%s:%d failed to resolve user/group list [0x%04X %s:%d]");
    return false;
  }
  return true;
}

// Puts one page of names into the list and the count of the enumeration into work["total"].
bool SharePermission::EnumUsrGrpList(Json::Value& work, PKLIBSZLIST* names) {
  if (!names) return false;
  int type = work["user_group_type"].asInt();
  int offset = work["offset"].asInt(), limit = work["limit"].asInt();
  std::string search = work["substr"].asString(), domain = work["domain"].asString();
  int total = -1;
  if (type == kSystemUser) {
    total = EnumInternalUsr(offset, limit, search.c_str(), names);
  } else {
    // Any other type lists local users; local accounts are enumerated without a domain.
    const int source = IsDomainType(type) ? TANE_ACCOUNT_DOMAIN
                       : IsLdapType(type) ? TANE_ACCOUNT_DIRECTORY
                                          : TANE_ACCOUNT_LOCAL;
    const char* inDomain = source == TANE_ACCOUNT_LOCAL ? nullptr : domain.c_str();
    // The callbacks receive the address of the list handle, not the handle, because
    // KLIBCSzListPush takes it that way.
    total = IsGroupType(type) ? KLIBGroupInfoEnumBySubstr(source, inDomain, offset, limit,
                                                          search.c_str(), 1, EnumGrpCallback, names)
                              : KLIBUserInfoEnumBySubstr(source, inDomain, offset, limit,
                                                         search.c_str(), 1, EnumUsrCallback, names);
  }
  // Only the enumeration error gets the domain-busy code; other failures return false without
  // setting a code here.
  if (total < 0) return KLIBCErrGet() == TANE_ERR_USER_ENUM ? Fail(kCodeDomainBusy) : false;
  work["total"] = total;
  return true;
}

namespace {

// Pushes a user's or group's name onto the list an enumeration fills; `nullRecord` is the
// check named in the log line when the record itself is missing.
template <typename Record>
int PushRecordName(const Record* record, void* arg, const char* nullRecord) {
  PKLIBSZLIST* list = static_cast<PKLIBSZLIST*>(arg);
  // The order matters: list has to be known non-null before *list is read.
  const char* failed = !record  ? nullRecord
                       : !list  ? "__null != ppslList"
                       : !*list ? "NULL != *ppslList"
                                : nullptr;
  if (failed) {
    MLOG_ERR("%s:%d Invaild Argument (%s)=[%d]\n", failed, 0);
    // Sets the platform error as well, since EnumUsrGrpList looks at KLIBCErrGet after a negative
    // result.
    KLIBCErrSetEx(TANE_ERR_BAD_PARAM, __FILE__, __LINE__);
    return -1;
  }
  if (KLIBCSzListPush(list, record->name.c_str()) < 0) {
    MLOG_PLAT("%s:%d KLIBCSzListPush(%s) failed [0x%04X %s:%d]", record->name.c_str());
    return -1;
  }
  return 0;
}

}  // namespace

int SharePermission::EnumUsrCallback(const TANEUSERREC* user, void* arg) {
  return PushRecordName(user, arg, "__null != pUser");
}

int SharePermission::EnumGrpCallback(const TANEGROUPREC* group, void* arg) {
  return PushRecordName(group, arg, "__null != pGroup");
}

// Lists "ftp" as entry 0, ahead of the internal users, and shifts the page to suit. With offset 0
// and limit 10 it pushes "ftp" and asks for 9 users from 0; with offset 10 and limit 10 it asks
// for 10 from 9, so the pages meet without gap or repeat.
int SharePermission::EnumInternalUsr(int offset, int limit, const char* search,
                                     PKLIBSZLIST* users) {
  const char* failed = !users ? "__null != ppslUsers" : !*users ? "NULL != *ppslUsers" : nullptr;
  if (failed) {
    MLOG_ERR("%s:%d Invaild Argument (%s)=[%d]\n", failed, 0);
    KLIBCErrSetEx(TANE_ERR_BAD_PARAM, __FILE__, __LINE__);
    return -1;
  }
  // A null or empty search matches everyone, the anonymous user included.
  bool anonymous = !search || !*search || ContainsCaseless(kAnonymousLabel, search);
  if (anonymous) {
    if (offset > 0) {
      // The page starts after "ftp", which used up one position of the offset.
      --offset;
    } else if (limit != 0) {
      if (KLIBCSzListPush(users, "ftp") < 0) {
        MLOG_PLAT("%s:%d Failed to push %s [0x%04X %s:%d]", "ftp");
        return -1;
      }
      // Only a positive limit shrinks; -1 must stay -1. A limit of 1 becomes 0, as "ftp" already
      // fills the page.
      if (limit > 0) --limit;
    }
  }
  int n = KLIBUserInfoEnumInternalUsers(offset, limit, search, 0, 1, EnumUsrCallback, users);
  if (n < 0) {
    MLOG_PLAT("%s:%d Failed to enum internal users [0x%04X %s:%d]");
    return -1;
  }
  // "ftp" counts whenever it matches, even if this page left it out, so the total is not changed
  // by paging.
  return anonymous ? n + 1 : n;
}
