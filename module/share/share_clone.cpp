// ShareHandler: clone, a new shared folder made from another one's live folder or from one
// of its snapshots. It follows the create path and reuses its checks and attribute writer.
#include "frame/handler_frame.h"
#include "share/share_handler.h"
#include "tane/system/eventlog.h"
#include "tane/share/recycle.h"
#include "tane/service/service.h"
#include "tane/folder/create.h"
#include "tane/snapshot/snapshot.h"

using tane::ShareOwner;
using tane::module::kTypeObject;
using tane::module::kTypeString;
using tane::module::Rules;

namespace {

// Events of the clone (category share).
enum : unsigned int {
  kEventCloneSnapOk = 0x13C00007,
  kEventCloneSnapFailed = 0x13C00008,
  kEventCloneOk = 0x13C00009,
  kEventCloneFailed = 0x13C0000A,
};

}  // namespace

bool ShareHandler::CheckCloneShareParam(std::string& name, std::string& nameOrg,
                                        std::string& snapshot, Json::Value& shareinfo) {
  if (!CheckRules(Rules().Add("shareinfo", kTypeObject, true).Add("snapshot", kTypeString, false)))
    return false;
  shareinfo = ShareInfoParam();
  if (HasParam("snapshot")) snapshot = StringParam("snapshot");
  if (!shareinfo["name"].isString() || !shareinfo["name_org"].isString()) {
    MLOG_PLAT("%s:%d Loss data in shareInfo[0x%04X %s:%d]");
    return Fail(tane::module::kCodeBadParam);
  }
  if (!ShareQuotaInRange(shareinfo)) return Fail(tane::module::kCodeBadParam);
  char normalized[493];
  const std::string raw = shareinfo["name"].asString();
  if (KLIBCUnicodeUTF8StrNormalize(raw.c_str(), normalized, sizeof(normalized)) < 0) {
    MLOG_PLAT("%s:%d Failed to normalize %s [0x%04X %s:%d]", raw.c_str());
  } else {
    shareinfo["name"] = normalized;
  }
  name = shareinfo["name"].asString();
  nameOrg = shareinfo["name_org"].asString();
  return true;
}

// Logs a failed TANEShareClone and maps its platform error to the answer's code: the table
// of create, with 0x6400 (busy) added and no mapping of its own for 0x0B00.
void ShareHandler::MapShareCloneError(const std::string& name, const std::string& path) {
  switch (KLIBCErrGet()) {
    case TANE_ERR_REFUSED:
      errorCode_ = tane::module::kCodeSnapBusy;
      break;
    case TANE_ERR_SHARE_EXISTS:
    case TANE_ERR_ACL_UNSUPPORTED:
    case TANE_ERR_NOT_ENCRYPTED:
    case TANE_ERR_SHARE_PATH:
    case TANE_ERR_SHARE_NAME:
    case TANE_ERR_DEST_EXISTS:
      MapShareWriteError(ShareWrite::kCreate, name, path);
      break;
    default:
      MLOG_PLAT("%s:%d Error: %s share create failed.[0x%04X %s:%d]", name.c_str());
  }
}

// Runs from the read-only checks to the clone itself, then the follow-up steps. Up to and
// including TANEShareClone a failure returns false; after it the new folder exists, so the recycle
// bin and attribute steps just log theirs. Only the feasibility check writes to result.
bool ShareHandler::CloneShareSteps(const std::string& name, const std::string& nameOrg,
                                   const std::string& snapshot, Json::Value& shareinfo,
                                   Json::Value& result) {
  // The lock comes before the name check and the share count, since a share made by another
  // request in between would make their answers stale.
  if (!MTAKE_EXLOCK()) return false;
  const int check = ShareNameCheck(name.c_str());
  if (check >= 0 && (check & TANE_SHARE_NAME_INVALID)) return Fail(tane::module::kCodeNameRefused);
  if (OverShareMax()) return Fail(tane::module::kCodeShareLimit);
  std::string transform = "normal";
  if (shareinfo["encryption"].isBool())
    transform = shareinfo["encryption"].asBool() ? "encryption" : "normal";
  // The source's name goes first, and FeasibilityCheckLevel files conflicts under that argument,
  // so the error data is keyed by the source and not by the new name.
  const int feasible =
      RunFeasibilityCheck(result, 27, nameOrg.c_str(), name.c_str(), transform.c_str());
  if (feasible == -1) {
    MLOG_ERR("%s:%d Feasibility check share clone [%s] internal error.", name.c_str());
    return false;
  }
  if (feasible == 1) return Fail(tane::module::kCodeFeasibility);
  ShareOwner source;
  if (TANEShareGet(nameOrg.c_str(), source.addr()) < 0) {
    MLOG_ERR("%s:%d Failed to get clone share[%s]", nameOrg.c_str());
    return false;
  }
  std::string path;
  const std::string volPath =
      shareinfo["vol_path"].isString() ? shareinfo["vol_path"].asString() : std::string();
  GetShareBinPath(name, volPath, path);
  ShareOwner share;
  // def holds bare pointers into name and path, so both strings must stay unchanged until the call
  // returns.
  TANESHAREDEFARG def = {name.c_str(), path.c_str(), 0, 0};
  if (TANEShareDefaultGet(&def, share.addr()) < 0 || !share) {
    MLOG_ERR("%s:%d Failed to get share default config");
    return false;
  }
  // With no create arguments, the copy-on-write and compression keys are not applied here, and the
  // password goes straight to TANEShareClone below.
  if (!SetCreateShareParam(shareinfo, share.get(), nullptr)) {
    MLOG_ERR("%s:%d failed to set share param");
    return false;
  }
  const char* password =
      shareinfo["enc_passwd"].isString() ? shareinfo["enc_passwd"].asCString() : nullptr;
  // A null snapshot asks for a clone of the live folder; an empty string from the request is
  // turned into null for that.
  if (TANEShareClone(source.get(), share.get(), snapshot.empty() ? nullptr : snapshot.c_str(),
                     password) < 0) {
    MapShareCloneError(name, path);
    return false;
  }
  if (shareinfo["enable_recycle_bin"].isBool() && shareinfo["enable_recycle_bin"].asBool()) {
    const bool adminOnly = shareinfo["recycle_bin_admin_only"].isBool() &&
                           shareinfo["recycle_bin_admin_only"].asBool();
    if (TANERecycleMkdirBinShare(name.c_str(), 1, adminOnly, 0, 0) < 0)
      MLOG_ERR("%s:%d mkdir recycle bin failed, share=%s", name.c_str());
  }
  if (!UpdateBtrfsShareAttribute(shareinfo))
    MLOG_ERR("%s:%d Failed to update btrfs share attribute");
  TANEServiceTypeReload(8);
  return true;
}

// Answers {"name": new name}; on failure the feasibility result object as error data.
void ShareHandler::CloneShare() {
  Answer([&](Json::Value& data) {
    std::string name, nameOrg, snapshot;
    Json::Value shareinfo, result;
    bool ok = CheckCloneShareParam(name, nameOrg, snapshot, shareinfo);
    if (!ok) {
      MLOG_ERR("%s:%d loss parameter");
    } else {
      ok = CloneShareSteps(name, nameOrg, snapshot, shareinfo, result);
    }
    if (!name.empty() && !nameOrg.empty()) {
      const bool fromSnap = !snapshot.empty();
      // The source decides both the event and its argument order. A good clone of "a" to "b" logs
      // 0x13C00009 with b, a; from snapshot "s" it logs 0x13C00007 with b, s, a.
      const unsigned int event = fromSnap ? (ok ? kEventCloneSnapOk : kEventCloneSnapFailed)
                                          : (ok ? kEventCloneOk : kEventCloneFailed);
      TANELogSet1(TANE_LOG_CAT_SHARE, ok ? TANE_LOG_INFO : TANE_LOG_ERROR, event, name.c_str(),
                  fromSnap ? snapshot.c_str() : nameOrg.c_str(),
                  fromSnap ? nameOrg.c_str() : nullptr, nullptr);
    }
    if (!ok) {
      // Holds the conflicts if the feasibility check found some; a failure before that check
      // leaves it null.
      errorData_ = result;
      return false;
    }
    data["name"] = name;
    return true;
  });
}
