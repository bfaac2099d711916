// The task scheduler: scheduled tasks kept in the store, each with a command line, a few
// descriptive fields, a state (enabled or not) and a schedule (days of the week, start time,
// repeat interval, last run). The daemon tane-scheduler runs each enabled task when it is
// due; its command line is split into words as a shell would (double quotes with \" \\ \$
// \` escapes, single quotes, blanks) and run without a shell.
//
// The schedule JSON (TANESchedTaskConvertToJson_Schedule / ...FromJson_Schedule) is
// documented in docs/platform.md.
#pragma once

#include <json/json.h>

#include <ctime>
#include <string>
#include <vector>

#include "tane/base/list.h"
#include "tane/base/owners.h"

struct TANESCHEDTASK {
  long id = -1;  // -1 until first saved
  std::string command;
  std::string name;
  std::string app;
  std::string appName;
  std::string action;
  int canRunAppSameTime = 0;
  int canRunTaskSameTime = 0;
  int canRunFromUI = 0;
  long owner = 0;  // uid
  int canEditName = 1;
  int canEditOwner = 1;
  int canEditFromUI = 1;
  int enabled = 0;
  std::vector<int> weekDays{0, 1, 2, 3, 4, 5, 6};  // 0 = Sunday
  int hour = 0;                                    // start time, local time
  int minute = 0;
  int repeatMinutes = 0;  // 0: once a day; else every N minutes from the start until 23:59
  long lastRun = 0;       // time of the last slot run (seconds since the epoch), 0: never
};
typedef TANESCHEDTASK* PTANESCHEDTASK;

// A new task with defaults (not stored), or null with the error state set.
PTANESCHEDTASK TANESchedTaskAllocFast();
void TANESchedTaskFree(PTANESCHEDTASK task);
// Reads task id into *task. Returns 0, or -1 (0x1500 no such task).
int TANESchedTaskLoad(PTANESCHEDTASK task, long id);
// Stores the task; an id of -1 gets a new identifier (written into the task). Returns 0/-1.
int TANESchedTaskSave(PTANESCHEDTASK task);
// Removes task id. Returns 0, or -1 (0x1500 no such task).
int TANESchedTaskRemove(long id);
// Pushes the decimal ids of every stored task into *list (ascending). Returns the count/-1.
int TANESchedTaskEnum(PKLIBSZLIST* list);

// Field setters: 0, or -1 (0x0D00 for a null task or text, or a text over 1023 bytes).
int TANESchedCTaskSetID(PTANESCHEDTASK task, long id);
int TANESchedCTaskSetCommand(PTANESCHEDTASK task, const char* command);
int TANESchedCTaskSetName(PTANESCHEDTASK task, const char* name);
int TANESchedCTaskSetApp(PTANESCHEDTASK task, const char* app);
int TANESchedCTaskSetAppName(PTANESCHEDTASK task, const char* appName);
int TANESchedCTaskSetAction(PTANESCHEDTASK task, const char* action);
int TANESchedCTaskSetCanRunAppSameTime(PTANESCHEDTASK task, int value);
int TANESchedCTaskSetCanRunTaskSameTime(PTANESCHEDTASK task, int value);
int TANESchedCTaskSetCanRunFromUI(PTANESCHEDTASK task, int value);
int TANESchedCTaskSetOwner(PTANESCHEDTASK task, long uid);
int TANESchedCTaskSetCanEditName(PTANESCHEDTASK task, int value);
int TANESchedCTaskSetCanEditOwner(PTANESCHEDTASK task, int value);
int TANESchedCTaskSetCanEditFromUI(PTANESCHEDTASK task, int value);
// Enabled (nonzero) or disabled (0).
int TANESchedCTaskSetState(PTANESCHEDTASK task, int enabled);
// The task's id (-1 when it was never saved), or -1 with 0x0D00 for a null task.
long TANESchedCTaskGetID(PTANESCHEDTASK task);
// *enabled = 1 when the task is enabled, else 0. Returns 0, or -1 for a null argument.
int TANESchedCTaskIsEnabled(int* enabled, PTANESCHEDTASK task);

// out["schedule"] = the task's schedule object. Returns 1, or 0 on failure (null task).
int TANESchedTaskConvertToJson_Schedule(PTANESCHEDTASK task, Json::Value& out);
// Sets the task's schedule from a schedule object (members absent keep their value; a
// member of the wrong kind or out of range fails with 0x0D00 and changes nothing).
// Returns 0 or -1.
int TANESchedTaskConvertFromJson_Schedule(const Json::Value& schedule, PTANESCHEDTASK task);

// ---- running (the daemon) -------------------------------------------------------------------
// The latest slot of the schedule at or before now, on an allowed day (local time); 0 when
// there is none today or yesterday.
time_t TANESchedTaskLastSlot(const TANESCHEDTASK& task, time_t now);
// 1 when the enabled task is due at now: its latest slot is less than 60 seconds old and
// later than its last run. 0 when not.
int TANESchedTaskIsDue(const TANESCHEDTASK& task, time_t now);
// Records that task id ran its slot (last run = slot), without touching other fields.
// Returns 0 or -1.
int TANESchedTaskMarkRun(long id, time_t slot);
// Splits a command line into words as described above. Returns 0, or -1 with 0x0D00 for
// an unterminated quote or a trailing backslash.
int TANESchedCommandSplit(const char* command, std::vector<std::string>* argv);

namespace tane {
using SchedTaskOwner = Owner<TANESCHEDTASK, TANESchedTaskFree>;
}  // namespace tane
