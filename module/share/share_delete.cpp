// ShareHandler: delete and its pre-check, with the checks that edit and the permission
// setting reuse (the protected "homes" folder, the anonymous FTP root).
#include <strings.h>

#include "share/share_handler.h"
#include "tane/base/error.h"
#include "tane/fs/fs.h"
#include "tane/service/service.h"
#include "tane/share/attr.h"
#include "tane/folder/create.h"
#include "tane/snapshot/snapshot.h"
#include "tane/service/usbcopy.h"

using tane::ListOwner;
using tane::MResultOwner;
using tane::ShareOwner;
using tane::module::kCodeDefault;
using tane::module::kCodeDeleteWarnings;
using tane::module::kCodeNoShare;
using tane::module::Rules;
using tane::module::ShareReadLog;

namespace {
const char kTaneInfo[] = "/etc/taneinfo.conf";
// Every mount type but the bound snapshot folder.
const int kAllButSnapshot = ~TANE_MNT_SNAPSHOT;
}  // namespace

bool ShareHandler::CheckDeleteShareParam(Json::Value& names) {
  if (!CheckRules(Rules().Add("name", tane::module::kTypeStringOrArray, true))) {
    MLOG_ERR("%s:%d failed to chekc parameter");
    return false;
  }
  const Json::Value name = Param("name");
  if (name.isString()) {
    names.append(name);
  } else {
    names = name;
  }
  return true;
}

int ShareHandler::CheckDeleteRename(std::string name, Json::Value& warnings) {
  if (strcasecmp(name.c_str(), "homes") == 0 &&
      KLIBCFileCheckKeyValue(kTaneInfo, "userHomeEnable", "yes") == 1) {
    warnings["warning_homes"].append(name);
    return 0;
  }
  return 1;
}

bool ShareHandler::CheckIsClusterShare(std::string name, bool& isCluster) {
  isCluster = false;
  ShareOwner share;
  if (!MREAD_SHARE(name, share, ShareReadLog::kInfo)) return false;
  int value = 0;
  if (KLIBShareIsClusterGet(share.get(), &value) < 0) {
    MLOG_PLAT("%s:%d Failed to get share [%s] cluster bit [0x%04X %s:%d]", name.c_str());
    return false;
  }
  isCluster = value == 1;
  return true;
}

bool ShareHandler::CheckShareHasMountPoint(std::string name, bool& hasMountPoint) {
  hasMountPoint = false;
  if (CheckIsExternalShare(name) != 0) return true;
  ShareOwner share;
  if (!MREAD_SHARE(name, share, ShareReadLog::kInfo)) return false;  // nothing was checked
  // The "#snapshot" binding is a mount of its own type that the mask leaves out, so it is
  // not unbound for the test: an unbind whose re-bind failed would leave browsing off, and
  // a pre-check leaves everything as it found it.
  int mounted = TANEFSHasMountPointType(share->szPath.c_str(), kAllButSnapshot);
  if (mounted < 0) {
    MLOG_PLAT("%s:%d Fail to check TANEFSHasMountPoint(%s)[0x%04X %s:%d]", share->szPath.c_str());
    return false;
  }
  if (mounted == 1 && !(share->fStatus & TANE_SHARE_ST_ENCRYPTED)) {
    // The unlocked view of an encrypted share is itself mounted there.
    hasMountPoint = true;
    MLOG_ERR("%s:%d the share[%s] is someone's mount point", name.c_str());
  }
  return true;
}

bool ShareHandler::CheckShareIsAnonymousRoot(std::string name) {
  char login[4] = {0}, chroot[4] = {0}, root[493] = {0};
  if (KLIBCFileGetKeyValue(kTaneInfo, "ftpanonymouslogin", login, sizeof(login), 0) == -1) {
    MLOG_PLAT("%s:%d KLIBCFileGetKeyValue failed!![0x%04X %s:%d]");
    return false;
  }
  if (strcasecmp(login, "no") == 0) return false;
  if (KLIBCFileGetKeyValue(kTaneInfo, "ftpanonymouschroot", chroot, sizeof(chroot), 0) == -1) {
    MLOG_PLAT("%s:%d KLIBCFileGetKeyValue failed!![0x%04X %s:%d]");
    return false;
  }
  if (strcasecmp(chroot, "no") == 0) return false;
  if (KLIBCFileGetKeyValue(kTaneInfo, "ftpanonymousroot", root, sizeof(root), 0) == -1) {
    MLOG_PLAT("%s:%d KLIBCFileGetKeyValue failed!![0x%04X %s:%d]");
    return false;
  }
  return strcasecmp(root, name.c_str()) == 0;
}

bool ShareHandler::IsServiceUsingShare(std::string name, Json::Value& info) {
  Json::Value services(Json::arrayValue);
  ListOwner list(KLIBCSzListAlloc(1024));
  if (!list) return false;
  if (TANEServiceResourceReverseTraversal(name.c_str(), TANE_RESOURCE_SHARE, list.addr()) != 0 ||
      list->nItem == 0) {
    return false;
  }
  for (int i = 0; i < list->nItem; ++i) {
    const char* id = KLIBCSzListGet(list.get(), i);
    if (TANEServiceIsUserControllable(id) != 1 || KLIBServiceIsEnabled(id) != 1) continue;
    char display[512] = {0};
    if (KLIBServicecfgDisplayNameGet(id, display, sizeof(display)) < 0) {
      MLOG_PLAT("%s:%d Failed to get display name of [%s][0x%04X %s:%d]", id);
      continue;
    }
    services.append(display);
  }
  if (services.empty()) return false;
  info["share"] = name;
  info["services"] = services;
  return true;
}

// Sets warning_<kind>_destination (and the default folder's name) when name is the
// destination of the copy application of kind (1 USB, 2 SD card); true when it is.
bool ShareHandler::CheckCopyDestination(const std::string& name, Json::Value& warnings,
                                        const char* setting, int kind, const char* prefix) {
  if (strcasecmp(conf_.Def(setting, "").c_str(), "yes") != 0) return false;
  char dest[492] = {0};
  if (USBCopyGetDestFolder(kind, dest, sizeof(dest)) != 0 || strcasecmp(dest, name.c_str()) != 0) {
    return false;
  }
  char def[492] = {0};
  if (USBCopyCheckDefFolderExist(kind, def, sizeof(def)) > 0 &&
      KLIBCUnicodeUTF8StrCaseCmp(def, dest) != 0) {
    warnings[std::string("warning_") + prefix + "_default_destination"] = def;
  }
  warnings[std::string("warning_") + prefix + "_destination"] = name;
  return true;
}

// Answers the warning object when nothing blocks the deletion; 3307 with the warnings when
// something does, 3300 (null) when the check itself failed.
void ShareHandler::PreActionDeteleteShare() {
  Answer([&](Json::Value& data) {
    Json::Value names(Json::arrayValue), warnings(Json::objectValue);
    // The pre-check answers 3300, not the rule's 403.
    if (!CheckDeleteShareParam(names)) return Fail(kCodeDefault);
    bool clean = true;
    for (const Json::Value& item : names) {
      if (!item.isString()) continue;
      const std::string name = item.asString();
      int exists = 0;
      const int known = KLIBShareIsExist(name.c_str(), &exists);
      if (known == 0 && exists == 0) continue;
      // A check that could not be made answers an error, never "nothing in the way".
      if (known < 0) {
        MLOG_PLAT("%s:%d failed to check share[%s] exists[0x%04X %s:%d]", name.c_str());
        clean = false;
        continue;
      }
      bool flag = false;
      if (!CheckIsClusterShare(name, flag)) {
        MLOG_ERR("%s:%d failed to check share[%s] is cluster or not", name.c_str());
        clean = false;
        continue;
      }
      if (flag) {
        warnings["warning_cluster_share"].append(name);
        clean = false;
        continue;
      }
      if (!CheckShareHasMountPoint(name, flag)) {
        MLOG_ERR("%s:%d failed to check share[%s] have mount point or not", name.c_str());
        clean = false;
        continue;
      }
      if (flag) {
        warnings["warning_mount_point"].append(name);
        clean = false;
        continue;
      }
      if (CheckIsExternalShare(name) != 0) {
        warnings["warning_external"].append(name);
        clean = false;
        continue;
      }
      if (CheckDeleteRename(name, warnings) == 0) {
        clean = false;
        continue;
      }
      if (CheckShareIsAnonymousRoot(name)) {
        warnings["warning_ftp_anonymousroot"].append(name);
        clean = false;
        continue;
      }
      if (CheckCopyDestination(name, warnings, "sdcopy", TANE_USBCOPY_SD, "sd")) continue;
      if (CheckCopyDestination(name, warnings, "usbcopy", TANE_USBCOPY_USB, "usb")) continue;
      Json::Value info;
      if (IsServiceUsingShare(name, info)) {
        warnings["warning_disable_service"].append(info);
        continue;
      }
      if (RunFeasibilityCheck(warnings, TANE_FEASIBILITY_DELETE, name.c_str(), nullptr, nullptr) ==
          -1) {
        MLOG_ERR("%s:%d Feasibility check share delete [%s] internal error.", name.c_str());
      }
    }
    if (!clean) return warnings.empty() ? Fail(kCodeDefault) : Fail(kCodeDeleteWarnings, warnings);
    data = warnings;
    return true;
  });
}

// Deletes the named shares (external and protected ones are left, with a warning). Answers
// null or the warnings when at least one share was deleted, else the last code (402 when a
// share did not exist).
void ShareHandler::DeleteShare() {
  Answer([&](Json::Value& data) {
    Json::Value names(Json::arrayValue), warnings(Json::objectValue);
    if (!CheckDeleteShareParam(names)) return false;
    if (names.empty()) return true;
    ListOwner list(KLIBCSzListAlloc(1024));
    if (!list) {
      MLOG_ERR("%s:%d failed to allocate share name list");
      return false;
    }
    MResultOwner mresult(KLIBCMResultAlloc(names.size()));
    if (!mresult) return false;
    for (const Json::Value& item : names) {
      if (!item.isString()) continue;
      const std::string name = item.asString();
      if (CheckIsExternalShare(name) != 0) {
        warnings["warning_external"].append(name);
      } else if (CheckDeleteRename(name, warnings) != 0 &&
                 KLIBCSzListPush(list.addr(), name.c_str()) < 0) {
        // A name that did not make it onto the list would be left out silently.
        MLOG_ERR("%s:%d failed to allocate share name list");
        return false;
      }
    }
    if (!MTAKE_EXLOCK()) return false;
    if (TANEShareDelete(list.get(), 1, mresult.addr()) < 0) {
      MLOG_PLAT("%s:%d TANEShareDelete failed.[0x%04X %s:%d]");
      return false;
    }
    int deleted = 0;
    for (int i = 0; i < list->nItem; ++i) {
      const char* name = KLIBCSzListGet(list.get(), i);
      const int code = KLIBCMResultGetCoreErrorByIndex(mresult.get(), i);
      if (code < 0) {
        MLOG_ERR("%s:%d [%s] fatal error for mresult [index=%d].", name, i);
      } else if (code == 0) {
        MLOG_ERR("%s:%d [%s] Success to delete.", name);
        ++deleted;
      } else {
        MLOG_ERR("%s:%d [%s] Fail to delete. ", name);
        if (code == TANE_ERR_SHARE_NOT_FOUND) {
          Fail(kCodeNoShare);  // answered when no share was deleted
          MLOG_ERR("%s:%d reason: no such share.");
        } else {
          MLOG_ERR("%s:%d error code:[0x%x]", static_cast<unsigned>(code));
        }
      }
    }
    TANEServiceTypeReload(TANE_SERVICE_TYPE_FILE_SHARING);
    if (deleted == 0) return false;
    if (!warnings.empty()) data = warnings;
    return true;
  });
}
