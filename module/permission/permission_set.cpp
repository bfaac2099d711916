// set and set_by_user_group: change rights in a folder's plain lists (merged through
// upper-case keyed hashes, so one name in another letter case is one entry) or in its ACL.
#include <cstring>
#include <string>

#include "frame/owners.h"
#include "frame/rules.h"
#include "frame/share_get.h"
#include "permission/permission_handler.h"
#include "share/share_handler.h"
#include "tane/acl.h"
#include "tane/error.h"
#include "tane/fs.h"
#include "tane/service.h"
#include "tane/share_attr.h"

using tane::module::HashOwner;
using tane::module::ListOwner;
using tane::module::Rules;
using tane::module::ShareOwner;

namespace {

bool IsGroupType(int type) { return type == 2 || type == 4 || type == 6; }

bool Flag(const Json::Value& entry, const char* key) {
  return entry.isMember(key) && entry[key].isBool() && entry[key].asBool();
}

// An entry names a string and carries at least one boolean flag.
bool ValidEntry(const Json::Value& e) {
  if (!e.isObject() || !e.isMember("name") || !e["name"].isString()) return false;
  for (const char* f : {"is_deny", "is_writable", "is_readonly"}) {
    if (e.isMember(f) && e[f].isBool()) return true;
  }
  return false;
}

// The permission lists are comma-separated: a name holding "," would become two entries.
bool HasComma(const std::string& name) { return name.find(',') != std::string::npos; }

}  // namespace

bool SharePermission::CheckSetSharePermissionParam(std::string& name, int& type,
                                                   Json::Value& permissions, bool namesInEntries) {
  Rules rules;
  rules.Add("name", tane::module::kTypeString, true)
      .Add("user_group_type", tane::module::kTypeString, true)
      .Add("permissions", tane::module::kTypeObjectOrArray, true)
      .Add("is_unite_permission", tane::module::kTypeBool, false)
      .Add("is_share_permission", tane::module::kTypeBool, false);
  if (!rules.Check(request_)) {
    errorCode_ = 403;
    return false;
  }
  permissions = request_->GetParam("permissions", Json::Value());
  bool ok = false;
  if (permissions.isObject()) {
    ok = ValidEntry(permissions);
  } else if (permissions.isArray()) {
    ok = true;
    for (const Json::Value& e : permissions) ok = ok && ValidEntry(e);
  }
  if (!ok) {
    errorCode_ = 403;
    return false;
  }
  name = request_->GetParam("name", Json::Value()).asString();
  FillUsrGrpType(request_->GetParam("user_group_type", Json::Value()).asString(), &type);
  // Refused before anything is written.
  Json::Value named(Json::arrayValue);
  if (!namesInEntries) {
    named.append(name);
  } else if (permissions.isObject()) {
    named.append(permissions["name"]);
  } else {
    named = permissions;
  }
  for (const Json::Value& n : named) {
    std::string who = n.isObject() ? n["name"].asString() : n.asString();
    if (HasComma(who)) {
      MLOG_ERR("%s:%d Error: user/group name [%s] cannot contain ','", who.c_str());
      errorCode_ = 403;
      return false;
    }
  }
  return true;
}

void SharePermission::SetSharePermission() {
  std::string name;
  int type = 1;
  Json::Value permissions;
  if (!CheckSetSharePermissionParam(name, type, permissions, true)) {
    response_->SetError(errorCode_, Json::Value());
    return;
  }
  ShareOwner share;
  if (!MSHARE_GET(name.c_str(), share, errorCode_)) {
    response_->SetError(errorCode_, Json::Value());
    return;
  }
  TANEMOUNTVOLINFO vol;
  if (TANEMountVolInfoGet(share->szPath.c_str(), &vol) < 0 || !vol.szVolPath[0]) {
    MLOG_PLAT("%s:%d can't found volume path %s[0x%04X %s:%d]", share->szPath.c_str());
    response_->SetError(3313, Json::Value());
    return;
  }
  if (vol.writable == 0) {
    MLOG_PLAT("%s:%d volume readonly %s[0x%04X %s:%d]", share->szPath.c_str());
    response_->SetError(3314, Json::Value());
    return;
  }
  if (request_->HasParam("is_unite_permission")) {
    KLIBShareIsSkipSmbPermSet(share.get(),
                              !request_->GetParam("is_unite_permission", Json::Value()).asBool());
  }
  bool written;
  if (!(share->fStatus & 0x800)) {
    written = SetSharePriv(share.get(), permissions, type);
  } else if (request_->HasParam("is_share_permission") &&
             request_->GetParam("is_share_permission", Json::Value()).asBool()) {
    written = SetSharePriv(share.get(), permissions, type);
  } else {
    // The ACL writer walks an array: a single entry is an array of one.
    Json::Value entries(Json::arrayValue);
    if (permissions.isArray()) {
      entries = permissions;
    } else {
      entries.append(permissions);
    }
    written = SetAllACLModeShare(share.get(), type, entries);
  }
  if (!written) {
    response_->SetError(errorCode_, Json::Value());
    return;
  }
  Json::Value data;
  if (ShareHandler::CheckShareIsAnonymousRoot(name)) {
    share.reset();
    if (!MSHARE_GET(name.c_str(), share, errorCode_)) {
      response_->SetError(errorCode_, Json::Value());
      return;
    }
    if (KLIBShareUserRightGet("ftp", share.get()) == 4) {
      data["is_ftp_anonymous_chroot_conflict"] = true;
    }
  }
  share.reset();
  TANEServiceTypeReload(8);
  response_->SetSuccess(data);
}

bool SharePermission::SetSharePriv(PTANESHARE share, const Json::Value& permissions, int type) {
  ListOwner ro(KLIBCSzListAlloc(1024)), rw(KLIBCSzListAlloc(1024)), na(KLIBCSzListAlloc(1024));
  if (!ro || !rw || !na) {
    MLOG_PLAT("%s:%d KLIBCSzListAlloc failed[0x%04X %s:%d]");
    return false;
  }
  if (!EnumShareUsrGrp(share, ro.addr(), rw.addr(), na.addr())) {
    MLOG_ERR("%s:%d failed to get share %s permission", share->szName.c_str());
    return false;
  }
  HashOwner naHash(KLIBCSzHashAlloc(1024)), roHash(KLIBCSzHashAlloc(1024)),
      rwHash(KLIBCSzHashAlloc(1024));
  if (!naHash || !roHash || !rwHash) {
    MLOG_PLAT("%s:%d KLIBCSzHashAlloc failed [0x%04X %s:%d]");
    return false;
  }
  if (!FillListtoHash(na.get(), naHash.addr()) || !FillListtoHash(ro.get(), roHash.addr()) ||
      !FillListtoHash(rw.get(), rwHash.addr())) {
    MLOG_ERR("%s:%d failed to transfer list to hash");
    return false;
  }
  if (permissions.isArray()) {
    for (const Json::Value& entry : permissions) {
      if (!FillSharePermission(entry, type, naHash.addr(), rwHash.addr(), roHash.addr())) {
        return false;
      }
    }
  } else if (!FillSharePermission(permissions, type, naHash.addr(), rwHash.addr(), roHash.addr())) {
    return false;
  }
  std::string naText, rwText, roText;
  if (!TransferHashVal2String(naHash.get(), naText) ||
      !TransferHashVal2String(rwHash.get(), rwText) ||
      !TransferHashVal2String(roHash.get(), roText)) {
    MLOG_PLAT("%s:%d failed to transfer hash into string[0x%04X %s:%d]");
    return false;
  }
  if (KLIBSharePrivListSet(share, naText.c_str(), rwText.c_str(), roText.c_str()) < 0) {
    MLOG_PLAT("%s:%d failed to set share permission[0x%04X %s:%d]");
    return false;
  }
  if (TANEShareUpdate(share) < 0) {
    switch (KLIBCErrGet()) {
      case 0xBE00:
        errorCode_ = 3304;
        MLOG_ERR("%s:%d Error: Share path %s is invalid.", share->szPath.c_str());
        break;
      case 0xD700:
        errorCode_ = 3302;
        MLOG_ERR("%s:%d Error: ACL is not support for this volume or share name %s.",
                 share->szName.c_str());
        break;
      case 0xE800:
        errorCode_ = 3303;
        MLOG_ERR("%s:%d Error: %s Encrtyption is not support.", share->szName.c_str());
        break;
      case 0x1200:
        errorCode_ = 3305;
        MLOG_ERR("%s:%d Error: Share name %s is invalid.", share->szName.c_str());
        break;
      default:
        MLOG_PLAT("%s:%d Error: share create failed.[0x%04X %s:%d]");
        break;
    }
    return false;
  }
  return true;
}

bool SharePermission::FillListtoHash(PKLIBSZLIST list, PKLIBSZHASH* hash) {
  if (!list || !hash || !*hash) {
    MLOG_ERR("%s:%d bad parameters");
    return false;
  }
  for (int i = 0; i < list->nItem; ++i) {
    const char* entry = KLIBCSzListGet(list, i);
    if (!entry) continue;
    // An entry left out here would be dropped from the folder when the lists are written
    // back: the merge fails instead, and nothing is written.
    char upper[385];
    if (KLIBCUnicodeUTF8StrUpper(entry, upper, sizeof(upper)) < 0) {
      MLOG_PLAT("%s:%d KLIBCUnicodeUTF8StrUpper [%s] failed [0x%04X %s:%d]", entry);
      return false;
    }
    if (KLIBCSzHashSetValue(hash, upper, entry) < 0) {
      MLOG_PLAT("%s:%d KLIBCSzHashSetValue failed [0x%04X %s:%d]");
      return false;
    }
  }
  return true;
}

bool SharePermission::TransferHashVal2String(PKLIBSZHASH hash, std::string& text) {
  if (!hash) return false;
  for (const auto& kv : hash->map) {
    if (kv.first.empty() && kv.second.empty()) continue;
    if (text.empty()) {
      text = kv.second;
    } else {
      text += ",";
      text += kv.second;
    }
  }
  return true;
}

bool SharePermission::FillSharePermission(const Json::Value& entry, int type, PKLIBSZHASH* na,
                                          PKLIBSZHASH* rw, PKLIBSZHASH* ro) {
  if (!na || !*na || !rw || !*rw || !ro || !*ro) return false;
  std::string key = entry["name"].asString();
  if (IsGroupType(type)) key = "@" + key;
  char upper[385];
  if (KLIBCUnicodeUTF8StrUpper(key.c_str(), upper, sizeof(upper)) < 0) {
    MLOG_PLAT("%s:%d KLIBCUnicodeUTF8StrUpper [%s] failed. [0x%04X %s:%d]", key.c_str());
    return false;
  }
  // A removal that fails would leave the name in two lists: the merge fails instead.
  for (PKLIBSZHASH* h : {na, rw, ro}) {
    if (KLIBCSzHashRemoveKey(*h, upper) < 0) {
      MLOG_PLAT("%s:%d KLIBCSzHashRemoveKey failed [0x%04X %s:%d]");
      return false;
    }
  }
  PKLIBSZHASH* target = Flag(entry, "is_deny")       ? na
                        : Flag(entry, "is_writable") ? rw
                        : Flag(entry, "is_readonly") ? ro
                                                     : nullptr;
  if (target && KLIBCSzHashSetValue(target, upper, key.c_str()) < 0) {
    MLOG_PLAT("%s:%d KLIBCSzHashSetValue failed [0x%04X %s:%d]");
    return false;
  }
  return true;
}

bool SharePermission::SetAllACLModeShare(PTANESHARE share, int type, const Json::Value& entries) {
  int idType = IsGroupType(type) ? 4 : 1;
  for (const Json::Value& entry : entries) {
    int right = Flag(entry, "is_custom")     ? 8
                : Flag(entry, "is_deny")     ? 4
                : Flag(entry, "is_writable") ? 2
                : Flag(entry, "is_readonly") ? 1
                                             : 0;
    std::string who = entry["name"].asString();
    if (TANEShareSetAcl(share, idType, who.c_str(), right) < 0) {
      int err = KLIBCErrGet();
      if (err == 0xD900) {
        errorCode_ = 3302;
        MLOG_ERR("%s:%d Error: ACL is not support for this volume or share name %s.",
                 share->szName.c_str());
      } else if (err == 0xEF00) {
        errorCode_ = 3321;
      } else {
        MLOG_PLAT("%s:%d failed to set share[%s] user/group[%s] acl [%d][0x%04X %s:%d]",
                  share->szName.c_str(), who.c_str(), right);
      }
      return false;
    }
  }
  return true;
}

void SharePermission::SetSharePermissioniByUsrGrp() {
  std::string who;
  int type = 1;
  Json::Value permissions;
  if (!CheckSetSharePermissionParam(who, type, permissions, false)) {
    response_->SetError(403, Json::Value());
    return;
  }
  if (permissions.isObject()) {
    if (!SetSingleSharePermissionByUsrGrp(who, type, permissions)) {
      response_->SetError(errorCode_, Json::Value());
      return;
    }
  } else {
    for (const Json::Value& entry : permissions) {
      if (!SetSingleSharePermissionByUsrGrp(who, type, entry)) {
        Json::Value detail(Json::objectValue);
        detail["fail_share"] = entry["name"];
        response_->SetError(errorCode_, detail);
        return;
      }
    }
  }
  TANEServiceTypeReload(8);
  response_->SetSuccess(Json::Value());
}

bool SharePermission::SetSingleSharePermissionByUsrGrp(const std::string& who, int type,
                                                       const Json::Value& entry) {
  std::string name = entry["name"].asString();
  ShareOwner share;
  if (!MSHARE_GET(name.c_str(), share, errorCode_)) return false;
  if (share->fStatus & 0x800) return SetAllACLModeShareByUsrGrp(share.get(), entry, type, who);
  return SetSharePrivByUsrGrp(share.get(), entry, type, who);
}

bool SharePermission::SetSharePrivByUsrGrp(PTANESHARE share, const Json::Value& entry, int type,
                                           const std::string& who) {
  Json::Value changed(Json::objectValue);
  changed["name"] = who;
  for (const char* f : {"is_deny", "is_writable", "is_readonly"}) {
    if (entry.isMember(f)) changed[f] = entry[f];
  }
  return SetSharePriv(share, changed, type);
}

bool SharePermission::SetAllACLModeShareByUsrGrp(PTANESHARE share, const Json::Value& entry,
                                                 int type, const std::string& who) {
  int right = Flag(entry, "is_deny")       ? 4
              : Flag(entry, "is_writable") ? 2
              : Flag(entry, "is_readonly") ? 1
                                           : 0;
  if (TANEShareSetAcl(share, IsGroupType(type) ? 4 : 1, who.c_str(), right) < 0) {
    int err = KLIBCErrGet();
    if (err == 0xD900) {
      errorCode_ = 3302;
    } else if (err == 0xEF00) {
      errorCode_ = 3321;
    } else {
      MLOG_PLAT("%s:%d failed to set share[%s] user/group[%s] acl [%d][0x%04X %s:%d]",
                share->szName.c_str(), who.c_str(), right);
    }
    return false;
  }
  return true;
}
