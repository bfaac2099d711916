// Share list and get: the request's options become a flag object, the platform's
// enumeration filters and pages through the callback, each share becomes its JSON object.
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "frame/params.h"
#include "share/share_handler.h"
#include "share/share_json.h"
#include "tane/share/acl.h"
#include "tane/base/conf.h"
#include "tane/base/error.h"
#include "tane/fs/fs.h"
#include "tane/base/list.h"
#include "tane/share/record.h"
#include "tane/share/attr.h"
#include "tane/base/store.h"
#include "tane/base/support.h"

using tane::ListOwner;
using tane::ShareOwner;
using tane::module::ClampedInt;
using tane::module::kTypeArray;
using tane::module::kTypeBool;
using tane::module::kTypeString;
using tane::module::kTypeStringOrArray;
using tane::module::Rules;
using tane::module::ShareReadLog;

namespace {

// Extras of "additional" and the flags they set.
const struct {
  const char* extra;
  const char* flag;
} kExtraFlags[] = {
    {"hidden", "blShowHidden"},
    {"advance_privilege", "blShowAdvPriv"},
    {"recyclebin", "blShowRecyclebin"},
    {"advance_setting", "blShowAdvSetting"},
    {"encryption", "blShowEnc"},
    {"is_aclmode", "blIsACLMode"},
    {"migrate", "blNeedMigrate"},
    {"is_service_share", "blIsServiceShare"},
    {"disable_list", "blIsDisableList"},
    {"disable_modify", "blIsDisableModify"},
    {"disable_download", "blIsDisableDownload"},
    {"unite_permission", "blIsUnitePermission"},
    {"is_support_acl", "blIsSupportACL"},
    {"is_sync_share", "blIsSyncShare"},
    {"is_force_readonly", "blIsForceReadonly"},
    {"force_readonly_reason", "blShowForceReadonlyReason"},
    {"force_readonly_subscriber", "blShowForceReadonlySubscriber"},
    {"is_share_moving", "blIsShareMoving"},
    {"enable_snapshot_browsing", "blIsSnapshotBrowsing"},
    {"share_quota", "blIsShareQuota"},
    {"snapshot_info", "blSnapshotInfo"},
    {"snapshot_list", "blSnapshotList"},
    {"snapshot_schedule", "blSnapshotSchedule"},
    {"last_snapshot", "blLastSnapshot"},
    {"snapshot_count", "blSnapshotCount"},
    {"enable_share_cow", "blIsCow"},
    {"enable_share_compress", "blIsCompress"},
    {"support_snapshot", "blSupportSnapshot"},
    {"is_cluster_share", "blIsClusterShare"},
    {"is_exfat_share", "blExFATShare"},
    {"is_cold_storage_share", "blColdStorageShare"},
};

// Internal and external shares, encrypted or not (0x307).
const unsigned int kMaskDefault = TANE_SHARE_TYPE_INTERNAL | TANE_SHARE_TYPE_USB |
                                  TANE_SHARE_TYPE_SATA | TANE_SHARE_TYPE_ENC | TANE_SHARE_TYPE_DEC;

// Share type members and their bits; any other value adds the "def" bits.
const struct {
  const char* name;
  unsigned int bits;
} kShareTypes[] = {
    {"def", kMaskDefault},
    {"local", TANE_SHARE_TYPE_INTERNAL},
    {"usb", TANE_SHARE_TYPE_USB},
    {"sata", TANE_SHARE_TYPE_SATA},
    {"cold_storage", TANE_SHARE_TYPE_COLD},
    {"enc", TANE_SHARE_TYPE_ENC},
    {"dec", TANE_SHARE_TYPE_DEC},
    {"cluster", TANE_SHARE_TYPE_CLUSTER},
};

const unsigned int kMaskAll = kMaskDefault | TANE_SHARE_TYPE_CLUSTER;
const unsigned int kMaskColdStorage = TANE_SHARE_TYPE_COLD;

unsigned int ShareTypeMask(const Json::Value& param) {
  Json::Value members(Json::arrayValue);
  if (param.isArray()) {
    members = param;
  } else {
    members.append(param);
  }
  unsigned int mask = 0;
  for (const auto& member : members) {
    std::string name = member.isString() ? member.asString() : std::string();
    if (name == "all") {
      mask = kMaskAll;
      continue;
    }
    unsigned int bits = kMaskDefault;
    for (const auto& t : kShareTypes) {
      if (name == t.name) bits = t.bits;
    }
    mask |= bits;
  }
  return mask;
}

// The mounted paths, read once per request into flags "rgszMountedPaths" (a list asks
// for every share; a failed read is not kept, so the next share reads again). False when
// the mount table cannot be read.
bool MountedPaths(Json::Value& flags) {
  if (flags.isMember("rgszMountedPaths")) return true;
  ListOwner mounts(KLIBCSzListAlloc(1024));
  if (!mounts || FSPathEnum(0, mounts.addr()) < 0) return false;
  Json::Value paths(Json::arrayValue);
  for (int i = 0; i < mounts->nItem; ++i) paths.append(KLIBCSzListGet(mounts.get(), i));
  flags["rgszMountedPaths"] = paths;
  return true;
}

// 1 when a mounted path other than the exceptions lies at or below path, 0 when none,
// -1 when the mount table cannot be read.
int HasForeignMount(const std::string& path, Json::Value& flags) {
  if (path.empty() || !MountedPaths(flags)) return -1;
  const Json::Value& exceptions = flags["rgszCheckMountedExceptions"];
  for (const auto& entry : flags["rgszMountedPaths"]) {
    const std::string mounted = entry.asString();
    bool inside = mounted == path ||
                  (mounted.size() > path.size() && mounted.compare(0, path.size(), path) == 0 &&
                   mounted[path.size()] == '/');
    if (!inside) continue;
    bool excepted = false;
    for (const auto& e : exceptions) {
      if (e.isString() && e.asString() == mounted) excepted = true;
    }
    if (!excepted) return 1;
  }
  return 0;
}

}  // namespace

bool ShareHandler::FillGetShareParam(Json::Value& flags) {
  // Built once: list and get check them on every request.
  static const Rules kRules = Rules()
                                  .Add("name", kTypeStringOrArray, false)
                                  .Add("additional", kTypeArray, false)
                                  .Add("check_mounted", kTypeBool, false)
                                  .Add("check_mounted_exceptions", kTypeArray, false);
  if (!CheckRules(kRules)) {
    flags["shareType"] = 0;
    return false;
  }
  unsigned int mask = kMaskDefault;
  if (HasParam("shareType")) mask = ShareTypeMask(Param("shareType"));
  flags["blCheckMounted"] = false;
  if (HasParam("check_mounted")) flags["blCheckMounted"] = Param("check_mounted").asBool();
  if (HasParam("check_mounted_exceptions"))
    flags["rgszCheckMountedExceptions"] = Param("check_mounted_exceptions");
  if (HasParam("additional")) {
    flags["blHaveAdditional"] = true;
    for (const auto& extra : Param("additional")) {
      if (!extra.isString()) continue;
      const std::string name = extra.asString();
      if (name == "include_cold_storage_share") mask |= kMaskColdStorage;
      for (const auto& f : kExtraFlags) {
        if (name == f.extra) flags[f.flag] = true;
      }
      if (name == "encryption") flags["haveSupportEnc"] = IsSupportEncryption();
      // Read once per request rather than once per share.
      if (name == "is_sync_share") flags["haveSupportS2S"] = KLIBCSupportGet("support_s2s") != 0;
    }
  }
  flags["shareType"] = mask;
  return true;
}

int ShareHandler::ListShareEnumCallback(_tag_TANESHARE* share, void* ctx) {
  Json::Value& flags = *static_cast<Json::Value*>(ctx);
  unsigned int mask = flags.isMember("shareType") ? flags["shareType"].asUInt() : kMaskDefault;
  const std::string substr = flags.get("substr", "").asString();
  if (!substr.empty()) {
    char upperName[493];
    char upperSub[493];
    if (KLIBCUnicodeUTF8StrUpper(share->szName.c_str(), upperName, sizeof(upperName)) < 0) {
      MLOG_PLAT("%s:%d KLIBCUnicodeUTF8StrUpper(%s) failed [0x%04X %s:%d]", share->szName.c_str());
      return 1;
    }
    if (KLIBCUnicodeUTF8StrUpper(substr.c_str(), upperSub, sizeof(upperSub)) < 0) {
      MLOG_PLAT("%s:%d KLIBCUnicodeUTF8StrUpper(%s) failed [0x%04X %s:%d]", substr.c_str());
      return 1;
    }
    if (!strstr(upperName, upperSub)) return 1;
  }
  if (TANEShareDBEnumTypeMatched(share, mask) != 0) return 1;
  if (flags.get("blCheckMounted", false).asBool() && CheckIsExternalShare(share->szName) == 0 &&
      !(share->fStatus & TANE_SHARE_ST_ENCRYPTED)) {
    int mounted = HasForeignMount(share->szPath, flags);
    if (mounted < 0) {
      MLOG_PLAT("%s:%d Fail to check ShareHasMountPoint(%s, %s)[0x%04X %s:%d]",
                share->szPath.c_str(),
                Json::FastWriter().write(flags["rgszCheckMountedExceptions"]).c_str());
      return 1;
    }
    if (mounted) return 1;
  }
  // 64-bit, so that a large offset plus limit cannot overflow.
  const int64_t total = flags["total"].asInt();
  const int64_t offset = flags["offset"].asInt();
  const int64_t limit = flags["limit"].asInt();
  const bool keep = offset <= total && (limit == -1 || total < offset + limit);
  flags["total"] = static_cast<int>(total + 1);
  return keep ? 0 : 1;
}

// Answers {"shares": [...], "total": n}: one page of the shares that pass the filters.
void ShareHandler::ListShare() {
  Answer([&](Json::Value&) {
    Json::Value flags(Json::objectValue);
    // A failed rule check leaves 403 and the type mask 0: the list is empty.
    FillGetShareParam(flags);
    const int offset = ClampedInt(Param("offset"), 0);
    const int limit = ClampedInt(Param("limit"), -1);
    flags["offset"] = offset < 0 ? 0 : offset;
    flags["limit"] = limit < -1 ? -1 : limit;
    if (HasParam("substr")) flags["substr"] = StringParam("substr");
    flags["total"] = 0;
    flags["shares"] = Json::Value(Json::arrayValue);
    ListOwner names(KLIBCSzListAlloc(512));
    if (!names) {
      MLOG_ERR("%s:%d KLIBCSzListAlloc failed, taneerr=0x%04X\n", (unsigned)KLIBCErrGet());
      return false;
    }
    // The whole listing reads one moment of the store (each record is parsed once: the
    // reads of the page's records find those of the enumeration) and asks the file-system
    // facts of a volume or folder once.
    tane::store::ReadScope oneRead;
    tane::fs::FactScope oneLook;
    KLIBSHAREENUMFILTER filter = {&ShareHandler::ListShareEnumCallback, &flags};
    if (KLIBShareEnum(names.addr(), &filter) < 0) {
      MLOG_PLAT("%s:%d failed to enum share[0x%04X %s:%d]");
      return false;
    }
    tane::module::SharesText text;
    tane::module::ShareJsonPass pass(flags);
    for (int i = 0; i < names->nItem; ++i) {
      const char* name = KLIBCSzListGet(names.get(), i);
      ShareOwner record;
      if (TANEShareGet(name, record.addr()) < 0 || !record) {
        MLOG_PLAT("%s:%d Error: share[%s] get failed.[0x%04X %s:%d]", name);
        return false;
      }
      Json::Value share(Json::objectValue);
      ShareStrctToJson(record.get(), pass, share);
      text.Add(share, static_cast<size_t>(names->nItem));
    }
    return SucceedWithText(text.Finish(flags["total"]));
  });
}

// Answers the share's JSON object with the extras of "additional".
void ShareHandler::GetShare() {
  Answer([&](Json::Value& data) {
    static const Rules kRules = Rules().Add("name", kTypeString, true);
    if (!CheckRules(kRules)) return false;
    if (!MTAKE_SHLOCK()) return false;
    const std::string name = StringParam("name");
    Json::Value flags(Json::objectValue);
    FillGetShareParam(flags);
    ShareOwner share;
    if (!MREAD_SHARE(name, share, ShareReadLog::kPlatform)) return false;
    data = Json::Value(Json::objectValue);
    tane::module::ShareJsonPass pass(flags);
    ShareStrctToJson(share.get(), pass, data);
    int aclStatus = -1;
    if (KLIBCUnicodeUTF8StrCaseCmp(name.c_str(), "photo") == 0 &&
        KLIBCFileExist("/var/packages/Lumagram/enabled") == 1 &&
        TANEACLIsApply(share->szPath.c_str()) == 1 &&
        KLIBShareACLStatusGet(share.get(), &aclStatus) == 0 && aclStatus == 0) {
      data["mask_permission_tab"] = true;
    }
    return true;
  });
}
