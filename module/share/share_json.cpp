// Share record to JSON: the always-present keys, then the extras that "additional" asked
// for, in a fixed order; the snapshot-only keys for shares that can have snapshots.
#include <strings.h>

#include <cstdlib>
#include <string>

#include "share/share_handler.h"
#include "tane/acl.h"
#include "tane/error.h"
#include "tane/exec.h"
#include "tane/fs.h"
#include "tane/share.h"
#include "tane/share_attr.h"
#include "tane/snapshot.h"
#include "tane/support.h"
#include "tane/task.h"

namespace {

// A flag counts when it is present and true.
bool On(const Json::Value& flags, const char* flag) {
  return flags.isObject() && flags.isMember(flag) && flags[flag].isBool() && flags[flag].asBool();
}

// blIsCow and blIsCompress count when present.
bool Present(const Json::Value& flags, const char* flag) {
  return flags.isObject() && flags.isMember(flag);
}

bool Bit(const _tag_TANESHARE* share, unsigned int bit) { return (share->fStatus & bit) != 0; }

// Takes a malloc'd text from the platform and frees it.
std::string TakeText(char* text) {
  std::string s = text ? text : "";
  free(text);
  return s;
}

const char* ExternalDevType(int type) {
  if (type == 1) return "USB";
  if (type == 2) return "ESATA";
  return "SDCARD";
}

// The entity path: the share's folder, or the cipher folder of an encrypted share. False
// (logged) when the cipher folder cannot be named.
bool ReadEntityPath(_tag_TANESHARE* share, std::string& entityPath) {
  entityPath = share->szPath;
  int isEnc = 0;
  KLIBShareIsEncryptionGet(share, &isEnc);
  if (!isEnc) return true;
  char buf[4096];
  if (KLIBShareEncryptPathGet(share->szPath.c_str(), buf, sizeof(buf)) < 0) {
    MLOG_PLAT("%s:%d failed to get entity path of %s [0x%04X %s:%d]", share->szName.c_str());
    return false;
  }
  entityPath = buf;
  return true;
}

// "hidden", the advanced privileges of "advance_privilege", the recycle bin and
// "hide_unreadable".
void FillAccessKeys(_tag_TANESHARE* share, const Json::Value& flags, int advPriv,
                    Json::Value& out) {
  if (On(flags, "blShowHidden")) {
    int browseable = 1;
    KLIBShareBrowseableGet(share, &browseable);
    out["hidden"] = browseable == 0;
  }
  if (On(flags, "blShowAdvPriv")) {
    out["disable_list"] = (advPriv & TANE_ADV_PRIV_DISABLE_LIST) != 0;
    out["disable_modify"] = (advPriv & TANE_ADV_PRIV_DISABLE_MODIFY) != 0;
    out["disable_download"] = (advPriv & TANE_ADV_PRIV_DISABLE_DOWNLOAD) != 0;
  }
  if (On(flags, "blShowRecyclebin")) {
    out["enable_recycle_bin"] = Bit(share, TANE_SHARE_ST_RECYCLE);
    out["recycle_bin_admin_only"] = Bit(share, TANE_SHARE_ST_RECYCLE_ADMIN);
  }
  if (On(flags, "blShowAdvSetting"))
    out["hide_unreadable"] = Bit(share, TANE_SHARE_ST_HIDE_UNREADABLE);
}

// "encryption" (0 plain, 1 locked, 2 unlocked), "enc_auto_mount" and the key length; plain
// values when the system does not support encrypted shares.
void FillEncryptionKeys(_tag_TANESHARE* share, const Json::Value& flags, Json::Value& out) {
  if (!On(flags, "blShowEnc")) return;
  if (!flags.isMember("haveSupportEnc")) {
    MLOG_ERR("%s:%d failed to get %s", "support_share_encryption");
  }
  if (!On(flags, "haveSupportEnc")) {
    out["encryption"] = 0;
    out["enc_auto_mount"] = false;
    return;
  }
  out["enc_auto_mount"] = Bit(share, TANE_SHARE_ST_AUTO_DECRYPT);
  int encryption = 0;
  if (Bit(share, TANE_SHARE_ST_ENCRYPTED)) {
    encryption = Bit(share, TANE_SHARE_ST_UNMOUNTED) ? 1 : 2;
    int keyLength = 32;
    KLIBShareEncKeyLengthGet(share, &keyLength);
    out["enc_aes_length"] = keyLength == 16 ? "AES128" : "AES256";
  }
  out["encryption"] = encryption;
}

// The permission mode and the kinds of folder: "is_aclmode", "migrate", "is_service_share",
// the single "disable_*" extras, "unite_permission", "is_support_acl", "is_sync_share".
void FillModeKeys(_tag_TANESHARE* share, const Json::Value& flags, int advPriv, Json::Value& out) {
  const char* name = share->szName.c_str();
  if (On(flags, "blIsACLMode")) {
    int win = 0;
    KLIBShareIsWinShareGet(share, &win);
    out["is_aclmode"] = win != 0;
  }
  // The platform's tests answer -1 on failure: only a positive answer counts as yes.
  if (On(flags, "blNeedMigrate")) out["migrate"] = TANEShareNeedMigrate(share) > 0;
  if (On(flags, "blIsServiceShare"))
    out["is_service_share"] = KLIBShareIsServiceShareName(name) != 0;
  if (On(flags, "blIsDisableList"))
    out["disable_list"] = (advPriv & TANE_ADV_PRIV_DISABLE_LIST) != 0;
  if (On(flags, "blIsDisableModify")) {
    out["disable_modify"] = (advPriv & TANE_ADV_PRIV_DISABLE_MODIFY) != 0;
  }
  if (On(flags, "blIsDisableDownload")) {
    out["disable_download"] = (advPriv & TANE_ADV_PRIV_DISABLE_DOWNLOAD) != 0;
  }
  if (On(flags, "blIsUnitePermission")) {
    int win = 0;
    int skip = 0;
    KLIBShareIsWinShareGet(share, &win);
    KLIBShareIsSkipSmbPermGet(share, &skip);
    out["unite_permission"] = win != 0 && skip == 0;
  }
  if (On(flags, "blIsSupportACL")) out["is_support_acl"] = TANEShareIsSupportAcl(share) > 0;
  if (On(flags, "blIsSyncShare")) {
    // FillGetShareParam reads the system's support once per request ("haveSupportS2S").
    const bool s2s = flags.isMember("haveSupportS2S") ? On(flags, "haveSupportS2S")
                                                      : KLIBCSupportGet("support_s2s") != 0;
    out["is_sync_share"] = s2s && TANES2SIsSyncedShare(name) != 0;
  }
}

// The forced read-only state with its reason and subscriber. The state is a pure read: it is
// looked up only when a flag needs it (a long list without extras is the common call).
void FillReadOnlyKeys(_tag_TANESHARE* share, const Json::Value& flags, Json::Value& out) {
  const char* name = share->szName.c_str();
  int readOnly = 0;
  if (On(flags, "blIsForceReadonly") || On(flags, "blShowForceReadonlyReason") ||
      On(flags, "blShowForceReadonlySubscriber")) {
    KLIBShareIsReadOnlyGet(share, &readOnly);
  }
  if (On(flags, "blIsForceReadonly")) out["is_force_readonly"] = readOnly != 0;
  if (On(flags, "blShowForceReadonlyReason")) {
    std::string reason;
    char* text = nullptr;
    if (readOnly && TANEShareAttrReadOnlyCanReg(name, 0, &text) == 0)
      reason = TakeText(text);
    else
      free(text);
    out["force_readonly_reason"] = reason;
  }
  if (On(flags, "blShowForceReadonlySubscriber")) {
    std::string subscriber;
    char* text = nullptr;
    if (readOnly && TANEShareAttrReadOnlySubscriberGet(name, &text) == 0 && text) {
      subscriber = TakeText(text);
    } else {
      free(text);
    }
    out["force_readonly_subscriber"] = subscriber;
  }
}

// True when a flag asks for a snapshot-only key and the share can have snapshots: its volume
// is btrfs and its entity path a subvolume. Looked up only when asked, like the read-only
// state.
bool IsSnapshotCapable(_tag_TANESHARE* share, const Json::Value& flags,
                       const std::string& entityPath) {
  bool wantsSnapshotKeys = Present(flags, "blIsCow") || Present(flags, "blIsCompress");
  for (const char* flag :
       {"blIsSnapshotBrowsing", "blIsShareQuota", "blSnapshotInfo", "blSnapshotList",
        "blSnapshotSchedule", "blLastSnapshot", "blSnapshotCount", "blSupportSnapshot"}) {
    wantsSnapshotKeys = wantsSnapshotKeys || On(flags, flag);
  }
  char volPath[4096];
  return wantsSnapshotKeys &&
         TANEShareVolPathGet(share->szPath.c_str(), volPath, sizeof(volPath)) == 0 &&
         TANEGetFSType(volPath, 0) == TANE_FS_BTRFS && TANEBtrfsIsSubVol(entityPath.c_str()) == 1;
}

// "support_snapshot" with the allowed snapshot actions, the cluster state, "is_exfat_share"
// and "is_cold_storage_share".
void FillCapabilityKeys(_tag_TANESHARE* share, const Json::Value& flags, bool snapshotCapable,
                        const std::string& entityPath, Json::Value& out) {
  if (On(flags, "blSupportSnapshot")) {
    out["support_snapshot"] = snapshotCapable;
    if (snapshotCapable) {
      int action = 511;
      if (TANEShareSnapBlackList(share, &action) < 0) {
        MLOG_ERR("%s:%d Failed to get share[%s] snapshot action", share->szName.c_str());
        out["support_action"] = 0;
      } else {
        out["support_action"] = action;
      }
      out["is_block_snap_action"] = Bit(share, TANE_SHARE_ST_SNAP_BLOCKED);
    }
  }
  if (On(flags, "blIsClusterShare")) {
    const bool cluster = Bit(share, TANE_SHARE_ST_CLUSTER);
    out["is_cluster_share"] = cluster;
    if (cluster) out["cluster_share_mount"] = !Bit(share, TANE_SHARE_ST_UNMOUNTED);
  }
  if (On(flags, "blExFATShare")) {
    out["is_exfat_share"] = TANEGetFSType(entityPath.c_str(), 0) == TANE_FS_EXFAT;
  }
  if (On(flags, "blColdStorageShare"))
    out["is_cold_storage_share"] = KLIBIsColdStorageShare(share) != 0;
}

}  // namespace

// The steps in the order of their platform reads; each adds the keys its flags ask for.
void ShareHandler::ShareStrctToJson(_tag_TANESHARE* share, Json::Value* flagsPtr,
                                    Json::Value& out) {
  if (!share) {
    MLOG_PLAT("%s:%d bad parameters![0x%04X %s:%d]");
    return;
  }
  static const Json::Value kNoFlags(Json::objectValue);
  const Json::Value& flags = flagsPtr ? *flagsPtr : kNoFlags;
  std::string entityPath;
  if (!ReadEntityPath(share, entityPath)) return;
  FillIdentityKeys(share, out);
  int advPriv = 0;
  KLIBShareAdvancePrivGet(share, &advPriv);
  FillAccessKeys(share, flags, advPriv, out);
  FillEncryptionKeys(share, flags, out);
  FillModeKeys(share, flags, advPriv, out);
  FillReadOnlyKeys(share, flags, out);
  if (On(flags, "blIsShareMoving")) {
    std::string taskId;
    out["is_share_moving"] = IsShareMoving(share->szName.c_str(), taskId);
    out["task_id"] = taskId;
  }
  const bool snapshotCapable = IsSnapshotCapable(share, flags, entityPath);
  if (snapshotCapable) FillSnapshotKeys(share, flags, entityPath, out);
  FillCapabilityKeys(share, flags, snapshotCapable, entityPath, out);
}

// The keys every share has: name, description, uuid, external device, volume.
void ShareHandler::FillIdentityKeys(_tag_TANESHARE* share, Json::Value& out) {
  out["name"] = share->szName;
  out["desc"] = share->szComment;
  out["is_usb_share"] = false;
  char uuid[37];
  if (TANEShareUuidGet(share, uuid, sizeof(uuid)) < 0) {
    MLOG_ERR("%s:%d failed to get share uuid of %s", share->szName.c_str());
  } else {
    out["uuid"] = uuid;
  }
  const int external = CheckIsExternalShare(share->szName);
  if (external) {
    out["is_usb_share"] = true;
    out["external_dev_type"] = ExternalDevType(external);
  }
  TANEVOLPATHINFO volume;
  if (VolumePathParseEx(share->szPath.c_str(), &volume) == 0 &&
      (volume.flags & TANE_VOLFLAG_REMOVABLE)) {
    out["display_vol_name"] =
        TANE::WBT::STORAGE_WEBUTILS::Volume::ToUIUsbSataVolumeStr(volume.szVolPath);
  }
  out["vol_path"] = volume.szVolPath;
}

// The keys of a snapshot-capable share: browsing, quota, "snapshot_info" and the btrfs
// copy-on-write and compression of its subvolume (the entity path).
void ShareHandler::FillSnapshotKeys(_tag_TANESHARE* share, const Json::Value& flags,
                                    const std::string& entityPath, Json::Value& out) {
  if (On(flags, "blIsSnapshotBrowsing")) {
    out["enable_snapshot_browsing"] = Bit(share, TANE_SHARE_ST_SNAP_BROWSE);
  }
  if (On(flags, "blIsShareQuota")) {
    TANESHAREQUOTA quota;
    if (TANEQuotaShareQuotaGet(share, &quota) < 0) {
      MLOG_ERR("%s:%d Failed to get share[%s] quota", share->szName.c_str());
    } else {
      out["quota_value"] = quota.quota;
      out["share_quota_used"] = TANEUnitTrans(1, static_cast<float>(quota.used));
    }
  }
  Json::Value info(Json::objectValue);
  bool hasInfo = false;
  if (On(flags, "blSnapshotInfo")) {
    FillSnapshotList(share, info);
    FillSnapshotSchedule(share, info);
    hasInfo = true;
  } else {
    if (On(flags, "blSnapshotList")) {
      FillSnapshotList(share, info);
      hasInfo = true;
    }
    if (On(flags, "blSnapshotSchedule")) {
      FillSnapshotSchedule(share, info);
      hasInfo = true;
    }
  }
  if (On(flags, "blLastSnapshot")) {
    char latest[4096];
    if (TANEShareSnapGetLatest(share, latest, sizeof(latest)) > 0) {
      info["last_snapshot"]["time"] = latest;
    }
    hasInfo = true;
  }
  if (On(flags, "blSnapshotCount")) {
    int count = 0;
    if (TANEShareSnapGetSnapCount(share, &count, 0) >= 0) info["snapshot_count"] = count;
    hasInfo = true;
  }
  // Written only when something was found for it (an empty object says nothing).
  if (hasInfo && !info.empty()) out["snapshot_info"] = info;
  if (Present(flags, "blIsCow")) {
    out["enable_share_cow"] = KLIBFSGetBTRFSNodatacow(entityPath.c_str()) != 1;
  }
  if (Present(flags, "blIsCompress")) {
    out["enable_share_compress"] = KLIBFSGetBTRFSCompression(entityPath.c_str()) == 1;
  }
}

bool ShareHandler::IsShareMoving(const char* name, std::string& taskId) {
  VUK::TaskMgr mgr("@administrators");
  std::vector<std::string> ids = mgr.getAllTaskId("sharemove");
  for (const auto& id : ids) {
    std::shared_ptr<VUK::Task> task = mgr.getTask(id);
    if (!task) return false;
    Json::Value info = task->getProperty("info");
    if (!info.isObject() || !info["param"].isObject() || !info["param"]["name"].isString() ||
        info["param"]["name"].asString() != name) {
      continue;
    }
    if (KLIBCProcAlive(task->getCreatePid())) {
      taskId = "@administrators/" + id;
      return true;
    }
    task->remove();
  }
  return false;
}

int ShareHandler::CheckIsExternalShare(std::string name) {
  if (TANEShareIsSdShare(name.c_str())) return 3;
  if (BlShareIIsUsbSection(name.c_str())) return 1;
  if (BlShareIIsSATASection(name.c_str())) return 2;
  return 0;
}

bool ShareHandler::IsSupportEncryption() {
  return strcasecmp(conf_.Def("support_share_encryption", "").c_str(), "yes") == 0;
}
