// ShareHandler: create, with the parameter check, the feasibility check that delete and edit
// reuse, and the create-only attributes (encryption, the folder's arguments).
#include <strings.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "share/share_handler.h"
#include "tane/crypto/crypto.h"
#include "tane/base/error.h"
#include "tane/system/eventlog.h"
#include "tane/fs/fs.h"
#include "tane/share/recycle.h"
#include "tane/service/service.h"
#include "tane/share/attr.h"
#include "tane/folder/create.h"
#include "tane/base/store.h"
#include "tane/base/machine.h"

using tane::ListOwner;
using tane::MResultOwner;
using tane::ShareArgsOwner;
using tane::ShareOwner;
using tane::module::kCodeBadParam;
using tane::module::kCodeBadVolume;
using tane::module::kCodeFeasibility;
using tane::module::kCodeHomesReserved;
using tane::module::kCodeNameRefused;
using tane::module::kCodeShareLimit;
using tane::module::kTypeObject;
using tane::module::kTypeString;
using tane::module::Rules;

Json::Value ShareHandler::ShareInfoParam() const {
  Json::Value shareinfo = Param("shareinfo");
  if (shareinfo.isObject()) {
    for (const char* key : {"HasSchedTask", "SchedTaskID"}) shareinfo.removeMember(key);
  }
  return shareinfo;
}

bool ShareHandler::ShareQuotaInRange(const Json::Value& shareinfo) {
  if (!shareinfo.isMember("share_quota")) return true;
  // A whole number of MiB that the platform can set as a limit in bytes (it takes the
  // number as a float): 8 EiB at most, far above any volume, well below the byte count's
  // limit. A negative, fractional, too large or textual quota would not be written.
  constexpr Json::UInt64 kMaxQuotaMB = Json::UInt64(1) << 43;
  const Json::Value& quota = shareinfo["share_quota"];
  const bool whole = quota.type() == Json::intValue || quota.type() == Json::uintValue;
  if (whole && quota.isUInt64() && quota.asUInt64() <= kMaxQuotaMB) return true;
  MLOG_ERR("%s:%d share_quota out of range");
  return false;
}

bool ShareHandler::CheckShareParam(std::string& name, Json::Value& shareinfo) {
  if (!CheckRules(Rules().Add("name", kTypeString, true).Add("shareinfo", kTypeObject, true)))
    return false;
  name = StringParam("name");
  shareinfo = ShareInfoParam();
  if (!shareinfo.isMember("name") || !shareinfo["name"].isString()) {
    MLOG_ERR("%s:%d Missing 'name' in shareInfo object.");
    return Fail(kCodeBadParam);
  }
  char normalized[493];
  std::string raw = shareinfo["name"].asString();
  if (KLIBCUnicodeUTF8StrNormalize(raw.c_str(), normalized, sizeof(normalized)) < 0) {
    MLOG_PLAT("%s:%d Failed to normalize %s [0x%04X %s:%d]", raw.c_str());
  } else {
    shareinfo["name"] = normalized;
  }
  if (!shareinfo.isMember("vol_path") || !shareinfo["vol_path"].isString()) {
    MLOG_ERR("%s:%d Missing 'vol_path' in shareInfo object.");
    return Fail(kCodeBadParam);
  }
  if (!ShareQuotaInRange(shareinfo)) return Fail(kCodeBadParam);
  TANEMOUNTVOLINFO volume;
  if (TANEMountVolInfoGet(shareinfo["vol_path"].asCString(), &volume) < 0) {
    MLOG_PLAT("%s:%d Failed to get Dst Volume Info. [0x%04X %s:%d]");
    return false;
  }
  if (KLIBCIsUSBStation() && volume.fsType != TANE_FS_EXT4) {
    if (name == "homes") return Fail(kCodeHomesReserved);
    if (strcasecmp(name.c_str(), "web") == 0 ||
        strcasecmp(shareinfo["name"].asCString(), "web") == 0) {
      return Fail(kCodeBadVolume);
    }
  }
  return true;
}

// True means there is no room for one more share, so the test is "at least" and not "more than":
// with a limit of 16, a count of 15 still lets one be made and a count of 16 does not.
bool ShareHandler::OverShareMax() {
  // A setting that is not a decimal number would block every create: the default is taken.
  const std::string text = conf_.Def("maxshares", "16");
  char* end = nullptr;
  // strtol leaves errno alone when it succeeds, so an old ERANGE would otherwise make a good
  // setting look out of range.
  errno = 0;
  long limit = strtol(text.c_str(), &end, 10);
  // "16x" stops at the x and is caught through end; an empty text leaves end on the closing zero
  // and needs its own test. A negative limit would refuse every create, since no count is below
  // it.
  if (text.empty() || *end != '\0' || errno == ERANGE || limit < 0) {
    MLOG_ERR("%s:%d maxshares [%s] is not a number, taking 16", text.c_str());
    limit = 16;
  }
  ListOwner list(KLIBCSzListAlloc(512));
  if (!list) {
    MLOG_ERR("%s:%d KLIBCSzListAlloc failed [%X]", static_cast<unsigned>(KLIBCErrGet()));
    return false;
  }
  // Every share on an internal volume, encrypted or not, and the cluster shares.
  int count = TANEShareEnum(list.addr(), TANE_SHARE_TYPE_INTERNAL | TANE_SHARE_TYPE_ENC |
                                             TANE_SHARE_TYPE_DEC | TANE_SHARE_TYPE_CLUSTER);
  return count >= limit;
}

// For volume "/volume1" and name "docs" the result is "/volume1/docs", or
// "/volume1/@sharebin/docs" on a USB station. The parts are joined as they are, with no check that
// the path exists.
void ShareHandler::GetShareBinPath(std::string name, std::string volume, std::string& path) {
  if (KLIBCIsUSBStation()) {
    path = volume + "/" + "@sharebin" + "/" + name;
  } else {
    path = volume + "/" + name;
  }
}

// Runs one level of the check. A positive return means conflicts, which are stored as an array in
// result under "hard" or "soft" and then under name; 0 means none. An unknown op, a missing
// argument or a failed allocation gives -1.
int ShareHandler::FeasibilityCheckLevel(Json::Value& result, int op, bool hard, const char* name,
                                        const char* a1, const char* a2) {
  ListOwner list(KLIBCSzListAlloc(512));
  if (!list) return -1;
  const int level = hard ? TANE_FEASIBILITY_HARD : TANE_FEASIBILITY_SOFT;
  int r = -1;
  // The operations are grouped by how many arguments they take. A trailing nullptr closes each
  // argument list, so a null argument could not be told from its end and is refused beforehand. A
  // new operation needs a case here, or it ends in -1.
  switch (op) {
    case TANE_FEASIBILITY_DELETE:
    case TANE_FEASIBILITY_SNAPSHOT_DROP:
      if (!name) return -1;
      r = TANEFeasibilityCheck(op, level, list.addr(), name, nullptr);
      break;
    case TANE_FEASIBILITY_RENAME:
    case TANE_FEASIBILITY_TRANSFORM:
      if (!name || !a1) return -1;
      r = TANEFeasibilityCheck(op, level, list.addr(), name, a1, nullptr);
      break;
    case TANE_FEASIBILITY_MOVE:
    case TANE_FEASIBILITY_CREATE:
    case TANE_FEASIBILITY_CLONE:
      if (!name || !a1 || !a2) return -1;
      r = TANEFeasibilityCheck(op, level, list.addr(), name, a1, a2, nullptr);
      break;
    default:
      return -1;
  }
  // result is touched only for conflicts, so with none at either level it stays as the caller
  // passed it.
  if (r > 0) {
    Json::Value& out = result[hard ? "hard" : "soft"][name];
    for (int i = 0; i < list->nItem; ++i) out.append(KLIBCSzListGet(list.get(), i));
  }
  return r;
}

// Folds both levels into one answer: -1 for an internal error, 1 for conflicts at either level, 0
// for none. With 2 hard conflicts and 0 soft ones the answer is 1.
int ShareHandler::RunFeasibilityCheck(Json::Value& result, int op, const char* name, const char* a1,
                                      const char* a2) {
  int hard = FeasibilityCheckLevel(result, op, true, name, a1, a2);
  if (hard < 0) return -1;
  // The soft level runs even after hard conflicts, so that the client gets both lists in one
  // answer.
  int soft = FeasibilityCheckLevel(result, op, false, name, a1, a2);
  if (soft == -1) return -1;
  return (hard > 0 || soft > 0) ? 1 : 0;
}

bool ShareHandler::SetCreateShareParam(Json::Value& shareinfo, _tag_TANESHARE* share,
                                       _TANESHAREARGS* args) {
  AppliedAttributes applied;
  if (!ApplyShareAttributes(shareinfo, share, ShareWrite::kCreate, &applied)) return false;
  if (shareinfo["encryption"].isBool()) {
    const bool encryption = shareinfo["encryption"].asBool();
    const bool autoMount =
        shareinfo["enc_auto_mount"].isBool() && shareinfo["enc_auto_mount"].asBool();
    if (encryption) {
      if (!shareinfo["enc_passwd"].isString()) {
        MLOG_ERR("%s:%d failed to set encryption share, loss parameter");
        return false;
      }
      // Only an encrypted share has a password to judge.
      if (!TANEShareEncIsValidPassword(shareinfo["enc_passwd"].asCString())) {
        MLOG_ERR("%s:%d invalid password");
        return false;
      }
    } else if (autoMount) {
      MLOG_ERR("%s:%d can't set auto mount on normal share");
      return false;
    }
    if (KLIBShareIsEncryptionSet(share, encryption) < 0) {
      MLOG_ERR("%s:%d failed to set encryption");
      return false;
    }
    if (KLIBShareIsAutoDecryptSet(share, autoMount) < 0) {
      MLOG_ERR("%s:%d failed to set autodecrypt");
      return false;
    }
  }
  if (args) {
    if (shareinfo["enable_share_cow"].isBool()) {
      TANEShareArgsSetNodatacow(args, !shareinfo["enable_share_cow"].asBool());
    }
    if (shareinfo["enable_share_compress"].isBool()) {
      TANEShareArgsSetCompression(args, shareinfo["enable_share_compress"].asBool());
    }
    // The platform initialises the cipher folder with it before the record exists.
    if ((share->fStatus & TANE_SHARE_ST_ENCRYPTED) && shareinfo["enc_passwd"].isString() &&
        TANEShareArgsSetEncryptPassword(args, shareinfo["enc_passwd"].asCString()) < 0) {
      MLOG_PLAT("%s:%d failed to set the encryption password[0x%04X %s:%d]");
      return false;
    }
  }
  return true;
}

// Undoes a create by deleting a list of one name. The call reports twice, once for the whole batch
// and once per item, so the result at index 0 is checked even when the call itself succeeds. A
// failure is only logged, since the request is already failing.
void ShareHandler::RemoveCreatedShare(const std::string& name) {
  ListOwner list(KLIBCSzListAlloc(1));
  MResultOwner result(KLIBCMResultAlloc(1));
  if (!list || !result || KLIBCSzListPush(list.addr(), name.c_str()) < 0 ||
      TANEShareDelete(list.get(), 1, result.addr()) < 0 ||
      KLIBCMResultGetCoreErrorByIndex(result.get(), 0) != 0) {
    MLOG_ERR("%s:%d failed to remove share %s after a failed create", name.c_str());
  }
}

// What create works on, from the request to the commit.
struct ShareHandler::CreatePlan {
  std::string name;
  Json::Value shareinfo;
  bool encryption = false;
  std::string volPath, path;
  tane::ShareOwner share;
  tane::ShareArgsOwner args;
};

bool ShareHandler::PrepareCreate(CreatePlan& plan) {
  // The checks before the folder is made only read: the file-system facts of the volume are
  // asked once, and under the lock the store is read at one moment.
  tane::fs::FactScope oneLook;
  if (!CheckShareParam(plan.name, plan.shareinfo)) return false;
  if (!MTAKE_EXLOCK()) return false;
  tane::store::ReadScope oneRead;
  const std::string& name = plan.name;
  const int check = ShareNameCheck(name.c_str());
  if (check < 0) {
    MLOG_PLAT("%s:%d ShareNameCheck %s failed[0x%04X %s:%d]", name.c_str());
    return false;
  }
  if (check & TANE_SHARE_NAME_INVALID) return Fail(kCodeNameRefused);
  if (OverShareMax()) return Fail(kCodeShareLimit);
  plan.encryption = plan.shareinfo["encryption"].isBool() && plan.shareinfo["encryption"].asBool();
  plan.volPath = plan.shareinfo["vol_path"].asString();
  Json::Value result;
  const int feasible =
      RunFeasibilityCheck(result, TANE_FEASIBILITY_CREATE, name.c_str(), plan.volPath.c_str(),
                          plan.encryption ? "encryption" : "normal");
  if (feasible == -1) {
    MLOG_ERR("%s:%d Feasibility check share create [%s] internal error.", name.c_str());
    return Fail(errorCode_, result);
  }
  if (feasible == 1) return Fail(kCodeFeasibility, result);
  GetShareBinPath(name, plan.volPath, plan.path);
  TANESHAREDEFARG def = {name.c_str(), plan.path.c_str(), 0, 0};
  if (TANEShareDefaultGet(&def, plan.share.addr()) < 0 || !plan.share) {
    MLOG_ERR("%s:%d Get Share defualt config failed.");
    return false;
  }
  plan.args.reset(TANEShareArgsAlloc());
  if (!plan.args) return false;
  if (!SetCreateShareParam(plan.shareinfo, plan.share.get(), plan.args.get())) {
    MLOG_ERR("%s:%d failed to set share param");
    return false;
  }
  return true;
}

bool ShareHandler::MakeCreatedShare(CreatePlan& plan) {
  if (TANEShareCreate(plan.share.get(), plan.args.get()) < 0) {
    MapShareWriteError(ShareWrite::kCreate, plan.name, plan.path);
    return false;
  }
  if (plan.encryption &&
      TANEShareEncShareMount(plan.name.c_str(), plan.shareinfo["enc_passwd"].asCString()) != 0) {
    MLOG_PLAT("%s:%d Encryption share mount failed.[0x%04X %s:%d]");
    // A create that fails leaves no share behind.
    RemoveCreatedShare(plan.name);
    return false;
  }
  return true;
}

void ShareHandler::FinishCreatedShare(CreatePlan& plan) {
  Json::Value& shareinfo = plan.shareinfo;
  const std::string& name = plan.name;
  const bool recycle =
      shareinfo["enable_recycle_bin"].isBool() && shareinfo["enable_recycle_bin"].asBool();
  if (recycle) {
    const bool adminOnly = shareinfo["recycle_bin_admin_only"].isBool() &&
                           shareinfo["recycle_bin_admin_only"].asBool();
    if (TANERecycleMkdirBinShare(name.c_str(), 1, adminOnly, 0, 0) < 0) {
      MLOG_ERR("%s:%d mkdir recycle bin failed, share=%s", name.c_str());
    }
  }
  TANELogSet1(TANE_LOG_CAT_SYSTEM, TANE_LOG_INFO,
              recycle ? TANE_EVENT_SHARE_RECYCLE_ON : TANE_EVENT_SHARE_RECYCLE_OFF, name.c_str(),
              nullptr, nullptr, nullptr);
  // The attribute step acts on the folder made, and takes from the request only what a
  // client may ask (never the internal task keys, which remove a scheduled task).
  Json::Value attributes(Json::objectValue);
  attributes["name"] = plan.share->szName;
  for (const char* key : {"enable_snapshot_browsing", "share_quota"}) {
    if (shareinfo.isMember(key)) attributes[key] = shareinfo[key];
  }
  if (!UpdateBtrfsShareAttribute(attributes)) {
    MLOG_ERR("%s:%d Failed to update btrfs share attribute");
  }
  TANEServiceTypeReload(TANE_SERVICE_TYPE_FILE_SHARING);
}

// Creates the share of shareinfo on its volume; answers {"name": name}. A failure after the
// feasibility check carries its result (3343: the conflicts) as the error data.
void ShareHandler::CreateShare() {
  Answer([&](Json::Value& data) {
    CreatePlan plan;
    if (!PrepareCreate(plan)) return false;
    // The record, its event and the service-reload mark are committed together, with one
    // sync, before the answer. Not for an encrypted share: its first mount, which can take
    // long, would hold the store's write lock.
    std::unique_ptr<tane::store::WriteScope> oneCommit;
    if (!plan.encryption) oneCommit.reset(new tane::store::WriteScope);
    if (!MakeCreatedShare(plan)) return false;
    FinishCreatedShare(plan);
    // A failed commit leaves neither the record nor the folder (the platform removes it).
    if (oneCommit && !oneCommit->Commit()) {
      MapShareWriteError(ShareWrite::kCreate, plan.name, plan.path);
      return false;
    }
    data["name"] = plan.name;
    return true;
  });
}
