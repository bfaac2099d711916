// `tanectl call ... --wait`: for a method that starts a background task, follow the task
// through its status method until it ends, drawing its progress (a bar on a terminal, plain
// lines otherwise, on standard error), print its final status and exit with its result.
// Ctrl-C asks on the terminal whether to stop the task through its stop method.
#pragma once

#include <json/json.h>

#include <string>

#include "call.h"
#include "call_session.h"
#include "tane_webapi/module_table.h"

namespace tane {
namespace host {

// The status and stop methods of a task-starting method, as the module's table names them
// (TANE::LoadedModule::FindTask).
using TaskMethods = TANE::APITaskRow;

// The fraction done of a status (0..1), or -1 when it tells none; *finished when the task
// has ended. Reads "progress" (a ratio), "percent", or "done"/"total"; "finish"/"finished".
double TaskFraction(const Json::Value& status, bool* finished);

// One progress line: a bar of width cells, the percentage, the folder and path if named.
std::string ProgressLine(const Json::Value& status, int width);

// Waits for the task that the start answer (its "data") names; session logged in.
// Exit code: 0 when the task ended without failures (or none was started), 1 otherwise, 130 when
// stopped or left on Ctrl-C.
int WaitForTask(CallSession& session, const CallArgs& a, const TaskMethods& m,
                const Json::Value& startData);

}  // namespace host
}  // namespace tane
