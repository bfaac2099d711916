// ShareHandler: `set` and its pre-check `validate_set`. A change of volume, encryption or
// btrfs copy-on-write/compression is handed to the move task (share_move.cpp).
#include <strings.h>

#include <cstring>

#include "share/share_handler.h"
#include "tane/share/record.h"
#include "tane/fs/fs.h"
#include "tane/service/service.h"
#include "tane/share/attr.h"
#include "tane/folder/move.h"
#include "tane/base/machine.h"

using tane::ListOwner;
using tane::ShareOwner;
using tane::module::ShareReadLog;

namespace {

const char kShareLock[] = TANE_SHARE_LOCK;

// "encryption", "decryption" or "" for the requested encryption against the share's flag.
std::string TransformOf(const Json::Value& shareinfo, int encrypted) {
  // A value that is missing or not a boolean asks for no change. With encrypted 0, true gives
  // "encryption" and false gives ""; with encrypted 1, false gives "decryption" and true gives "".
  if (!shareinfo["encryption"].isBool()) return "";
  if (shareinfo["encryption"].asBool() && encrypted != 1) return "encryption";
  if (!shareinfo["encryption"].asBool() && encrypted != 0) return "decryption";
  return "";
}

bool BoolOf(const Json::Value& shareinfo, const char* key) {
  return shareinfo[key].isBool() && shareinfo[key].asBool();
}

}  // namespace

// Tells ValidateUpdate whether the edit disturbs the running services: a new name, a new path or
// another encryption state. A share that cannot be read answers false, which ValidateUpdate takes
// as nothing to warn about.
bool ShareHandler::DoesServiceNeedPause(const std::string& name, const Json::Value& shareinfo) {
  // A rename is decided before the share is read, since it needs no comparison with the stored
  // record.
  if (shareinfo["name"].asString() != name) return true;
  ShareOwner share;
  if (TANEShareGet(name.c_str(), share.addr()) < 0) {
    MLOG_PLAT("%s:%d TANEShareGet(%s) failed.[0x%04X %s:%d]", name.c_str());
    return false;
  }
  char path[4096] = {0};
  if (TANEShareGetNewSharePath(share.get(), shareinfo["vol_path"].asCString(), path,
                               sizeof(path) - 1) == 0 &&
      share->szPath != path)
    return true;
  int encrypted = 0;
  if (KLIBShareIsEncryptionGet(share.get(), &encrypted) < 0) return false;
  return (encrypted != 0) != BoolOf(shareinfo, "encryption");
}

// Step 12 of `set`: whether the edit needs the move task, and which transform. false when a
// step failed (logged); else *start tells whether to hand over.
bool ShareHandler::NeedMoveTask(_tag_TANESHARE* share, const Json::Value& shareinfo,
                                std::string& transform, bool& start) {
  start = false;
  const std::string& name = share->szName;
  TANEVOLPATHINFO volume;
  if (VolumePathParseEx(share->szPath.c_str(), &volume) < 0) {
    MLOG_PLAT("%s:%d failed to get volume info of %s[0x%04X %s:%d]", share->szPath.c_str());
    return false;
  }
  const bool volumeChanges =
      shareinfo["vol_path"].isString() && shareinfo["vol_path"].asString() != volume.szVolPath;
  int encrypted = 0;
  if (KLIBShareIsEncryptionGet(share, &encrypted) < 0) {
    MLOG_PLAT("%s:%d failed to get share status of %s [0x%04X %s:%d]", name.c_str());
    return false;
  }
  transform = TransformOf(shareinfo, encrypted);
  bool convert = false;
  if (KLIBCFileCheckKeyValue("/etc.defaults/taneinfo.conf",
                             "support_btrfs_share_cow_compr_convertion", "yes") == 1) {
    std::string path = share->szPath;
    if (encrypted == 1) {
      char entity[4096] = {0};
      if (KLIBShareEncryptPathGet(share->szPath.c_str(), entity, sizeof(entity)) < 0) {
        MLOG_PLAT("%s:%d failed to get entity path of %s [0x%04X %s:%d]", name.c_str());
        return false;
      }
      path = entity;
    }
    if (TANEBtrfsIsSubVol(path.c_str()) == 1) {
      const bool cow = KLIBFSGetBTRFSNodatacow(path.c_str()) != 1;
      const bool compress = KLIBFSGetBTRFSCompression(path.c_str()) == 1;
      // A key that is not sent leaves its setting as it is (read as false it would start a
      // copy of the whole folder for an edit of its description).
      convert =
          (shareinfo["enable_share_compress"].isBool() &&
           shareinfo["enable_share_compress"].asBool() != compress) ||
          (shareinfo["enable_share_cow"].isBool() && shareinfo["enable_share_cow"].asBool() != cow);
    }
  }
  // The destination was checked to be a volume by UpdateShare, before the lock.
  start = !transform.empty() || volumeChanges || convert;
  return true;
}

void ShareHandler::UpdateShare() {
  Answer([&](Json::Value& data) {
    std::string name;
    Json::Value shareinfo;
    if (!CheckShareParam(name, shareinfo)) return false;
    TANEMOUNTVOLINFO dst;
    if (TANEMountVolInfoGet(shareinfo["vol_path"].asCString(), &dst) < 0) {
      MLOG_PLAT("%s:%d Failed to get Dst Volume Info. [0x%04X %s:%d]");
      return false;
    }
    // The destination is a volume itself (not a folder on one, not a path that only leads
    // to one): refused before anything changes, never handed to the move task.
    if (!dst.found || shareinfo["vol_path"].asString() != dst.szVolPath) {
      MLOG_ERR("%s:%d can't found volume path %s", shareinfo["vol_path"].asCString());
      return Fail(tane::module::kCodeBadVolume);
    }
    int fd = -1;
    if (!LockFile(kShareLock, true, &fd)) {
      MLOG_ERR("%s:%d ExLock '%s' failed.", kShareLock);
      return Fail(tane::module::kCodeLockFailed);
    }
    ShareOwner share;
    bool handedOver = false;
    const bool ok = UpdateShareSteps(name, shareinfo, dst, fd, share, handedOver);
    if (handedOver) {
      Streamed();  // the move task answers
      return true;
    }
    UnlockFile(fd);
    share.reset();
    ResumeService();
    if (!ok) return false;
    data["name"] = shareinfo["name"];
    if (!UpdateBtrfsShareAttribute(shareinfo))
      MLOG_ERR("%s:%d Failed to update btrfs share attribute");
    TANEServiceTypeReload(8);
    if (shareinfo.isMember("is_ftp_anonymous_chroot_conflict"))
      data["is_ftp_anonymous_chroot_conflict"] = true;
    return true;
  });
}

bool ShareHandler::UpdateShareSteps(const std::string& name, Json::Value& shareinfo,
                                    const TANEMOUNTVOLINFO& dst, int fd, ShareOwner& share,
                                    bool& handedOver) {
  if (!MREAD_SHARE(name, share, ShareReadLog::kPlatform)) return false;
  // btrfs compresses only copy-on-write data: refused before anything changes where the
  // folder would be on btrfs (elsewhere neither setting applies).
  if (dst.fsType == TANE_FS_BTRFS && shareinfo["enable_share_cow"].isBool() &&
      !shareinfo["enable_share_cow"].asBool() && shareinfo["enable_share_compress"].isBool() &&
      shareinfo["enable_share_compress"].asBool()) {
    MLOG_ERR("%s:%d Error: compression needs copy-on-write");
    return Fail(tane::module::kCodeBadParam);
  }
  int encrypted = 0;
  if (KLIBShareIsEncryptionGet(share.get(), &encrypted) < 0) encrypted = 0;
  if (KLIBCIsUSBStation() && encrypted && dst.fsType != 1 && dst.fsType != 2) {
    MLOG_ERR("%s:%d Don't support encryption share on non EXT file system.");
    return Fail(tane::module::kCodeBadVolume);
  }
  TANEMOUNTVOLINFO current;
  if (TANEMountVolInfoGet(share->szPath.c_str(), &current) < 0 || !current.found) {
    MLOG_PLAT("%s:%d can't found volume path %s[0x%04X %s:%d]", share->szPath.c_str());
    return Fail(tane::module::kCodeBadVolume);
  }
  if (!current.writable) {
    MLOG_PLAT("%s:%d volume readonly %s[0x%04X %s:%d]", share->szPath.c_str());
    return Fail(tane::module::kCodeVolumeReadOnly);
  }
  if (!PauseService(name.c_str())) return false;
  std::string current_name = name;
  if (!RenameShare(current_name, shareinfo)) {
    MLOG_PLAT("%s:%d failed to rename [%s -> %s][0x%04X %s:%d]", name.c_str(),
              shareinfo["name"].asCString());
    return false;
  }
  const std::string newName = shareinfo["name"].asString();
  if (!UpdateShareAttribute(shareinfo)) {
    MLOG_PLAT("%s:%d failed to update share %s[0x%04X %s:%d]", newName.c_str());
    return false;
  }
  if (!shareinfo["vol_path"].isString() && !shareinfo["encryption"].isBool()) return true;
  // The record as it is now (renamed, attributes saved).
  share.reset();
  if (!MREAD_SHARE(newName, share, ShareReadLog::kPlatform)) return false;
  std::string transform;
  bool start = false;
  if (!NeedMoveTask(share.get(), shareinfo, transform, start)) return false;
  if (!start) return true;
  char dest[4096] = {0};
  if (TANEShareBinPathGet(shareinfo["vol_path"].asCString(), dest, 4095) < 0) {
    MLOG_ERR("%s:%d Fail to get share bin path from path [%s]", shareinfo["vol_path"].asCString());
    return false;
  }
  share.reset();
  handedOver = true;
  MoveShareStart(newName, dest, transform, fd, shareinfo);
  return true;
}

// Checks an edit without making it. Notices for an accepted edit are collected in body; what
// blocks an edit is collected in warnings, which outlives the Answer callback's own variables.
void ShareHandler::PreActionUpdateShare() {
  Json::Value warnings(Json::objectValue);
  Answer([&](Json::Value& body) {
    ListOwner list(KLIBCSzListAlloc(1024));
    if (!list) {
      MLOG_PLAT("%s:%d Alloc list failed[0x%04X %s:%d]");
      return false;
    }
    std::string name;
    Json::Value shareinfo;
    const bool ok =
        CheckShareParam(name, shareinfo) && ValidateUpdate(name, shareinfo, body, warnings);
    // Warnings are sent as error data and so matter just for a refusal; a failure that gathered
    // none leaves errorData_ as it was.
    if (!ok && !warnings.empty()) errorData_ = warnings;
    return ok;
  });
}

// Returns false when the edit must be refused or a check broke down, true with notices in body
// otherwise. The rename checks come first, then the services, then the move and the encryption.
bool ShareHandler::ValidateUpdate(const std::string& name, const Json::Value& shareinfo,
                                  Json::Value& body, Json::Value& warnings) {
  const std::string newName = shareinfo["name"].asString();
  if (newName != name) {
    if (!CheckDeleteRename(name, warnings)) return false;
    // The backup share, in whatever letter case, cannot be renamed while rsyncd is enabled and the
    // "netbkp" setting is yes. A setting that is not there counts as "no" and does not block.
    if (strcasecmp(name.c_str(), "netbackup") == 0 && KLIBServiceIsEnabled("rsyncd") == 1 &&
        strcasecmp(conf_.Def("netbkp", "no").c_str(), "yes") == 0) {
      warnings["warning_package"].append("netbackup");
      warnings["warning_disable_package"].append("netbackup");
      return false;
    }
    // Only -1 is an internal error here; other results let the validation go on.
    if (RunFeasibilityCheck(body, 1, name.c_str(), newName.c_str(), nullptr) == -1) {
      MLOG_ERR("%s:%d Feasibility check share rename [%s] internal error.", name.c_str());
      return false;
    }
  }
  // An edit that disturbs no service ends here, so the volume and encryption checks below are
  // skipped as well.
  if (!DoesServiceNeedPause(name, shareinfo)) return true;
  ListOwner services(KLIBCSzListAlloc(1024));
  if (!services || TANEServiceResourceReverseTraversal(name.c_str(), 2, services.addr()) != 0) {
    MLOG_PLAT("%s:%d Service Resource Traversal [%s] failed[0x%04X %s:%d]", name.c_str());
    return false;
  }
  for (int i = 0; i < services->nItem; ++i) {
    const char* id = KLIBCSzListGet(services.get(), i);
    // A service is listed when the user can control it and it is enabled now; others would be no
    // news to the user.
    if (TANEServiceIsUserControllable(id) != 1 || KLIBServiceIsEnabled(id) != 1) continue;
    char display[512] = {0};
    if (KLIBServicecfgDisplayNameGet(id, display, sizeof(display)) < 0) {
      MLOG_PLAT("%s:%d Failed to get display name of [%s][0x%04X %s:%d]", id);
      // The service id takes the place of a name that cannot be read, so the warning still lists
      // the service.
      snprintf(display, sizeof(display), "%s", id);
    }
    body["warning_pause_service"].append(display);
  }
  // These two record which checks below applied, so that the snapshot check at the end runs once,
  // even for an edit that both moves and transforms.
  bool moves = false, transforms = false;
  if (shareinfo["vol_path"].isString()) {
    ShareOwner share;
    TANEVOLPATHINFO volume;
    // A share or volume that cannot be read is logged and skips the move check without refusing
    // the edit; -1 from the check itself does refuse it.
    if (TANEShareGet(name.c_str(), share.addr()) < 0) {
      MLOG_PLAT("%s:%d failed to TANEShareGet [%s][0x%04X %s:%d]", name.c_str());
    } else if (VolumePathParseEx(share->szPath.c_str(), &volume) < 0) {
      MLOG_PLAT("%s:%d failed to get volume info of %s[0x%04X %s:%d]", share->szPath.c_str());
    } else if (shareinfo["vol_path"].asString() != volume.szVolPath) {
      if (RunFeasibilityCheck(body, 2, name.c_str(), volume.szVolPath,
                              shareinfo["vol_path"].asCString()) == -1) {
        MLOG_ERR("%s:%d Feasibility check share move [%s] internal error.", name.c_str());
        return false;
      }
      moves = true;
    }
  }
  if (shareinfo["encryption"].isBool()) {
    ShareOwner share;
    int encrypted = 0;
    if (TANEShareGet(name.c_str(), share.addr()) < 0) {
      MLOG_PLAT("%s:%d failed to TANEShareGet [%s][0x%04X %s:%d]", name.c_str());
    } else if (KLIBShareIsEncryptionGet(share.get(), &encrypted) == 0) {
      // The same rule as in NeedMoveTask, so validation and the edit agree on what counts as a
      // conversion. Sending the present state again gives an empty text and no check.
      const std::string transform = TransformOf(shareinfo, encrypted);
      if (!transform.empty()) {
        if (RunFeasibilityCheck(body, 17, name.c_str(), transform.c_str(), nullptr) == -1) {
          MLOG_ERR("%s:%d Feasibility check share transform [%s] internal error.", name.c_str());
          return false;
        }
        // Set for encrypting alone; a decryption passes the same check but adds no mark of its
        // own.
        if (transform == "encryption") body["warning_share_encryption"] = true;
        transforms = true;
      }
    }
  }
  if ((moves || transforms) &&
      RunFeasibilityCheck(body, 36, name.c_str(), nullptr, nullptr) == -1) {
    MLOG_ERR("%s:%d Feasibility check share snapshot drop [%s] internal error.", name.c_str());
    return false;
  }
  return true;
}
