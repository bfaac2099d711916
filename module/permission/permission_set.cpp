// set and set_by_user_group: change rights in a folder's plain lists (merged through
// upper-case keyed hashes, so one name in another letter case is one entry) or in its ACL.
#include <cstring>
#include <string>

#include "permission/permission_handler.h"
#include "permission/user_group_type.h"
#include "share/share_handler.h"
#include "tane/share/acl.h"
#include "tane/base/error.h"
#include "tane/fs/fs.h"
#include "tane/service/service.h"
#include "tane/share/attr.h"
#include "tane/account/user_enum.h"

using tane::HashOwner;
using tane::ListOwner;
using tane::ShareOwner;
using tane::module::IsGroupType;
using tane::module::kCodeAclUnsupported;
using tane::module::kCodeAclWriteFailed;
using tane::module::kCodeBadParam;
using tane::module::kCodeBadShareName;
using tane::module::kCodeBadSharePath;
using tane::module::kCodeBadVolume;
using tane::module::kCodeEncryptionUnsupported;
using tane::module::kCodeVolumeReadOnly;
using tane::module::kLocalGroup;
using tane::module::kLocalUser;
using tane::module::kTypeBool;
using tane::module::kTypeObjectOrArray;
using tane::module::kTypeString;
using tane::module::Rules;
using tane::module::ShareReadLog;

namespace {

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

// The ACL right an entry asks for; the custom right only where the method admits it.
int AclRight(const Json::Value& entry, bool withCustom) {
  if (withCustom && Flag(entry, "is_custom")) return TANE_ACL_RIGHT_CUSTOM;
  return Flag(entry, "is_deny")       ? TANE_ACL_RIGHT_NA
         : Flag(entry, "is_writable") ? TANE_ACL_RIGHT_RW
         : Flag(entry, "is_readonly") ? TANE_ACL_RIGHT_RO
                                      : TANE_ACL_RIGHT_NONE;
}

// The permission lists are comma-separated: a name holding "," would become two entries.
bool HasComma(const std::string& name) { return name.find(',') != std::string::npos; }

// A control character (a line break, a tab) in an account name.
bool HasControl(const std::string& name) {
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

}  // namespace

bool SharePermission::CheckSetSharePermissionParam(std::string& name, int& type,
                                                   Json::Value& permissions, bool namesInEntries) {
  if (!CheckRules(Rules()
                      .Add("name", kTypeString, true)
                      .Add("user_group_type", kTypeString, true)
                      .Add("permissions", kTypeObjectOrArray, true)
                      .Add("is_unite_permission", kTypeBool, false)
                      .Add("is_share_permission", kTypeBool, false)))
    return false;
  permissions = Param("permissions");
  bool ok = false;
  if (permissions.isObject()) {
    ok = ValidEntry(permissions);
  } else if (permissions.isArray()) {
    ok = true;
    for (const Json::Value& e : permissions) ok = ok && ValidEntry(e);
  }
  if (!ok) return Fail(kCodeBadParam);
  name = StringParam("name");
  FillUsrGrpType(StringParam("user_group_type"), &type);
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
      return Fail(kCodeBadParam);
    }
    // A user entry names a user ("@" begins a group entry in the lists); no name carries a
    // control character.
    if (HasControl(who) || (!IsGroupType(type) && !who.empty() && who[0] == '@')) {
      MLOG_ERR("%s:%d Error: [%s] cannot name an account of this kind", who.c_str());
      return Fail(kCodeBadParam);
    }
  }
  return true;
}

// The local account an entry names exists and is of the entry's kind (a user entry a user,
// a group entry a group): else 403.
bool SharePermission::CheckAccountOfType(const std::string& who, int type) {
  if (type != kLocalUser && type != kLocalGroup) return true;
  unsigned int id = 0;
  const int found =
      type == kLocalUser ? TANEUserGet(who.c_str(), &id) : TANEGroupGet(who.c_str(), &id);
  if (found >= 0) return true;
  if (KLIBCErrGet() == TANE_ERR_NOT_FOUND) {
    MLOG_ERR("%s:%d Error: user/group [%s] does not exist", who.c_str());
    return Fail(kCodeBadParam);
  }
  MLOG_PLAT("%s:%d failed to look up user/group [%s][0x%04X %s:%d]", who.c_str());
  return false;
}

// Writes the rights of "permissions" (one entry or an array) into the folder's lists, or its
// ACL when the folder is in ACL mode; answers null, or {"is_ftp_anonymous_chroot_conflict":
// true} when the folder is the anonymous FTP root and the anonymous user has no access now.
void SharePermission::SetSharePermission() {
  Answer([&](Json::Value& data) {
    std::string name;
    int type = kLocalUser;
    Json::Value permissions;
    if (!CheckSetSharePermissionParam(name, type, permissions, true)) return false;
    // The record is read, changed and written whole: the share lock keeps two writers from
    // each writing back what they read and losing the other's change.
    if (!MTAKE_EXLOCK()) return false;
    ShareOwner share;
    if (!MREAD_SHARE(name, share, ShareReadLog::kPlatform)) return false;
    TANEMOUNTVOLINFO vol;
    if (TANEMountVolInfoGet(share->szPath.c_str(), &vol) < 0 || !vol.szVolPath[0]) {
      MLOG_PLAT("%s:%d can't found volume path %s[0x%04X %s:%d]", share->szPath.c_str());
      return Fail(kCodeBadVolume);
    }
    if (vol.writable == 0) {
      MLOG_PLAT("%s:%d volume readonly %s[0x%04X %s:%d]", share->szPath.c_str());
      return Fail(kCodeVolumeReadOnly);
    }
    Json::Value entries(Json::arrayValue);
    if (permissions.isArray()) {
      entries = permissions;
    } else {
      entries.append(permissions);
    }
    for (const Json::Value& e : entries) {
      if (!CheckAccountOfType(e["name"].asString(), type)) return false;
    }
    if (HasParam("is_unite_permission"))
      KLIBShareIsSkipSmbPermSet(share.get(), !Param("is_unite_permission").asBool());
    bool written;
    if (!(share->fStatus & TANE_SHARE_ST_ACL)) {
      written = SetSharePriv(share.get(), permissions, type);
    } else if (HasParam("is_share_permission") && Param("is_share_permission").asBool()) {
      written = SetSharePriv(share.get(), permissions, type);
    } else {
      // The ACL writer walks an array: a single entry is an array of one.
      written = SetAllACLModeShare(share.get(), type, entries) &&
                (!HasParam("is_unite_permission") || UpdateRecord(share.get()));
    }
    if (!written) return false;
    if (ShareHandler::CheckShareIsAnonymousRoot(name)) {
      share.reset();
      if (!MREAD_SHARE(name, share, ShareReadLog::kPlatform)) return false;
      if (KLIBShareUserRightGet("ftp", share.get()) == TANE_RIGHT_NA)
        data["is_ftp_anonymous_chroot_conflict"] = true;
    }
    share.reset();
    TANEServiceTypeReload(TANE_SERVICE_TYPE_FILE_SHARING);
    return true;
  });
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
  return UpdateRecord(share);
}

// Writes the record back; false with the code of the platform error.
bool SharePermission::UpdateRecord(PTANESHARE share) {
  if (TANEShareUpdate(share) < 0) {
    switch (KLIBCErrGet()) {
      case TANE_ERR_SHARE_PATH:
        Fail(kCodeBadSharePath);
        MLOG_ERR("%s:%d Error: Share path %s is invalid.", share->szPath.c_str());
        break;
      case TANE_ERR_ACL_UNSUPPORTED:
        Fail(kCodeAclUnsupported);
        MLOG_ERR("%s:%d Error: ACL is not support for this volume or share name %s.",
                 share->szName.c_str());
        break;
      case TANE_ERR_NOT_ENCRYPTED:
        Fail(kCodeEncryptionUnsupported);
        MLOG_ERR("%s:%d Error: %s Encrtyption is not support.", share->szName.c_str());
        break;
      case TANE_ERR_SHARE_NAME:
        Fail(kCodeBadShareName);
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
  for (const Json::Value& entry : entries) {
    if (!WriteAclRight(share, type, entry["name"].asString(), AclRight(entry, true), true))
      return false;
  }
  return true;
}

bool SharePermission::WriteAclRight(PTANESHARE share, int type, const std::string& who, int right,
                                    bool logUnsupported) {
  if (TANEShareSetAcl(share, IsGroupType(type) ? TANE_ACL_ID_GROUP : TANE_ACL_ID_USER, who.c_str(),
                      right) >= 0)
    return true;
  const int err = KLIBCErrGet();
  if (err == TANE_ERR_ACL_UNSUPPORTED_HERE) {
    Fail(kCodeAclUnsupported);
    if (logUnsupported)
      MLOG_ERR("%s:%d Error: ACL is not support for this volume or share name %s.",
               share->szName.c_str());
  } else if (err == TANE_ERR_ACL_WRITE) {
    Fail(kCodeAclWriteFailed);
  } else {
    MLOG_PLAT("%s:%d failed to set share[%s] user/group[%s] acl [%d][0x%04X %s:%d]",
              share->szName.c_str(), who.c_str(), right);
  }
  return false;
}

// Writes one user's or group's right on each folder of "permissions" (one entry or an array,
// each naming a folder); answers null. A failing folder of an array stops the method with
// {"fail_share": its name}; the folders before it keep their new rights.
void SharePermission::SetSharePermissioniByUsrGrp() {
  Answer([&](Json::Value&) {
    std::string who;
    int type = kLocalUser;
    Json::Value permissions;
    if (!CheckSetSharePermissionParam(who, type, permissions, false)) return false;
    if (!MTAKE_EXLOCK()) return false;  // as set: one read-modify-write at a time
    if (!CheckAccountOfType(who, type)) return false;
    if (permissions.isObject()) {
      if (!SetSingleSharePermissionByUsrGrp(who, type, permissions)) return false;
    } else {
      for (const Json::Value& entry : permissions) {
        if (!SetSingleSharePermissionByUsrGrp(who, type, entry)) {
          Json::Value detail(Json::objectValue);
          detail["fail_share"] = entry["name"];
          return Fail(errorCode_, detail);
        }
      }
    }
    TANEServiceTypeReload(TANE_SERVICE_TYPE_FILE_SHARING);
    return true;
  });
}

bool SharePermission::SetSingleSharePermissionByUsrGrp(const std::string& who, int type,
                                                       const Json::Value& entry) {
  std::string name = entry["name"].asString();
  ShareOwner share;
  if (!MREAD_SHARE(name, share, ShareReadLog::kPlatform)) return false;
  if (share->fStatus & TANE_SHARE_ST_ACL)
    return SetAllACLModeShareByUsrGrp(share.get(), entry, type, who);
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
  return WriteAclRight(share, type, who, AclRight(entry, false), false);
}
