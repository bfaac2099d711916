// Share list and get: the request's options become a flag object, the platform's
// enumeration filters and pages through the callback, each share becomes its JSON object.
#include <cstdint>
#include <cstring>
#include <string>

#include "frame/owners.h"
#include "frame/share_get.h"
#include "frame/params.h"
#include "frame/rules.h"
#include "share/share_handler.h"
#include "tane/acl.h"
#include "tane/conf.h"
#include "tane/error.h"
#include "tane/fs.h"
#include "tane/list.h"
#include "tane/share.h"
#include "tane/share_attr.h"
#include "tane/support.h"

using tane::module::ListOwner;
using tane::module::Rules;
using tane::module::ShareOwner;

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

// Share type members and their bits; any other value adds the "def" bits.
const struct {
  const char* name;
  unsigned int bits;
} kShareTypes[] = {
    {"def", 0x307},          {"local", 0x001}, {"usb", 0x002}, {"sata", 0x004},
    {"cold_storage", 0x008}, {"enc", 0x100},   {"dec", 0x200}, {"cluster", 0xC00},
};

const unsigned int kMaskAll = 0xF07;
const unsigned int kMaskDefault = 0x307;
const unsigned int kMaskColdStorage = 0x008;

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

// An integer parameter clamped to the int range; def when absent or not an integer.
int IntParam(TANE::APIRequest* request, const char* name, int def) {
  return tane::module::ClampedInt(request->GetParam(name, Json::Value()), def);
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
  if (!Rules()
           .Add("name", tane::module::kTypeStringOrArray, false)
           .Add("additional", tane::module::kTypeArray, false)
           .Add("check_mounted", tane::module::kTypeBool, false)
           .Add("check_mounted_exceptions", tane::module::kTypeArray, false)
           .Check(request_)) {
    errorCode_ = 403;
    flags["shareType"] = 0;
    return false;
  }
  unsigned int mask = kMaskDefault;
  if (request_->HasParam("shareType"))
    mask = ShareTypeMask(request_->GetParam("shareType", Json::Value()));
  flags["blCheckMounted"] = false;
  if (request_->HasParam("check_mounted")) {
    flags["blCheckMounted"] = request_->GetParam("check_mounted", Json::Value()).asBool();
  }
  if (request_->HasParam("check_mounted_exceptions")) {
    flags["rgszCheckMountedExceptions"] =
        request_->GetParam("check_mounted_exceptions", Json::Value());
  }
  if (request_->HasParam("additional")) {
    flags["blHaveAdditional"] = true;
    for (const auto& extra : request_->GetParam("additional", Json::Value())) {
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

void ShareHandler::ListShare() {
  Json::Value flags(Json::objectValue);
  Json::Value body(Json::objectValue);
  bool ok = false;
  FillGetShareParam(flags);
  int offset = IntParam(request_, "offset", 0);
  int limit = IntParam(request_, "limit", -1);
  flags["offset"] = offset < 0 ? 0 : offset;
  flags["limit"] = limit < -1 ? -1 : limit;
  if (request_->HasParam("substr")) {
    Json::Value substr = request_->GetParam("substr", Json::Value());
    flags["substr"] = substr.isString() ? substr.asString() : std::string();
  }
  flags["total"] = 0;
  flags["shares"] = Json::Value(Json::arrayValue);
  body["shares"] = Json::Value(Json::arrayValue);

  ListOwner names(KLIBCSzListAlloc(512));
  KLIBSHAREENUMFILTER filter = {&ShareHandler::ListShareEnumCallback, &flags};
  if (!names) {
    MLOG_ERR("%s:%d KLIBCSzListAlloc failed, taneerr=0x%04X\n", (unsigned)KLIBCErrGet());
  } else if (KLIBShareEnum(names.addr(), &filter) < 0) {
    MLOG_PLAT("%s:%d failed to enum share[0x%04X %s:%d]");
  } else {
    ok = true;
    for (int i = 0; ok && i < names->nItem; ++i) {
      const char* name = KLIBCSzListGet(names.get(), i);
      Json::Value share(Json::objectValue);
      ShareOwner record;
      if (TANEShareGet(name, record.addr()) < 0 || !record) {
        MLOG_PLAT("%s:%d Error: share[%s] get failed.[0x%04X %s:%d]", name);
        ok = false;
        break;
      }
      ShareStrctToJson(record.get(), &flags, share);
      body["shares"].append(share);
    }
  }
  if (!ok) {
    response_->SetError(errorCode_, Json::Value());
    return;
  }
  body["total"] = flags["total"];
  response_->SetSuccess(body);
}

void ShareHandler::GetShare() {
  if (!Rules().Add("name", tane::module::kTypeString, true).Check(request_)) {
    response_->SetError(403, Json::Value());
    return;
  }
  if (!ShLock()) {
    MLOG_ERR("%s:%d ShLock failed.");
    response_->SetError(3328, Json::Value());
    return;
  }
  const std::string name = request_->GetParam("name", Json::Value()).asString();
  Json::Value flags(Json::objectValue);
  Json::Value body(Json::objectValue);
  FillGetShareParam(flags);
  ShareOwner share;
  if (!MSHARE_GET(name.c_str(), share, errorCode_) || !share) {
    response_->SetError(errorCode_, Json::Value());
    return;
  }
  ShareStrctToJson(share.get(), &flags, body);
  int aclStatus = -1;
  if (KLIBCUnicodeUTF8StrCaseCmp(name.c_str(), "photo") == 0 &&
      KLIBCFileExist("/var/packages/Lumagram/enabled") == 1 &&
      TANEACLIsApply(share->szPath.c_str()) == 1 &&
      KLIBShareACLStatusGet(share.get(), &aclStatus) == 0 && aclStatus == 0) {
    body["mask_permission_tab"] = true;
  }
  response_->SetSuccess(body);
}
