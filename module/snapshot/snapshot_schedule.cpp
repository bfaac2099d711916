// The scheduled snapshot task of a folder (`set_schedule`, `get_schedule`) and the per-folder
// snapshot settings (`check_shareconf`, `set_share_conf`, `get_share_conf`).
#include <cstdlib>

#include "frame/owners.h"
#include "frame/rules.h"
#include "frame/share_get.h"
#include "snapshot/snapshot_handler.h"
#include "tane/sched.h"
#include "tane/share_attr.h"
#include "tane/snapshot.h"

using tane::module::HashOwner;
using tane::module::Rules;
using tane::module::SchedTaskOwner;
using tane::module::ShareOwner;

namespace {

// The fields of a new scheduled snapshot task, in the order they are set.
bool SetNewTaskFields(PTANESCHEDTASK task, long id, const std::string& name) {
  const std::string command = SnapSchedCommand(name), title = SnapSchedTaskName(name);
  return TANESchedCTaskSetID(task, id) >= 0 &&
         TANESchedCTaskSetCommand(task, command.c_str()) >= 0 &&
         TANESchedCTaskSetName(task, title.c_str()) >= 0 &&
         TANESchedCTaskSetApp(task, "TANE.WBT.Share.Snapshot") >= 0 &&
         TANESchedCTaskSetAppName(task, "#share:share#") >= 0 &&
         TANESchedCTaskSetAction(task, "#iscsilun:snapshot#") >= 0 &&
         TANESchedCTaskSetCanRunAppSameTime(task, 1) >= 0 &&
         TANESchedCTaskSetCanRunTaskSameTime(task, 1) >= 0 &&
         TANESchedCTaskSetCanRunFromUI(task, 1) >= 0 && TANESchedCTaskSetOwner(task, 0) >= 0 &&
         TANESchedCTaskSetCanEditName(task, 0) >= 0 &&
         TANESchedCTaskSetCanEditOwner(task, 0) >= 0 &&
         TANESchedCTaskSetCanEditFromUI(task, 0) >= 0;
}

}  // namespace

void ShareSnapshotHandler::ScheduleSnapshotSet() {
  if (!Rules()
           .Add("name", tane::module::kTypeString, true)
           .Add("task_id", tane::module::kTypeInt, true)
           .Add("enable_snapshot_schedule", tane::module::kTypeBool, true)
           .Add("schedule", tane::module::kTypeObject, false)
           .Check(request_)) {
    response_->SetError(403, Json::Value());
    return;
  }
  SchedTaskOwner task(TANESchedTaskAllocFast());
  if (!task) {
    response_->SetError(errorCode_, Json::Value());
    return;
  }
  HashOwner hash(KLIBCSzHashAlloc(512));
  if (!hash) {
    MLOG_ERR("%s:%d KLIBCSzHashAlloc() failed");
    response_->SetError(errorCode_, Json::Value());
    return;
  }
  const long taskId = static_cast<long>(request_->GetParam("task_id", Json::Value()).asInt64());
  if (taskId != -1 && TANESchedTaskLoad(task.get(), taskId) < 0) {
    MLOG_PLAT("%s:%d Failed to load task id(%ld) [0x%04X %s:%d]", taskId);
    response_->SetError(errorCode_, Json::Value());
    return;
  }
  // An existing task as loaded: stored again when a step after its save fails.
  const TANESCHEDTASK loaded = *task.get();
  const std::string name = request_->GetParam("name", Json::Value()).asString();
  ShareOwner share;
  if (!MSHARE_GET(name.c_str(), share, errorCode_)) {
    response_->SetError(errorCode_, Json::Value());
    return;
  }
  long savedId = -1;           // a new task once saved, removed again when a later step fails
  bool savedExisting = false;  // an existing task was saved changed: restored on failure
  bool ok = false;
  do {
    bool enable = request_->GetParam("enable_snapshot_schedule", Json::Value()).asBool();
    if (TANESchedCTaskSetState(task.get(), enable ? 1 : 0) < 0) {
      MLOG_ERR("%s:%d Failed to set task state");
      break;
    }
    if (request_->HasParam("schedule") &&
        TANESchedTaskConvertFromJson_Schedule(request_->GetParam("schedule", Json::Value()),
                                              task.get()) < 0) {
      MLOG_PLAT("%s:%d Convert task from json (schedule) failed. [0x%04X %s:%d]");
      break;
    }
    if (taskId == -1 && !SetNewTaskFields(task.get(), taskId, name)) {
      MLOG_ERR("%s:%d Failed to set task info");
      break;
    }
    if (TANESchedTaskSave(task.get()) < 0) {
      MLOG_PLAT("%s:%d Save task failed. [0x%04X %s:%d]");
      break;
    }
    // The new task is stored now: any later failure removes it again, also when its
    // identifier cannot be read through the accessor.
    if (taskId == -1) savedId = task->id;
    savedExisting = taskId != -1;
    long id = TANESchedCTaskGetID(task.get());
    if (id < 0) {
      MLOG_PLAT("%s:%d Get schedule id failed. [0x%04X %s:%d]");
      break;
    }
    char idText[64];
    snprintf(idText, sizeof(idText), "%li", id);
    if (KLIBCSzHashSetValue(hash.addr(), "schedule_task_id", idText) < 0 ||
        TANEShareSnapConfUpdate(name.c_str(), 0, hash.get()) != 0) {
      MLOG_PLAT("%s:%d Failed to add schedule config for share(%s) [0x%04X %s:%d]", name.c_str());
      break;
    }
    ok = true;
  } while (false);
  if (ok) {
    response_->SetSuccess(Json::Value());
    return;
  }
  if (savedId > 0) TANESchedTaskRemove(savedId);
  if (savedExisting) {
    TANESCHEDTASK restore = loaded;
    if (TANESchedTaskSave(&restore) < 0) MLOG_PLAT("%s:%d Save task failed. [0x%04X %s:%d]");
  }
  response_->SetError(errorCode_, Json::Value());
}

void ShareSnapshotHandler::ScheduleSnapshotGet() {
  if (!Rules().Add("name", tane::module::kTypeString, true).Check(request_)) {
    response_->SetError(403, Json::Value());
    return;
  }
  const std::string name = request_->GetParam("name", Json::Value()).asString();
  HashOwner conf(KLIBCSzHashAlloc(512));
  if (!conf || TANEShareSnapConfList(name.c_str(), conf.addr()) < 0) {
    if (KLIBCErrGet() == 0x1400) {
      errorCode_ = 402;
      MLOG_ERR("%s:%d Error: Share[%s] is not exists.", name.c_str());
    }
    response_->SetError(errorCode_, Json::Value());
    return;
  }
  Json::Value answer(Json::objectValue);
  const char* idText = KLIBCSzHashGetValue(conf.get(), "schedule_task_id");
  if (idText) {
    long id = atol(idText);
    answer["task_id"] = static_cast<Json::Int64>(id);
    SchedTaskOwner task(TANESchedTaskAllocFast());
    if (!task || TANESchedTaskLoad(task.get(), id) < 0) {
      MLOG_PLAT("%s:%d Failed to load task id(%d) [0x%04X %s:%d]", static_cast<int>(id));
      response_->SetError(errorCode_, Json::Value());
      return;
    }
    Json::Value converted(Json::objectValue);
    int enabled = 0;
    if (!TANESchedTaskConvertToJson_Schedule(task.get(), converted)) {
      MLOG_PLAT("%s:%d Convert task from json (schedule) failed. [0x%04X %s:%d]");
      response_->SetError(errorCode_, Json::Value());
      return;
    }
    for (const auto& key : converted.getMemberNames()) answer[key] = converted[key];
    // An unreadable state is no "disabled".
    if (TANESchedCTaskIsEnabled(&enabled, task.get()) < 0) {
      response_->SetError(errorCode_, Json::Value());
      return;
    }
    answer["enable_snapshot_schedule"] = enabled != 0;
  }
  response_->SetSuccess(answer);
}

void ShareSnapshotHandler::CheckRestoreShareConfig() {
  if (!Rules()
           .Add("name", tane::module::kTypeString, true)
           .Add("snapshot", tane::module::kTypeString, true)
           .Check(request_)) {
    response_->SetError(403, Json::Value());
    return;
  }
  const std::string name = request_->GetParam("name", Json::Value()).asString();
  const std::string snapshot = request_->GetParam("snapshot", Json::Value()).asString();
  ShareOwner share(GetShareMapped(name));
  if (!share) {
    response_->SetError(errorCode_, Json::Value());
    return;
  }
  int has = TANEShareSnapHasShareInfoFile(share.get(), snapshot.c_str());
  if (has < 0) {
    response_->SetError(3339, Json::Value());
    return;
  }
  Json::Value answer(Json::objectValue);
  answer["result"] = has == 1;
  response_->SetSuccess(answer);
}

namespace {

// The share for the settings methods: 0x1400 gives 402.
PTANESHARE GetConfShare(const std::string& name, int* errorCode) {
  PTANESHARE share = nullptr;
  if (TANEShareGet(name.c_str(), &share) >= 0) return share;
  if (KLIBCErrGet() == 0x1400) {
    *errorCode = 402;
    MLOG_ERR("%s:%d Error: Share[%s] does not exist.", name.c_str());
  } else {
    MLOG_PLAT("%s:%d Error: share[%s] get failed.[0x%04X %s:%d]", name.c_str());
  }
  TANEShareFree(share);
  return nullptr;
}

}  // namespace

void ShareSnapshotHandler::SnapshotShareConfSet() {
  if (!Rules()
           .Add("name", tane::module::kTypeString, true)
           .Add("sharesnapinfo", tane::module::kTypeObject, true)
           .Check(request_)) {
    response_->SetError(403, Json::Value());
    return;
  }
  const std::string name = request_->GetParam("name", Json::Value()).asString();
  ShareOwner share(GetConfShare(name, &errorCode_));
  if (!share) {
    response_->SetError(errorCode_, Json::Value());
    return;
  }
  const Json::Value info = request_->GetParam("sharesnapinfo", Json::Value());
  if (info["enable_snapshot_browsing"].isBool()) {
    if (info["enable_snapshot_browsing"].asBool()) {
      if (TANEShareSnapBind(share.get()) != 0) {
        MLOG_ERR("%s:%d Failed to bind mount share(%s) snapshot directory", name.c_str());
        response_->SetError(errorCode_, Json::Value());
        return;
      }
    } else if (TANEShareSnapUnbind(share.get()) < 0) {
      MLOG_ERR("%s:%d Failed to unbind share(%s) snapshot directory", name.c_str());
      response_->SetError(errorCode_, Json::Value());
      return;
    }
  }
  if (info["snapshot_local_time_format"].isBool() &&
      TANEShareSnapConfSet(name.c_str(), "local_time_format",
                           info["snapshot_local_time_format"].asBool() ? "true" : "false") < 0) {
    MLOG_PLAT("%s:%d Failed to set snapshot local time format[0x%04X %s:%d]");
    response_->SetError(errorCode_, Json::Value());
    return;
  }
  response_->SetSuccess(Json::Value());
}

void ShareSnapshotHandler::SnapshotShareConfGet() {
  if (!Rules()
           .Add("name", tane::module::kTypeString, true)
           .Add("additional", tane::module::kTypeArray, true)
           .Check(request_)) {
    response_->SetError(403, Json::Value());
    return;
  }
  const std::string name = request_->GetParam("name", Json::Value()).asString();
  ShareOwner share(GetConfShare(name, &errorCode_));
  if (!share) {
    response_->SetError(errorCode_, Json::Value());
    return;
  }
  Json::Value info(Json::objectValue);
  for (const auto& item : request_->GetParam("additional", Json::Value())) {
    if (!item.isString()) continue;  // names no setting
    const std::string key = item.asString();
    if (key == "enable_snapshot_browsing") {
      info[key] = (share->fStatus & TANE_SHARE_ST_SNAP_BROWSE) != 0;
    } else if (key == "snapshot_local_time_format") {
      char buf[64] = {0};
      info[key] = TANEShareSnapConfGet(name.c_str(), "local_time_format", buf, sizeof(buf)) == 1 &&
                  std::string(buf) == "true";
    }
  }
  Json::Value answer(Json::objectValue);
  answer["sharesnapinfo"] = info;
  response_->SetSuccess(answer);
}
