// Snapshot `create`, `delete` and `set`.
#include "frame/handler_frame.h"
#include "snapshot/snapshot_handler.h"
#include "tane/snapshot/snapshot.h"

using tane::HashOwner;
using tane::ListOwner;
using tane::MResultOwner;
using tane::ShareOwner;
using tane::module::kCodeBadParam;
using tane::module::kCodeDefault;
using tane::module::kCodeSnapReadOnly;
using tane::module::kTypeArray;
using tane::module::kTypeObject;
using tane::module::kTypeString;
using tane::module::Rules;
using tane::module::ShareReadLog;

// Success here means that nothing given was lost: a missing snapinfo returns true and leaves the
// hash untouched, so the attributes reach the platform call only when the request named them.
bool ShareSnapshotHandler::SnapFillSetParam(const Json::Value& snapinfo, PKLIBSZHASH* hash) {
  if (!snapinfo.isObject()) return true;
  // A "desc" of another kind is skipped, not refused. An empty string is still stored, which lets
  // a request clear the text.
  if (snapinfo["desc"].isString() &&
      KLIBCSzHashSetValue(hash, "desc", snapinfo["desc"].asCString()) < 0)
    return false;
  // The lock travels as the text "true" or "false"; SnapFillGetParam compares with "false" when it
  // turns it back into a boolean.
  if (snapinfo["lock"].isBool() &&
      KLIBCSzHashSetValue(hash, "lock", snapinfo["lock"].asBool() ? "true" : "false") < 0)
    return false;
  return true;
}

bool ShareSnapshotHandler::ReadShareAndSnapinfo(const std::string& name, ShareOwner& share,
                                                HashOwner& hash) {
  // Both owners belong to the caller, so the hash and the share stay alive for the platform call
  // that follows this method.
  hash.reset(KLIBCSzHashAlloc(1024));
  if (!hash) return false;
  if (!MREAD_SHARE(name, share, ShareReadLog::kLockAware)) return false;
  if (SnapFillSetParam(Param("snapinfo"), hash.addr())) return true;
  MLOG_PLAT("%s:%d KLIBCSzHashSetValue failed. [0x%04X %s:%d]");
  return false;
}

// Answers the new snapshot's time name.
void ShareSnapshotHandler::SnapshotCreate() {
  Answer([&](Json::Value& data) {
    if (!CheckRules(Rules().Add("name", kTypeString, true).Add("snapinfo", kTypeObject, false)))
      return false;
    const std::string name = StringParam("name");
    ShareOwner share;
    HashOwner hash;
    if (!ReadShareAndSnapinfo(name, share, hash)) return false;
    // Zero-filled so that the log call below gets an empty string if the creation fails before it
    // writes a name.
    char time[1024] = {0};
    // The outcome is kept instead of returning at once, because a failed creation is logged too.
    const bool made = TANEShareSnapCreate(share.get(), time, sizeof(time), hash.addr()) >= 0;
    // The error is mapped before the log call, which could replace the platform's last error.
    if (!made) SnapErrorCodeSet();
    // A log entry that cannot be written is only reported; it does not change the answer.
    if (TANEShareSnapCreateLogSet(share.get(), time, "user", made ? 1 : 0) < 0)
      MLOG_PLAT("%s:%d Failed to write create snapshot log for share [%s].[0x%04X %s:%d]",
                name.c_str());
    if (!made) return false;
    data = Json::Value(time);
    return true;
  });
}

// Answers null, or an array of {snapshot: code} for the snapshots that were not deleted.
void ShareSnapshotHandler::SnapshotDelete() {
  Answer([&](Json::Value& data) {
    if (!CheckRules(Rules().Add("name", kTypeString, true).Add("snapshots", kTypeArray, true)))
      return false;
    const Json::Value snapshots = Param("snapshots");
    // The names are time strings: a member that is no text has the wrong kind.
    for (const auto& item : snapshots)
      if (!item.isString()) return Fail(kCodeBadParam);
    ListOwner list(KLIBCSzListAlloc(1024));
    if (!list) {
      MLOG_PLAT("%s:%d KLIBCSzListAlloc failed. [0x%04X %s:%d]");
      return false;
    }
    MResultOwner result(KLIBCMResultAlloc(1024));
    if (!result) {
      MLOG_PLAT("%s:%d KLIBCMResultfailed. [0x%04X %s:%d]");
      return false;
    }
    const std::string name = StringParam("name");
    ShareOwner share;
    if (!MREAD_SHARE(name, share, ShareReadLog::kLockAware)) return false;
    // The push order matters: item i of this list is later paired with result i, both for the
    // answer and for the log.
    for (const auto& item : snapshots) {
      if (KLIBCSzListPush(list.addr(), item.asString().c_str()) < 0) {
        MLOG_PLAT("%s:%d KLIBCSzListPush failed. [0x%04X %s:%d]");
        return Fail(kCodeDefault);
      }
    }
    Json::Value failed(Json::arrayValue);
    // A nonzero return can mean that some snapshots were deleted and others not, so the last error
    // is checked first and then the result of each item.
    if (TANEShareSnapDelete(share.get(), list.get(), result.addr()) != 0) {
      const int err = KLIBCErrGet();
      // These errors fail the request as a whole: no array is built and no deletion is logged.
      if (err == TANE_ERR_SNAP_NO_SPACE || err == TANE_ERR_REFUSED ||
          err == TANE_ERR_ACL_UNSUPPORTED_HERE || err == TANE_ERR_LOCKED) {
        SnapErrorCodeSet();
        return false;
      }
      // With items A, B, C and codes 0, TANE_ERR_READ_ONLY and some other error, the array holds B
      // with kCodeSnapReadOnly and C with kCodeDefault; A is left out because it was deleted.
      for (int i = 0; i < list->nItem; ++i) {
        const int code = KLIBCMResultGetCoreErrorByIndex(result.get(), i);
        if (code == 0) continue;
        Json::Value one(Json::objectValue);
        one[KLIBCSzListGet(list.get(), i)] =
            code == TANE_ERR_READ_ONLY ? kCodeSnapReadOnly : kCodeDefault;
        failed.append(one);
      }
      // A failure that names no snapshot stopped the whole deletion: not a success.
      if (failed.empty() && list->nItem > 0) {
        // Reached only when snapshots were requested and all their codes are 0 in spite of the
        // failed call. An empty request does not get here and answers null.
        SnapErrorCodeSet();
        MLOG_PLAT("%s:%d Failed to delete snapshots of share[%s][0x%04X %s:%d]", name.c_str());
        return false;
      }
    }
    // Runs after a full or a partial success and logs each requested snapshot, with code == 0 as
    // its success flag.
    for (int i = 0; i < list->nItem; ++i) {
      const int code = KLIBCMResultGetCoreErrorByIndex(result.get(), i);
      if (TANEShareSnapDeleteLogSet(share.get(), KLIBCSzListGet(list.get(), i), "user", code == 0) <
          0)
        MLOG_PLAT("%s:%d Failed to write delete snapshot log for share [%s].[0x%04X %s:%d]",
                  name.c_str());
    }
    // Left unset when nothing failed, which gives the null answer. A partial failure still counts
    // as a successful request, so the client has to look at the array.
    if (!failed.empty()) data = failed;
    return true;
  });
}

// Sets a snapshot's description and lock; answers null.
void ShareSnapshotHandler::SnapshotEdit() {
  Answer([&](Json::Value&) {
    if (!CheckRules(Rules()
                        .Add("name", kTypeString, true)
                        .Add("snapshot", kTypeString, true)
                        .Add("snapinfo", kTypeObject, true)))
      return false;
    ShareOwner share;
    HashOwner hash;
    // The helper has already dealt with its own failure, so no platform error is mapped here.
    if (!ReadShareAndSnapinfo(StringParam("name"), share, hash)) return false;
    const std::string snapshot = StringParam("snapshot");
    if (TANEShareSnapAttrMultiSet(share.get(), snapshot.c_str(), hash.get()) >= 0) return true;
    SnapErrorCodeSet();
    return false;
  });
}
