// The scheduled snapshot task of a folder (`set_schedule`, `get_schedule`) and the per-folder
// snapshot settings (`check_shareconf`, `set_share_conf`, `get_share_conf`).
#include <cstdlib>
#include <string>

#include "snapshot/snapshot_handler.h"
#include "tane/system/sched.h"
#include "tane/share/attr.h"
#include "tane/base/error.h"
#include "tane/snapshot/snapshot.h"

using tane::HashOwner;
using tane::SchedTaskOwner;
using tane::ShareOwner;
using tane::module::kCodeBadParam;
using tane::module::kCodeNoShare;
using tane::module::kCodeSnapNoShareInfo;
using tane::module::kTypeArray;
using tane::module::kTypeBool;
using tane::module::kTypeInt;
using tane::module::kTypeObject;
using tane::module::kTypeString;
using tane::module::Rules;
using tane::module::ShareReadLog;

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

// A schedule object holds only the members of the schedule format, each of its kind; a
// misspelt member (week_day) would otherwise be dropped and the task run every day.
bool ValidSchedule(const Json::Value& schedule) {
  for (const std::string& key : schedule.getMemberNames()) {
    const Json::Value& v = schedule[key];
    if (key == "week_days") {
      if (!v.isArray()) return false;
      for (const Json::Value& d : v) {
        if (d.type() != Json::intValue && d.type() != Json::uintValue) return false;
      }
    } else if (key == "hour" || key == "minute" || key == "repeat_minutes" || key == "last_run") {
      if (v.type() != Json::intValue && v.type() != Json::uintValue) return false;
    } else {
      return false;
    }
  }
  return true;
}

// The id of the folder's own scheduled task, -1 when it has none.
long OwnTaskId(const std::string& name) {
  char text[64] = {0};
  if (TANEShareSnapConfGet(name.c_str(), "schedule_task_id", text, sizeof(text)) != 1) return -1;
  char* end = nullptr;
  long id = strtol(text, &end, 10);
  return end != text && *end == '\0' ? id : -1;
}

}  // namespace

bool ShareSnapshotHandler::StoreScheduleTask(PTANESCHEDTASK task, long taskId,
                                             const std::string& name, tane::HashOwner& hash,
                                             ScheduleSave& saved) {
  if (TANESchedCTaskSetState(task, Param("enable_snapshot_schedule").asBool() ? 1 : 0) < 0) {
    MLOG_ERR("%s:%d Failed to set task state");
    return false;
  }
  if (HasParam("schedule") && TANESchedTaskConvertFromJson_Schedule(Param("schedule"), task) < 0) {
    MLOG_PLAT("%s:%d Convert task from json (schedule) failed. [0x%04X %s:%d]");
    return false;
  }
  if (taskId == -1 && !SetNewTaskFields(task, taskId, name)) {
    MLOG_ERR("%s:%d Failed to set task info");
    return false;
  }
  if (TANESchedTaskSave(task) < 0) {
    MLOG_PLAT("%s:%d Save task failed. [0x%04X %s:%d]");
    return false;
  }
  // The new task is stored now: any later failure removes it again, also when its
  // identifier cannot be read through the accessor.
  if (taskId == -1) saved.newId = task->id;
  saved.existing = taskId != -1;
  const long id = TANESchedCTaskGetID(task);
  if (id < 0) {
    MLOG_PLAT("%s:%d Get schedule id failed. [0x%04X %s:%d]");
    return false;
  }
  char idText[64];
  snprintf(idText, sizeof(idText), "%li", id);
  if (KLIBCSzHashSetValue(hash.addr(), "schedule_task_id", idText) < 0 ||
      TANEShareSnapConfUpdate(name.c_str(), 0, hash.get()) != 0) {
    MLOG_PLAT("%s:%d Failed to add schedule config for share(%s) [0x%04X %s:%d]", name.c_str());
    return false;
  }
  return true;
}

// Creates (task_id -1) or changes the folder's scheduled snapshot task and stores its id in
// the folder's snapshot settings; answers null. A failure after the task was saved removes
// the new task, or saves the existing one again as it was loaded.
void ShareSnapshotHandler::ScheduleSnapshotSet() {
  Answer([&](Json::Value&) {
    if (!CheckRules(Rules()
                        .Add("name", kTypeString, true)
                        .Add("task_id", kTypeInt, true)
                        .Add("enable_snapshot_schedule", kTypeBool, true)
                        .Add("schedule", kTypeObject, false)))
      return false;
    if (HasParam("schedule") && !ValidSchedule(Param("schedule"))) {
      MLOG_ERR("%s:%d schedule holds an unknown member or one of the wrong kind");
      return Fail(kCodeBadParam);
    }
    SchedTaskOwner task(TANESchedTaskAllocFast());
    if (!task) return false;
    HashOwner hash(KLIBCSzHashAlloc(512));
    if (!hash) {
      MLOG_ERR("%s:%d KLIBCSzHashAlloc() failed");
      return false;
    }
    const long taskId = static_cast<long>(Param("task_id").asInt64());
    if (taskId != -1 && TANESchedTaskLoad(task.get(), taskId) < 0) {
      MLOG_PLAT("%s:%d Failed to load task id(%ld) [0x%04X %s:%d]", taskId);
      return false;
    }
    // An existing task as loaded: stored again when a step after its save fails.
    const TANESCHEDTASK loaded = *task.get();
    const std::string name = StringParam("name");
    ShareOwner share;
    if (!MREAD_SHARE(name, share, ShareReadLog::kPlatform)) return false;
    // Only the folder's own task may be changed; a new one replaces it.
    const long ownId = OwnTaskId(name);
    if (taskId != -1 && taskId != ownId) {
      MLOG_ERR("%s:%d task id(%ld) is not the task of share(%s)", taskId, name.c_str());
      return Fail(kCodeBadParam);
    }
    // What was saved, undone when a later step fails.
    ScheduleSave saved;
    if (StoreScheduleTask(task.get(), taskId, name, hash, saved)) {
      // The replaced task would keep running, unlinked from any folder.
      if (taskId == -1 && ownId > 0 && ownId != saved.newId && TANESchedTaskRemove(ownId) < 0)
        MLOG_PLAT("%s:%d Failed to delete task(id:%ld) [0x%04X %s:%d]", ownId);
      return true;
    }
    if (saved.newId > 0) TANESchedTaskRemove(saved.newId);
    if (saved.existing) {
      TANESCHEDTASK restore = loaded;
      if (TANESchedTaskSave(&restore) < 0) MLOG_PLAT("%s:%d Save task failed. [0x%04X %s:%d]");
    }
    return false;
  });
}
// Answers {"task_id", "enable_snapshot_schedule" and the schedule's keys}, or {} when the
// folder has no scheduled task.
void ShareSnapshotHandler::ScheduleSnapshotGet() {
  Answer([&](Json::Value& data) {
    if (!CheckRules(Rules().Add("name", kTypeString, true))) return false;
    const std::string name = StringParam("name");
    HashOwner conf(KLIBCSzHashAlloc(512));
    if (!conf || TANEShareSnapConfList(name.c_str(), conf.addr()) < 0) {
      if (KLIBCErrGet() == TANE_ERR_SHARE_NOT_FOUND) {
        MLOG_ERR("%s:%d Error: Share[%s] is not exists.", name.c_str());
        return Fail(kCodeNoShare);
      }
      return false;
    }
    data = Json::Value(Json::objectValue);
    const char* idText = KLIBCSzHashGetValue(conf.get(), "schedule_task_id");
    if (!idText) return true;
    const long id = atol(idText);
    data["task_id"] = static_cast<Json::Int64>(id);
    SchedTaskOwner task(TANESchedTaskAllocFast());
    if (!task || TANESchedTaskLoad(task.get(), id) < 0) {
      MLOG_PLAT("%s:%d Failed to load task id(%d) [0x%04X %s:%d]", static_cast<int>(id));
      return false;
    }
    Json::Value converted(Json::objectValue);
    if (!TANESchedTaskConvertToJson_Schedule(task.get(), converted)) {
      MLOG_PLAT("%s:%d Convert task from json (schedule) failed. [0x%04X %s:%d]");
      return false;
    }
    for (const auto& key : converted.getMemberNames()) data[key] = converted[key];
    // An unreadable state is no "disabled".
    int enabled = 0;
    if (TANESchedCTaskIsEnabled(&enabled, task.get()) < 0) return false;
    data["enable_snapshot_schedule"] = enabled != 0;
    return true;
  });
}

// Answers {"result": whether the snapshot holds a saved copy of the folder's settings}.
void ShareSnapshotHandler::CheckRestoreShareConfig() {
  Answer([&](Json::Value& data) {
    if (!CheckRules(Rules().Add("name", kTypeString, true).Add("snapshot", kTypeString, true)))
      return false;
    const std::string name = StringParam("name");
    const std::string snapshot = StringParam("snapshot");
    ShareOwner share;
    if (!MREAD_SHARE(name, share, ShareReadLog::kLockAware)) return false;
    const int has = TANEShareSnapHasShareInfoFile(share.get(), snapshot.c_str());
    if (has < 0) return Fail(kCodeSnapNoShareInfo);
    data["result"] = has == 1;
    return true;
  });
}

// Sets the folder's snapshot browsing and time-name format; answers null.
void ShareSnapshotHandler::SnapshotShareConfSet() {
  Answer([&](Json::Value&) {
    if (!CheckRules(Rules().Add("name", kTypeString, true).Add("sharesnapinfo", kTypeObject, true)))
      return false;
    const std::string name = StringParam("name");
    ShareOwner share;
    if (!MREAD_SHARE(name, share, ShareReadLog::kSettings)) return false;
    const Json::Value info = Param("sharesnapinfo");
    if (info["enable_snapshot_browsing"].isBool()) {
      if (info["enable_snapshot_browsing"].asBool()) {
        if (TANEShareSnapBind(share.get()) != 0) {
          MLOG_ERR("%s:%d Failed to bind mount share(%s) snapshot directory", name.c_str());
          return false;
        }
      } else if (TANEShareSnapUnbind(share.get()) < 0) {
        MLOG_ERR("%s:%d Failed to unbind share(%s) snapshot directory", name.c_str());
        return false;
      }
    }
    if (info["snapshot_local_time_format"].isBool() &&
        TANEShareSnapConfSet(name.c_str(), "local_time_format",
                             info["snapshot_local_time_format"].asBool() ? "true" : "false") < 0) {
      MLOG_PLAT("%s:%d Failed to set snapshot local time format[0x%04X %s:%d]");
      return false;
    }
    return true;
  });
}

// Answers {"sharesnapinfo": the settings named in "additional"}.
void ShareSnapshotHandler::SnapshotShareConfGet() {
  Answer([&](Json::Value& data) {
    if (!CheckRules(Rules().Add("name", kTypeString, true).Add("additional", kTypeArray, true)))
      return false;
    const std::string name = StringParam("name");
    ShareOwner share;
    if (!MREAD_SHARE(name, share, ShareReadLog::kSettings)) return false;
    Json::Value info(Json::objectValue);
    for (const auto& item : Param("additional")) {
      if (!item.isString()) continue;  // names no setting
      const std::string key = item.asString();
      if (key == "enable_snapshot_browsing") {
        info[key] = (share->fStatus & TANE_SHARE_ST_SNAP_BROWSE) != 0;
      } else if (key == "snapshot_local_time_format") {
        char buf[64] = {0};
        info[key] =
            TANEShareSnapConfGet(name.c_str(), "local_time_format", buf, sizeof(buf)) == 1 &&
            std::string(buf) == "true";
      }
    }
    data["sharesnapinfo"] = info;
    return true;
  });
}
