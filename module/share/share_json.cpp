// Share record to JSON: the always-present keys, then the extras that "additional" asked
// for, in a fixed order; the snapshot-only keys for shares that can have snapshots.
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "share/share_handler.h"
#include "share/share_json.h"
#include "tane/share/acl.h"
#include "tane/base/error.h"
#include "tane/base/exec.h"
#include "tane/fs/fs.h"
#include "tane/share/record.h"
#include "tane/share/attr.h"
#include "tane/snapshot/snapshot.h"
#include "tane/base/support.h"
#include "tane/system/task.h"
#include "tane/fs/volume.h"

namespace {

using tane::module::ShareJsonFlags;
using tane::module::ShareJsonPass;

// A flag counts when it is present and true.
bool On(const Json::Value& flags, const char* flag) {
  if (!flags.isObject()) return false;
  const Json::Value* v = flags.find(flag, flag + strlen(flag));
  return v && v->isBool() && v->asBool();
}

// blIsCow and blIsCompress count when present.
bool Present(const Json::Value& flags, const char* flag) {
  return flags.isObject() && flags.find(flag, flag + strlen(flag)) != nullptr;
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
void FillAccessKeys(_tag_TANESHARE* share, const ShareJsonFlags& flags, int advPriv,
                    Json::Value& out) {
  if (flags.showHidden) {
    int browseable = 1;
    KLIBShareBrowseableGet(share, &browseable);
    out["hidden"] = browseable == 0;
  }
  if (flags.showAdvPriv) {
    out["disable_list"] = (advPriv & TANE_ADV_PRIV_DISABLE_LIST) != 0;
    out["disable_modify"] = (advPriv & TANE_ADV_PRIV_DISABLE_MODIFY) != 0;
    out["disable_download"] = (advPriv & TANE_ADV_PRIV_DISABLE_DOWNLOAD) != 0;
  }
  if (flags.showRecyclebin) {
    out["enable_recycle_bin"] = Bit(share, TANE_SHARE_ST_RECYCLE);
    out["recycle_bin_admin_only"] = Bit(share, TANE_SHARE_ST_RECYCLE_ADMIN);
  }
  if (flags.showAdvSetting) out["hide_unreadable"] = Bit(share, TANE_SHARE_ST_HIDE_UNREADABLE);
}

// "encryption" (0 plain, 1 locked, 2 unlocked), "enc_auto_mount" and the key length; plain
// values when the system does not support encrypted shares.
void FillEncryptionKeys(_tag_TANESHARE* share, const ShareJsonFlags& flags, Json::Value& out) {
  if (!flags.showEnc) return;
  if (!flags.knowsSupportEnc) {
    MLOG_ERR("%s:%d failed to get %s", "support_share_encryption");
  }
  if (!flags.supportEnc) {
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
void FillModeKeys(_tag_TANESHARE* share, const ShareJsonFlags& flags, int advPriv,
                  Json::Value& out) {
  const char* name = share->szName.c_str();
  if (flags.aclMode) {
    int win = 0;
    KLIBShareIsWinShareGet(share, &win);
    out["is_aclmode"] = win != 0;
  }
  // The platform's tests answer -1 on failure: only a positive answer counts as yes.
  if (flags.needMigrate) out["migrate"] = TANEShareNeedMigrate(share) > 0;
  if (flags.serviceShare) out["is_service_share"] = KLIBShareIsServiceShareName(name) != 0;
  if (flags.disableList) out["disable_list"] = (advPriv & TANE_ADV_PRIV_DISABLE_LIST) != 0;
  if (flags.disableModify) {
    out["disable_modify"] = (advPriv & TANE_ADV_PRIV_DISABLE_MODIFY) != 0;
  }
  if (flags.disableDownload) {
    out["disable_download"] = (advPriv & TANE_ADV_PRIV_DISABLE_DOWNLOAD) != 0;
  }
  if (flags.unitePermission) {
    int win = 0;
    int skip = 0;
    KLIBShareIsWinShareGet(share, &win);
    KLIBShareIsSkipSmbPermGet(share, &skip);
    out["unite_permission"] = win != 0 && skip == 0;
  }
  if (flags.supportAcl) out["is_support_acl"] = TANEShareIsSupportAcl(share) > 0;
  if (flags.syncShare) {
    // FillGetShareParam reads the system's support once per request ("haveSupportS2S").
    const bool s2s = flags.knowsSupportS2S ? flags.supportS2S : KLIBCSupportGet("support_s2s") != 0;
    out["is_sync_share"] = s2s && TANES2SIsSyncedShare(name) != 0;
  }
}

// The forced read-only state with its reason and subscriber. The state is a pure read: it is
// looked up only when a flag needs it (a long list without extras is the common call).
void FillReadOnlyKeys(_tag_TANESHARE* share, const ShareJsonFlags& flags, Json::Value& out) {
  const char* name = share->szName.c_str();
  int readOnly = 0;
  if (flags.forceReadonly || flags.forceReadonlyReason || flags.forceReadonlySubscriber) {
    KLIBShareIsReadOnlyGet(share, &readOnly);
  }
  if (flags.forceReadonly) out["is_force_readonly"] = readOnly != 0;
  if (flags.forceReadonlyReason) {
    std::string reason;
    char* text = nullptr;
    if (readOnly && TANEShareAttrReadOnlyCanReg(name, 0, &text) == 0)
      reason = TakeText(text);
    else
      free(text);
    out["force_readonly_reason"] = reason;
  }
  if (flags.forceReadonlySubscriber) {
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
bool IsSnapshotCapable(_tag_TANESHARE* share, const ShareJsonFlags& flags,
                       const std::string& entityPath) {
  char volPath[4096];
  return flags.wantsSnapshotKeys &&
         TANEShareVolPathGet(share->szPath.c_str(), volPath, sizeof(volPath)) == 0 &&
         TANEGetFSType(volPath, 0) == TANE_FS_BTRFS && TANEBtrfsIsSubVol(entityPath.c_str()) == 1;
}

// "support_snapshot" with the allowed snapshot actions, the cluster state, "is_exfat_share"
// and "is_cold_storage_share".
void FillCapabilityKeys(_tag_TANESHARE* share, const ShareJsonFlags& flags, bool snapshotCapable,
                        const std::string& entityPath, Json::Value& out) {
  if (flags.supportSnapshot) {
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
  if (flags.clusterShare) {
    const bool cluster = Bit(share, TANE_SHARE_ST_CLUSTER);
    out["is_cluster_share"] = cluster;
    if (cluster) out["cluster_share_mount"] = !Bit(share, TANE_SHARE_ST_UNMOUNTED);
  }
  if (flags.exfatShare) {
    out["is_exfat_share"] = TANEGetFSType(entityPath.c_str(), 0) == TANE_FS_EXFAT;
  }
  if (flags.coldStorageShare) out["is_cold_storage_share"] = KLIBIsColdStorageShare(share) != 0;
}

}  // namespace

// The steps in the order of their platform reads; each adds the keys its flags ask for.
void ShareHandler::ShareStrctToJson(_tag_TANESHARE* share, ShareJsonPass& pass, Json::Value& out) {
  if (!share) {
    MLOG_PLAT("%s:%d bad parameters![0x%04X %s:%d]");
    return;
  }
  const ShareJsonFlags& flags = pass.flags;
  std::string entityPath;
  if (!ReadEntityPath(share, entityPath)) return;
  FillIdentityKeys(share, out);
  int advPriv = 0;
  KLIBShareAdvancePrivGet(share, &advPriv);
  FillAccessKeys(share, flags, advPriv, out);
  FillEncryptionKeys(share, flags, out);
  FillModeKeys(share, flags, advPriv, out);
  FillReadOnlyKeys(share, flags, out);
  if (flags.shareMoving) {
    std::string taskId;
    out["is_share_moving"] = pass.moves.IsMoving(share->szName.c_str(), taskId);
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
void ShareHandler::FillSnapshotKeys(_tag_TANESHARE* share, const ShareJsonFlags& flags,
                                    const std::string& entityPath, Json::Value& out) {
  if (flags.snapshotBrowsing) {
    out["enable_snapshot_browsing"] = Bit(share, TANE_SHARE_ST_SNAP_BROWSE);
  }
  if (flags.shareQuota) {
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
  if (flags.snapshotInfo) {
    FillSnapshotList(share, info);
    FillSnapshotSchedule(share, info);
    hasInfo = true;
  } else {
    if (flags.snapshotList) {
      FillSnapshotList(share, info);
      hasInfo = true;
    }
    if (flags.snapshotSchedule) {
      FillSnapshotSchedule(share, info);
      hasInfo = true;
    }
  }
  if (flags.lastSnapshot) {
    char latest[4096];
    if (TANEShareSnapGetLatest(share, latest, sizeof(latest)) > 0) {
      info["last_snapshot"]["time"] = latest;
    }
    hasInfo = true;
  }
  if (flags.snapshotCount) {
    int count = 0;
    if (TANEShareSnapGetSnapCount(share, &count, 0) >= 0) info["snapshot_count"] = count;
    hasInfo = true;
  }
  // Written only when something was found for it (an empty object says nothing).
  if (hasInfo && !info.empty()) out["snapshot_info"] = info;
  if (flags.cowPresent) {
    out["enable_share_cow"] = KLIBFSGetBTRFSNodatacow(entityPath.c_str()) != 1;
  }
  if (flags.compressPresent) {
    out["enable_share_compress"] = KLIBFSGetBTRFSCompression(entityPath.c_str()) == 1;
  }
}

namespace tane::module {

ShareJsonFlags::ShareJsonFlags(const Json::Value& f)
    : showHidden(On(f, "blShowHidden")),
      showAdvPriv(On(f, "blShowAdvPriv")),
      showRecyclebin(On(f, "blShowRecyclebin")),
      showAdvSetting(On(f, "blShowAdvSetting")),
      showEnc(On(f, "blShowEnc")),
      knowsSupportEnc(Present(f, "haveSupportEnc")),
      supportEnc(On(f, "haveSupportEnc")),
      aclMode(On(f, "blIsACLMode")),
      needMigrate(On(f, "blNeedMigrate")),
      serviceShare(On(f, "blIsServiceShare")),
      disableList(On(f, "blIsDisableList")),
      disableModify(On(f, "blIsDisableModify")),
      disableDownload(On(f, "blIsDisableDownload")),
      unitePermission(On(f, "blIsUnitePermission")),
      supportAcl(On(f, "blIsSupportACL")),
      syncShare(On(f, "blIsSyncShare")),
      knowsSupportS2S(Present(f, "haveSupportS2S")),
      supportS2S(On(f, "haveSupportS2S")),
      forceReadonly(On(f, "blIsForceReadonly")),
      forceReadonlyReason(On(f, "blShowForceReadonlyReason")),
      forceReadonlySubscriber(On(f, "blShowForceReadonlySubscriber")),
      shareMoving(On(f, "blIsShareMoving")),
      snapshotBrowsing(On(f, "blIsSnapshotBrowsing")),
      shareQuota(On(f, "blIsShareQuota")),
      snapshotInfo(On(f, "blSnapshotInfo")),
      snapshotList(On(f, "blSnapshotList")),
      snapshotSchedule(On(f, "blSnapshotSchedule")),
      lastSnapshot(On(f, "blLastSnapshot")),
      snapshotCount(On(f, "blSnapshotCount")),
      cowPresent(Present(f, "blIsCow")),
      compressPresent(Present(f, "blIsCompress")),
      supportSnapshot(On(f, "blSupportSnapshot")),
      clusterShare(On(f, "blIsClusterShare")),
      exfatShare(On(f, "blExFATShare")),
      coldStorageShare(On(f, "blColdStorageShare")),
      wantsSnapshotKeys(cowPresent || compressPresent || snapshotBrowsing || shareQuota ||
                        snapshotInfo || snapshotList || snapshotSchedule || lastSnapshot ||
                        snapshotCount || supportSnapshot) {}

bool MoveTasks::IsMoving(const char* name, std::string& taskId) {
  if (!loaded_) {
    loaded_ = true;
    VUK::TaskMgr mgr("@administrators");
    for (const auto& id : mgr.getAllTaskId("sharemove")) {
      Entry entry;
      entry.task = mgr.getTask(id);
      entry.id = id;
      if (entry.task) {
        Json::Value info = entry.task->getProperty("info");
        entry.hasName =
            info.isObject() && info["param"].isObject() && info["param"]["name"].isString();
        if (entry.hasName) entry.name = info["param"]["name"].asString();
      }
      const bool last = !entry.task;
      entries_.push_back(std::move(entry));
      if (last) break;  // the search of every share ends at an unreadable task
    }
  }
  for (Entry& entry : entries_) {
    if (!entry.task) return false;
    if (entry.removed || !entry.hasName || entry.name != name) continue;
    if (KLIBCProcAlive(entry.task->getCreatePid())) {
      taskId = "@administrators/" + entry.id;
      return true;
    }
    entry.task->remove();
    entry.removed = true;
  }
  return false;
}

}  // namespace tane::module

// The volume's kind read once: SD card 3, USB 1, eSATA 2, else 0.
int ShareHandler::CheckIsExternalShare(std::string name) {
  const int kind = TANEShareVolumeKindGet(name.c_str());
  if (kind == TANE_VOL_SD) return 3;
  if (kind == TANE_VOL_USB) return 1;
  if (kind == TANE_VOL_SATA) return 2;
  return 0;
}

bool ShareHandler::IsSupportEncryption() {
  return strcasecmp(conf_.Def("support_share_encryption", "").c_str(), "yes") == 0;
}
