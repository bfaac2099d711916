// Scheduled tasks in the store: one row per task, the schedule as its JSON text.
#include <json/json.h>

#include <new>
#include <sstream>

#include "base/alloc.h"
#include "base/store.h"
#include "tane/base/error.h"
#include "tane/base/json.h"
#include "tane/system/sched.h"
#include "tane/base/testing.h"

namespace {

tane::store::Schema kTaskTable(
    "CREATE TABLE IF NOT EXISTS sched_task ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " name TEXT NOT NULL DEFAULT '', command TEXT NOT NULL DEFAULT '',"
    " app TEXT NOT NULL DEFAULT '', app_name TEXT NOT NULL DEFAULT '',"
    " action TEXT NOT NULL DEFAULT '',"
    " can_run_app_same_time INTEGER NOT NULL DEFAULT 0,"
    " can_run_task_same_time INTEGER NOT NULL DEFAULT 0,"
    " can_run_from_ui INTEGER NOT NULL DEFAULT 0, owner INTEGER NOT NULL DEFAULT 0,"
    " can_edit_name INTEGER NOT NULL DEFAULT 1, can_edit_owner INTEGER NOT NULL DEFAULT 1,"
    " can_edit_from_ui INTEGER NOT NULL DEFAULT 1, enabled INTEGER NOT NULL DEFAULT 0,"
    " schedule TEXT NOT NULL DEFAULT '{}', last_run INTEGER NOT NULL DEFAULT 0)");

std::string ScheduleText(TANESCHEDTASK* task) {
  Json::Value out;
  TANESchedTaskConvertToJson_Schedule(task, out);
  return tane::CompactJson(out["schedule"]);
}

}  // namespace

PTANESCHEDTASK TANESchedTaskAllocFast() {
  TANE_FAULT_POINT_RET("TANESchedTaskAllocFast", nullptr);
  PTANESCHEDTASK task = tane::NewOrOom<TANESCHEDTASK>();
  return task;
}

void TANESchedTaskFree(PTANESCHEDTASK task) { delete task; }

int TANESchedTaskLoad(PTANESCHEDTASK task, long id) {
  TANE_FAULT_POINT("TANESchedTaskLoad");
  if (!task) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  tane::store::Stmt q(
      "SELECT name, command, app, app_name, action, can_run_app_same_time,"
      " can_run_task_same_time, can_run_from_ui, owner, can_edit_name, can_edit_owner,"
      " can_edit_from_ui, enabled, schedule, last_run FROM sched_task WHERE id = ?");
  q.Bind(1, static_cast<int64_t>(id));
  if (!q.Step()) {
    if (q.ok()) KLIBCErrSet(TANE_ERR_NOT_FOUND);
    return -1;
  }
  TANESCHEDTASK t;
  t.id = id;
  t.name = q.Text(0);
  t.command = q.Text(1);
  t.app = q.Text(2);
  t.appName = q.Text(3);
  t.action = q.Text(4);
  t.canRunAppSameTime = static_cast<int>(q.Int(5));
  t.canRunTaskSameTime = static_cast<int>(q.Int(6));
  t.canRunFromUI = static_cast<int>(q.Int(7));
  t.owner = static_cast<long>(q.Int(8));
  t.canEditName = static_cast<int>(q.Int(9));
  t.canEditOwner = static_cast<int>(q.Int(10));
  t.canEditFromUI = static_cast<int>(q.Int(11));
  t.enabled = static_cast<int>(q.Int(12));
  t.lastRun = static_cast<long>(q.Int(14));
  Json::Value schedule;
  Json::CharReaderBuilder b;
  std::string errs;
  std::istringstream in(q.Text(13));
  if (!Json::parseFromStream(b, in, &schedule, &errs) ||
      TANESchedTaskConvertFromJson_Schedule(schedule, &t) < 0) {
    KLIBCErrSet(TANE_ERR_DB);
    return -1;
  }
  *task = t;
  return 0;
}

int TANESchedTaskSave(PTANESCHEDTASK task) {
  TANE_FAULT_POINT("TANESchedTaskSave");
  if (!task || task->id < -1 || task->id == 0) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  // A given id updates that row (or makes it); -1 takes the next identifier. The last run
  // is the scheduler's: an update keeps it.
  tane::store::Stmt q(
      "INSERT INTO sched_task (id, name, command, app, app_name, action,"
      " can_run_app_same_time, can_run_task_same_time, can_run_from_ui, owner, can_edit_name,"
      " can_edit_owner, can_edit_from_ui, enabled, schedule, last_run)"
      " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"
      " ON CONFLICT (id) DO UPDATE SET name = excluded.name, command = excluded.command,"
      " app = excluded.app, app_name = excluded.app_name, action = excluded.action,"
      " can_run_app_same_time = excluded.can_run_app_same_time,"
      " can_run_task_same_time = excluded.can_run_task_same_time,"
      " can_run_from_ui = excluded.can_run_from_ui, owner = excluded.owner,"
      " can_edit_name = excluded.can_edit_name, can_edit_owner = excluded.can_edit_owner,"
      " can_edit_from_ui = excluded.can_edit_from_ui, enabled = excluded.enabled,"
      " schedule = excluded.schedule");
  if (task->id == -1)
    q.BindNull(1);
  else
    q.Bind(1, static_cast<int64_t>(task->id));
  q.Bind(2, task->name).Bind(3, task->command).Bind(4, task->app).Bind(5, task->appName);
  q.Bind(6, task->action).Bind(7, static_cast<int64_t>(task->canRunAppSameTime));
  q.Bind(8, static_cast<int64_t>(task->canRunTaskSameTime));
  q.Bind(9, static_cast<int64_t>(task->canRunFromUI)).Bind(10, static_cast<int64_t>(task->owner));
  q.Bind(11, static_cast<int64_t>(task->canEditName));
  q.Bind(12, static_cast<int64_t>(task->canEditOwner));
  q.Bind(13, static_cast<int64_t>(task->canEditFromUI));
  q.Bind(14, static_cast<int64_t>(task->enabled ? 1 : 0)).Bind(15, ScheduleText(task));
  q.Bind(16, static_cast<int64_t>(task->lastRun));
  if (!q.Run()) return -1;
  if (task->id == -1) task->id = static_cast<long>(q.LastInsertId());
  return 0;
}

int TANESchedTaskRemove(long id) {
  TANE_FAULT_POINT("TANESchedTaskRemove");
  tane::store::Stmt q("DELETE FROM sched_task WHERE id = ?");
  q.Bind(1, static_cast<int64_t>(id));
  if (!q.Run()) return -1;
  if (q.Changes() == 0) {
    KLIBCErrSet(TANE_ERR_NOT_FOUND);
    return -1;
  }
  return 0;
}

int TANESchedTaskEnum(PKLIBSZLIST* list) {
  TANE_FAULT_POINT("TANESchedTaskEnum");
  if (!list || !*list) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  tane::store::Stmt q("SELECT id FROM sched_task ORDER BY id");
  int n = 0;
  for (; q.Step(); ++n)
    if (KLIBCSzListPush(list, std::to_string(q.Int(0)).c_str()) < 0) return -1;
  return q.ok() ? n : -1;
}

int TANESchedTaskMarkRun(long id, time_t slot) {
  TANE_FAULT_POINT("TANESchedTaskMarkRun");
  tane::store::Stmt q("UPDATE sched_task SET last_run = ? WHERE id = ?");
  q.Bind(1, static_cast<int64_t>(slot)).Bind(2, static_cast<int64_t>(id));
  if (!q.Run()) return -1;
  if (q.Changes() == 0) {
    KLIBCErrSet(TANE_ERR_NOT_FOUND);
    return -1;
  }
  return 0;
}
