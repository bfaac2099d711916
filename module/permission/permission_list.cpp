// list: the users or groups of one kind with their permission on one shared folder, a page
// at a time. This file holds the method, its parameter check, the reading of the folder's
// lists and the enumeration of names; permission_fill.cpp turns names into items.
#include <strings.h>

#include <string>

#include "frame/params.h"
#include "frame/owners.h"
#include "frame/rules.h"
#include "frame/share_get.h"
#include "permission/permission_handler.h"
#include "tane/acl.h"
#include "tane/domain.h"
#include "tane/error.h"
#include "tane/fs.h"
#include "tane/share_attr.h"
#include "tane/user_enum.h"

using tane::module::ListOwner;
using tane::module::Rules;
using tane::module::ShareOwner;

namespace {

const char kAnonymousLabel[] = "Anonymous FTP/Quillo/WebDAV";

// Caseless (full folding) test that needle occurs in text.
bool ContainsCaseless(const char* text, const char* needle) {
  return tane::CaseFold(text).find(tane::CaseFold(needle)) != std::string::npos;
}

}  // namespace

void SharePermission::ListSharePermission() {
  Json::Value work(Json::objectValue);
  ShareOwner share;
  if (!CheckListShareParam(work)) {
    response_->SetError(errorCode_, Json::Value());
    return;
  }
  int type = work["user_group_type"].asInt();
  if ((type == 3 || type == 4) && TANEWinsIsDbBuilding() != 0) {
    response_->SetError(2626, Json::Value());
    return;
  }
  if (!ShLock()) {
    response_->SetError(3328, Json::Value());
    return;
  }
  std::string name = work["name"].asString();
  if (!MSHARE_GET(name.c_str(), share, errorCode_)) {
    response_->SetError(errorCode_, Json::Value());
    return;
  }
  work["items"] = Json::Value(Json::arrayValue);
  if (!EnumUsrGrpPermission(work, share.get())) {
    response_->SetError(errorCode_, Json::Value());
    return;
  }
  Json::Value data(Json::objectValue);
  data["items"].swap(work["items"]);  // moved, not copied
  data["total"] = work["total"];
  response_->SetSuccess(data);
}

bool SharePermission::CheckListShareParam(Json::Value& work) {
  Rules rules;
  rules.Add("name", tane::module::kTypeString, true)
      .Add("user_group_type", tane::module::kTypeString, true)
      .Add("offset", tane::module::kTypeInt, false)
      .Add("limit", tane::module::kTypeInt, false)
      .Add("substr", tane::module::kTypeString, false)
      .Add("domain", tane::module::kTypeString, false)
      .Add("with_inherit", tane::module::kTypeBool, false)
      .Add("is_unite_permission", tane::module::kTypeBool, false)
      .Add("permission_type", tane::module::kTypeString, false);
  if (!rules.Check(request_)) {
    errorCode_ = 403;
    return false;
  }
  work["name"] = request_->GetParam("name", Json::Value()).asString();
  int type = 1;
  FillUsrGrpType(request_->GetParam("user_group_type", Json::Value()).asString(), &type);
  work["user_group_type"] = type;
  if ((TANEWinsIsJoined() == 0 && (type == 3 || type == 4)) ||
      (TANELDAPIsBinded() == 0 && (type == 5 || type == 6))) {
    errorCode_ = 403;
    return false;
  }
  Json::Value v = request_->GetParam("offset", Json::Value());
  int offset = tane::module::ClampedInt(v, 0);
  work["offset"] = offset < 0 ? 0 : offset;
  v = request_->GetParam("limit", Json::Value());
  int limit = tane::module::ClampedInt(v, -1);
  work["limit"] = limit < -1 ? -1 : limit;
  v = request_->GetParam("substr", Json::Value());
  work["substr"] = v.isNull() ? "" : v.asString();
  v = request_->GetParam("domain", Json::Value());
  work["domain"] = v.isNull() ? "" : v.asString();
  v = request_->GetParam("with_inherit", Json::Value());
  work["with_inherit"] = !v.isNull() && v.asBool();
  v = request_->GetParam("is_unite_permission", Json::Value());
  work["is_unite_permission"] = !v.isNull() && v.asBool();
  static const struct {
    const char* name;
    int value;
  } kFilters[] = {{"all", 0},      {"deny", 1},   {"writable", 2},
                  {"readonly", 4}, {"custom", 8}, {"any", 15}};
  v = request_->GetParam("permission_type", Json::Value());
  std::string filter = v.isNull() ? "all" : v.asString();
  for (const auto& f : kFilters) {
    if (filter == f.name) {
      work["permission_type"] = f.value;
      return true;
    }
  }
  errorCode_ = 403;
  return false;
}

bool SharePermission::EnumUsrGrpPermission(Json::Value& work, PTANESHARE share) {
  if (!share) return false;
  ListOwner na(KLIBCSzListAlloc(1024)), ro(KLIBCSzListAlloc(1024)), rw(KLIBCSzListAlloc(1024)),
      custom(KLIBCSzListAlloc(1024));
  if (!na || !ro || !rw || !custom) {
    MLOG_PLAT("%s:%d KLIBCSzListAlloc failed[0x%04X %s:%d]");
    return false;
  }
  int winShare = 0;
  KLIBShareIsWinShareGet(share, &winShare);
  bool aclMode = winShare != 0;
  if (!work["is_unite_permission"].asBool() && aclMode) {
    int fs = TANEFSIsInMountTable(share->szPath.c_str());
    if (fs == 6 || fs == 8) {
      errorCode_ = 3325;
      return false;
    }
    if (TANEShareListAcl(share, ro.addr(), rw.addr(), na.addr(), custom.addr()) < 0) {
      if (KLIBCErrGet() == 0xD900) errorCode_ = 3302;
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
  if (work["permission_type"].asInt() == 0) {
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

bool SharePermission::EnumUsrGrpList(Json::Value& work, PKLIBSZLIST* names) {
  if (!names) return false;
  int type = work["user_group_type"].asInt();
  int offset = work["offset"].asInt(), limit = work["limit"].asInt();
  std::string search = work["substr"].asString(), domain = work["domain"].asString();
  int total = -1;
  switch (type) {
    case 2:
      total = KLIBGroupInfoEnumBySubstr(1, nullptr, offset, limit, search.c_str(), 1,
                                        EnumGrpCallback, names);
      break;
    case 3:
      total = KLIBUserInfoEnumBySubstr(2, domain.c_str(), offset, limit, search.c_str(), 1,
                                       EnumUsrCallback, names);
      break;
    case 4:
      total = KLIBGroupInfoEnumBySubstr(2, domain.c_str(), offset, limit, search.c_str(), 1,
                                        EnumGrpCallback, names);
      break;
    case 5:
      total = KLIBUserInfoEnumBySubstr(8, domain.c_str(), offset, limit, search.c_str(), 1,
                                       EnumUsrCallback, names);
      break;
    case 6:
      total = KLIBGroupInfoEnumBySubstr(8, domain.c_str(), offset, limit, search.c_str(), 1,
                                        EnumGrpCallback, names);
      break;
    case 7:
      total = EnumInternalUsr(offset, limit, search.c_str(), names);
      break;
    default:
      total = KLIBUserInfoEnumBySubstr(1, nullptr, offset, limit, search.c_str(), 1,
                                       EnumUsrCallback, names);
      break;
  }
  if (total < 0) {
    if (KLIBCErrGet() == 0xE500) errorCode_ = 2626;
    return false;
  }
  work["total"] = total;
  return true;
}

namespace {

// Pushes a user's or group's name onto the list an enumeration fills; `nullRecord` is the
// check named in the log line when the record itself is missing.
template <typename Record>
int PushRecordName(const Record* record, void* arg, const char* nullRecord) {
  PKLIBSZLIST* list = static_cast<PKLIBSZLIST*>(arg);
  const char* failed = !record  ? nullRecord
                       : !list  ? "__null != ppslList"
                       : !*list ? "NULL != *ppslList"
                                : nullptr;
  if (failed) {
    MLOG_ERR("%s:%d Invaild Argument (%s)=[%d]\n", failed, 0);
    KLIBCErrSetEx(0x0D00, __FILE__, __LINE__);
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

int SharePermission::EnumInternalUsr(int offset, int limit, const char* search,
                                     PKLIBSZLIST* users) {
  const char* failed = !users ? "__null != ppslUsers" : !*users ? "NULL != *ppslUsers" : nullptr;
  if (failed) {
    MLOG_ERR("%s:%d Invaild Argument (%s)=[%d]\n", failed, 0);
    KLIBCErrSetEx(0x0D00, __FILE__, __LINE__);
    return -1;
  }
  bool anonymous = !search || !*search || ContainsCaseless(kAnonymousLabel, search);
  if (anonymous) {
    if (offset > 0) {
      --offset;
    } else if (limit != 0) {
      if (KLIBCSzListPush(users, "ftp") < 0) {
        MLOG_PLAT("%s:%d Failed to push %s [0x%04X %s:%d]", "ftp");
        return -1;
      }
      if (limit > 0) --limit;
    }
  }
  int n = KLIBUserInfoEnumInternalUsers(offset, limit, search, 0, 1, EnumUsrCallback, users);
  if (n < 0) {
    MLOG_PLAT("%s:%d Failed to enum internal users [0x%04X %s:%d]");
    return -1;
  }
  return anonymous ? n + 1 : n;
}
