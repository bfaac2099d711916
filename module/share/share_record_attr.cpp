// ShareHandler: what create (and clone) and set both do to a share record: the attributes of
// shareinfo written into the record before it is saved, and the map of a failed save to the
// answer's code. The two writers keep a few log lines of their own; ShareWrite says which one
// asks.
#include <sys/stat.h>

#include "share/share_handler.h"
#include "tane/base/error.h"
#include "tane/share/recycle.h"
#include "tane/share/attr.h"

using tane::module::kCodeAclUnsupported;
using tane::module::kCodeBadShareName;
using tane::module::kCodeBadSharePath;
using tane::module::kCodeDestExists;
using tane::module::kCodeEncryptionUnsupported;
using tane::module::kCodeShareExists;
using tane::module::kCodeWriteFailed;

bool ShareHandler::SetRecycleBinACL(std::string path, bool adminOnly) {
  std::string bin = path + "/" + "#recycle";
  struct stat st;
  if (stat(bin.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
      TANERecycleACLChmodBin(bin.c_str(), adminOnly ? 1 : 0) < 0) {
    MLOG_PLAT("%s:%d failed to set recycle bin[0x%04X %s:%d]");
    return false;
  }
  return true;
}

bool ShareHandler::BoolOfKey(const Json::Value& object, const char* key) {
  return object[key].isBool() && object[key].asBool();
}

bool ShareHandler::ApplyShareAttributes(Json::Value& shareinfo, _tag_TANESHARE* share,
                                        ShareWrite op, AppliedAttributes* applied) {
  const bool create = op == ShareWrite::kCreate;
  if (shareinfo["desc"].isString() &&
      KLIBShareDescriptionSet(share, shareinfo["desc"].asCString()) < 0) {
    MLOG_ERR(create ? "%s:%d failed to set share desc" : "%s:%d failed to update description");
    return false;
  }
  if (shareinfo["hidden"].isBool() &&
      KLIBShareBrowseableSet(share, !shareinfo["hidden"].asBool()) < 0) {
    MLOG_ERR("%s:%d failed to set browseable");
    return false;
  }
  if (shareinfo["hide_unreadable"].isBool() &&
      KLIBShareHideUnreadableSet(share, shareinfo["hide_unreadable"].asBool()) < 0) {
    MLOG_ERR("%s:%d failed to set hide unreadable");
    return false;
  }
  if (shareinfo["enable_recycle_bin"].isBool()) {
    const bool on = shareinfo["enable_recycle_bin"].asBool();
    applied->recycleChanged = on != ((share->fStatus & TANE_SHARE_ST_RECYCLE) != 0);
    if (KLIBShareRecycleStatusSet(share, on) < 0) {
      MLOG_ERR(create ? "%s:%d failed to set enable_recycle_bin"
                      : "%s:%d failed to set enable recycle bin");
      return false;
    }
  }
  if (shareinfo["recycle_bin_admin_only"].isBool()) {
    const bool adminOnly = shareinfo["recycle_bin_admin_only"].asBool();
    if (KLIBShareRecycleAdminOnlyStatusSet(share, adminOnly) < 0) {
      MLOG_ERR("%s:%d failed to set recycle bin dmin only");
      return false;
    }
    if (!SetRecycleBinACL(share->szPath, adminOnly)) return false;
  }
  // The unified permission is a setting of an existing Windows share only.
  if (!create && shareinfo["unite_permission"].isBool()) {
    int win = 0;
    if (KLIBShareIsWinShareGet(share, &win) == 0 && win) {
      applied->unite = shareinfo["unite_permission"].asBool();
      if (KLIBShareIsSkipSmbPermSet(share, !applied->unite) < 0) {
        MLOG_ERR("%s:%d failed to set skip unite");
        return false;
      }
    }
  }
  if (shareinfo["advanceperm"].isObject()) {
    const Json::Value& adv = shareinfo["advanceperm"];
    const int mask = (BoolOfKey(adv, "disable_list") ? 1 : 0) |
                     (BoolOfKey(adv, "disable_modify") ? 2 : 0) |
                     (BoolOfKey(adv, "disable_download") ? 4 : 0);
    if (KLIBShareAdvancePrivSet(share, mask) < 0) {
      MLOG_ERR("%s:%d Error: Invalid advance privalage: [%d].\n", mask);
      return false;
    }
  }
  return true;
}

void ShareHandler::MapShareWriteError(ShareWrite op, const std::string& name,
                                      const std::string& path) {
  const bool create = op == ShareWrite::kCreate;
  switch (KLIBCErrGet()) {
    case TANE_ERR_ACL_UNSUPPORTED:
      Fail(kCodeAclUnsupported);
      if (create) {
        MLOG_PLAT("%s:%d Error: ACL is not support for this volume or share name %s.[0x%04X %s:%d]",
                  name.c_str());
      } else {
        MLOG_ERR("%s:%d Error: ACL is not support for this volume or share name %s.", name.c_str());
      }
      return;
    case TANE_ERR_NOT_ENCRYPTED:
      Fail(kCodeEncryptionUnsupported);
      MLOG_ERR("%s:%d Error: %s Encrtyption is not support.", name.c_str());
      return;
    case TANE_ERR_SHARE_PATH:
      Fail(kCodeBadSharePath);
      MLOG_ERR("%s:%d Error: Share path %s is invalid.", path.c_str());
      return;
    case TANE_ERR_SHARE_NAME:
      Fail(kCodeBadShareName);
      MLOG_ERR("%s:%d Error: Share name %s is invalid.", name.c_str());
      return;
    default:
      break;
  }
  if (!create) {
    MLOG_PLAT("%s:%d Error: share update failed.[0x%04X %s:%d]");
    return;
  }
  // What only a new share's folder can run into.
  switch (KLIBCErrGet()) {
    case TANE_ERR_SHARE_EXISTS:
      Fail(kCodeShareExists);
      MLOG_ERR("%s:%d Error: Share %s is already exists.", name.c_str());
      break;
    case TANE_ERR_DEST_EXISTS:
      Fail(kCodeDestExists);
      MLOG_ERR("%s:%d The destination directory alredy exist, name:%s, path: %s", name.c_str(),
               path.c_str());
      break;
    case TANE_ERR_WRITE:
      Fail(kCodeWriteFailed);
      MLOG_PLAT("%s:%d Error: Write failed: %s. [0x%04X %s:%d]", path.c_str());
      break;
    default:
      MLOG_PLAT("%s:%d Error: %s share create failed.[0x%04X %s:%d]", name.c_str());
  }
}
