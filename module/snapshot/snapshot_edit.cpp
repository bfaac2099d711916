// Snapshot `create`, `delete` and `set`.
#include "frame/owners.h"
#include "frame/rules.h"
#include "snapshot/snapshot_handler.h"
#include "tane/snapshot.h"

using tane_module::HashOwner;
using tane_module::ListOwner;
using tane_module::MResultOwner;
using tane_module::Rules;
using tane_module::ShareOwner;

bool ShareSnapshotHandler::SnapFillSetParam(const Json::Value& snapinfo, PKLIBSZHASH* hash) {
  if (!snapinfo.isObject()) return true;
  if (snapinfo["desc"].isString() &&
      KLIBCSzHashSetValue(hash, "desc", snapinfo["desc"].asCString()) < 0)
    return false;
  if (snapinfo["lock"].isBool() &&
      KLIBCSzHashSetValue(hash, "lock", snapinfo["lock"].asBool() ? "true" : "false") < 0)
    return false;
  return true;
}

void ShareSnapshotHandler::SnapshotCreate() {
  if (!Rules()
           .Add("name", tane_module::kTypeString, true)
           .Add("snapinfo", tane_module::kTypeObject, false)
           .Check(request_)) {
    response_->SetError(403, Json::Value());
    return;
  }
  HashOwner hash(KLIBCSzHashAlloc(1024));
  if (!hash) {
    response_->SetError(errorCode_, Json::Value());
    return;
  }
  const std::string name = request_->GetParam("name", Json::Value()).asString();
  Json::Value snapinfo;
  if (request_->HasParam("snapinfo")) snapinfo = request_->GetParam("snapinfo", Json::Value());
  ShareOwner share(GetShareMapped(name));
  if (!share) {
    response_->SetError(errorCode_, Json::Value());
    return;
  }
  if (!SnapFillSetParam(snapinfo, hash.addr())) {
    MLOG_PLAT("%s:%d KLIBCSzHashSetValue failed. [0x%04X %s:%d]");
    response_->SetError(errorCode_, Json::Value());
    return;
  }
  char time[1024] = {0};
  if (TANEShareSnapCreate(share.get(), time, sizeof(time), hash.addr()) >= 0) {
    if (TANEShareSnapCreateLogSet(share.get(), time, "user", 1) < 0)
      MLOG_PLAT("%s:%d Failed to write create snapshot log for share [%s].[0x%04X %s:%d]",
                name.c_str());
    response_->SetSuccess(Json::Value(time));
    return;
  }
  SnapErrorCodeSet();
  if (TANEShareSnapCreateLogSet(share.get(), time, "user", 0) < 0)
    MLOG_PLAT("%s:%d Failed to write create snapshot log for share [%s].[0x%04X %s:%d]",
              name.c_str());
  response_->SetError(errorCode_, Json::Value());
}

void ShareSnapshotHandler::SnapshotDelete() {
  if (!Rules()
           .Add("name", tane_module::kTypeString, true)
           .Add("snapshots", tane_module::kTypeArray, true)
           .Check(request_)) {
    response_->SetError(403, Json::Value());
    return;
  }
  // The names are time strings: a member that is no text has the wrong kind.
  for (const auto& item : request_->GetParam("snapshots", Json::Value())) {
    if (!item.isString()) {
      response_->SetError(403, Json::Value());
      return;
    }
  }
  ListOwner list(KLIBCSzListAlloc(1024));
  if (!list) {
    MLOG_PLAT("%s:%d KLIBCSzListAlloc failed. [0x%04X %s:%d]");
    response_->SetError(3300, Json::Value());
    return;
  }
  MResultOwner result(KLIBCMResultAlloc(1024));
  if (!result) {
    MLOG_PLAT("%s:%d KLIBCMResultfailed. [0x%04X %s:%d]");
    response_->SetError(3300, Json::Value());
    return;
  }
  const std::string name = request_->GetParam("name", Json::Value()).asString();
  ShareOwner share(GetShareMapped(name));
  if (!share) {
    response_->SetError(errorCode_, Json::Value());
    return;
  }
  for (const auto& item : request_->GetParam("snapshots", Json::Value())) {
    if (KLIBCSzListPush(list.addr(), item.asString().c_str()) < 0) {
      MLOG_PLAT("%s:%d KLIBCSzListPush failed. [0x%04X %s:%d]");
      response_->SetError(3300, Json::Value());
      return;
    }
  }
  Json::Value failed(Json::arrayValue);
  if (TANEShareSnapDelete(share.get(), list.get(), result.addr()) != 0) {
    int err = KLIBCErrGet();
    if (err == 0x2900 || err == 0x6400 || err == 0xD900 || err == 0x400) {
      SnapErrorCodeSet();
      response_->SetError(errorCode_, Json::Value());
      return;
    }
    for (int i = 0; i < list->nItem; ++i) {
      int code = KLIBCMResultGetCoreErrorByIndex(result.get(), i);
      if (code == 0) continue;
      Json::Value one(Json::objectValue);
      one[KLIBCSzListGet(list.get(), i)] = code == 0xF400 ? 3337 : 3300;
      failed.append(one);
    }
    // A failure that names no snapshot stopped the whole deletion: not a success.
    if (failed.empty() && list->nItem > 0) {
      SnapErrorCodeSet();
      MLOG_PLAT("%s:%d Failed to delete snapshots of share[%s][0x%04X %s:%d]", name.c_str());
      response_->SetError(errorCode_, Json::Value());
      return;
    }
  }
  for (int i = 0; i < list->nItem; ++i) {
    int code = KLIBCMResultGetCoreErrorByIndex(result.get(), i);
    if (TANEShareSnapDeleteLogSet(share.get(), KLIBCSzListGet(list.get(), i), "user", code == 0) <
        0)
      MLOG_PLAT("%s:%d Failed to write delete snapshot log for share [%s].[0x%04X %s:%d]",
                name.c_str());
  }
  response_->SetSuccess(failed.empty() ? Json::Value() : failed);
}

void ShareSnapshotHandler::SnapshotEdit() {
  if (!Rules()
           .Add("name", tane_module::kTypeString, true)
           .Add("snapshot", tane_module::kTypeString, true)
           .Add("snapinfo", tane_module::kTypeObject, true)
           .Check(request_)) {
    response_->SetError(403, Json::Value());
    return;
  }
  HashOwner hash(KLIBCSzHashAlloc(1024));
  if (!hash) {
    response_->SetError(errorCode_, Json::Value());
    return;
  }
  const std::string name = request_->GetParam("name", Json::Value()).asString();
  ShareOwner share(GetShareMapped(name));
  if (!share) {
    response_->SetError(errorCode_, Json::Value());
    return;
  }
  const Json::Value snapinfo = request_->GetParam("snapinfo", Json::Value());
  const std::string snapshot = request_->GetParam("snapshot", Json::Value()).asString();
  if (!SnapFillSetParam(snapinfo, hash.addr())) {
    MLOG_PLAT("%s:%d KLIBCSzHashSetValue failed. [0x%04X %s:%d]");
    response_->SetError(errorCode_, Json::Value());
    return;
  }
  if (TANEShareSnapAttrMultiSet(share.get(), snapshot.c_str(), hash.get()) >= 0) {
    response_->SetSuccess(Json::Value());
    return;
  }
  SnapErrorCodeSet();
  response_->SetError(errorCode_, Json::Value());
}
