// Following a background task from tanectl: its status polled every half second, its
// progress drawn, Ctrl-C answered with the offer to stop it.
#include "call_wait.h"

#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "tane/base/json.h"

namespace tane {
namespace host {
namespace {

// The handler only sets this flag, as a signal handler may do little else safely; WaitForTask
// reads it between requests and does the asking and stopping itself.
volatile sig_atomic_t gInterrupted = 0;
void OnInterrupt(int) { gInterrupted = 1; }

std::string Compact(const Json::Value& v) {
  Json::StreamWriterBuilder w;
  w["indentation"] = "";
  w["emitUTF8"] = true;
  return Json::writeString(w, v);
}

// The value of a name=value argument of the start call ("" when not given).
std::string ArgValue(const CallArgs& a, const std::string& name) {
  // The first match wins when a name was given more than once.
  for (const auto& v : a.values) {
    if (v.first == name) return v.second;
  }
  return "";
}

// Calls api/method with params; the envelope in *env. false when the server answered
// nothing readable.
bool CallJson(CallSession& s, const CallArgs& a, const char* method, const Json::Value& params,
              Json::Value* env) {
  httplib::MultipartFormDataItems items{
      {"api", a.api, "", ""}, {"version", a.version, "", ""}, {"method", method, "", ""}};
  for (const auto& name : params.getMemberNames()) {
    const Json::Value& v = params[name];
    // A string goes out bare, since Compact would put JSON quotes around it; other values are sent
    // as their JSON text, such as true or [1,2].
    items.push_back({name, v.isString() ? v.asString() : Compact(v), "", ""});
  }
  int status = 0;
  std::string type, body;
  if (!s.Call(items, &status, &type, &body)) return false;
  return ParseJson(body, env) && env->isObject();
}

// Asks on the terminal whether to stop the task; false without a terminal.
bool AskStop(const std::string& taskId) {
  // The terminal is opened directly, so the question works even when standard input or standard
  // error is redirected.
  std::ifstream tty("/dev/tty");
  FILE* out = fopen("/dev/tty", "w");
  if (!tty || !out) {
    if (out) fclose(out);
    return false;
  }
  std::fprintf(out, "\nStop the task %s? [y/N] ", taskId.c_str());
  std::fflush(out);
  fclose(out);
  std::string line;
  std::getline(tty, line);
  // An empty line or end of input counts as no, so the task is stopped only on an explicit y.
  return !line.empty() && (line[0] == 'y' || line[0] == 'Y');
}

// A task's final status failed when it carries errors or failures, or was cancelled.
bool Failed(const Json::Value& status) {
  if (!status.isObject()) return false;
  for (const char* key : {"fail", "errors"}) {
    const Json::Value& v = status[key];
    // An empty list or object under these keys is no failure, so "errors": [] still counts as
    // success.
    if ((v.isObject() || v.isArray()) && !v.empty()) return true;
  }
  const Json::Value& data = status["data"];
  if (data.isObject() && data["status"].isString() && data["status"].asString() == "cancelled") {
    return true;
  }
  return false;
}

}  // namespace

// Returns 0 to 1, or -1 when no progress can be told. At each level progress (a fraction) comes
// before percent, and percent before done/total: done 3 of total 12 gives 0.25. The nested data
// object is searched only when its outer level yields no fraction.
double TaskFraction(const Json::Value& status, bool* finished) {
  *finished = false;
  if (!status.isObject()) return -1;
  for (const char* key : {"finish", "finished"}) {
    if (status[key].isBool() && status[key].asBool()) *finished = true;
  }
  const Json::Value& p = status["progress"];
  if (p.isNumeric() && p.asDouble() >= 0) return std::fmin(1.0, p.asDouble());
  const Json::Value& pc = status["percent"];
  if (pc.isNumeric() && pc.asDouble() >= 0) return std::fmin(1.0, pc.asDouble() / 100);
  const Json::Value &done = status["done"], &total = status["total"];
  // A total of zero is passed over, which avoids a division by zero.
  if (done.isNumeric() && total.isNumeric() && total.asDouble() > 0) {
    return std::fmin(1.0, done.asDouble() / total.asDouble());
  }
  if (status["data"].isObject()) {
    bool inner = false;
    double f = TaskFraction(status["data"], &inner);
    if (inner) *finished = true;
    return f;
  }
  return -1;
}

std::string ProgressLine(const Json::Value& status, int width) {
  bool finished = false;
  double f = TaskFraction(status, &finished);
  std::string line;
  if (width > 0) {
    // Rounds to the nearest cell: 0.25 of width 30 gives 8 '#' and 22 '.'. TaskFraction's cap at 1
    // keeps width - cells from going negative, which would ask std::string for a huge length.
    int cells = f < 0 ? 0 : static_cast<int>(f * width + 0.5);
    line = "[" + std::string(cells, '#') + std::string(width - cells, '.') + "] ";
  }
  char pct[16];
  // The percentage is cut, not rounded, so 0.996 shows 99% and 100% appears only at a full 1.0.
  std::snprintf(pct, sizeof pct, f < 0 ? "  ?%%" : "%3d%%", f < 0 ? 0 : static_cast<int>(f * 100));
  line += pct;
  if (status.isObject()) {
    if (status["share"].isString()) line += "  " + status["share"].asString();
    if (status["path"].isString()) line += "  " + status["path"].asString();
  }
  if (finished) line += "  finished";
  return line;
}

// Needs a session that is logged in, and leaves the logout to the caller. Returns 0 for success or
// when no task was started, 1 for a failed request or task, and 130 after an interrupt.
int WaitForTask(CallSession& session, const CallArgs& a, const TaskMethods& m,
                const Json::Value& startData) {
  Json::Value statusParams(Json::objectValue), stopParams(Json::objectValue);
  std::string taskId;
  if (startData.isObject() && startData["task_id"].isString()) {
    taskId = startData["task_id"].asString();
    statusParams["task_id"] = stopParams["task_id"] = taskId;
  }
  if (startData.isObject() && startData["bg_taskid"].isString()) {
    statusParams["bg_taskid"] = stopParams["bg_taskid"] = startData["bg_taskid"];
  }
  if (taskId.empty()) {  // e.g. an edit that moved nothing: the answer is the result
    std::fprintf(stderr, "tanectl: no background task was started\n");
    return 0;
  }
  // A stop that names what the start was given (the migration's kind of task).
  if (m.carried) stopParams[m.carried] = ArgValue(a, m.carried);

  // Replaces the default action of Ctrl-C, which would end the process before RunCall could log
  // out.
  struct sigaction sa {};
  sa.sa_handler = OnInterrupt;
  sigaction(SIGINT, &sa, nullptr);
  const bool tty = isatty(STDERR_FILENO);
  std::string lastLine;
  Json::Value env;
  for (;;) {
    if (gInterrupted) {
      // Cleared before the question, so that another Ctrl-C during the prompt is not lost.
      gInterrupted = 0;
      if (!AskStop(taskId)) {
        if (!isatty(STDIN_FILENO)) {
          std::fprintf(stderr, "\ntanectl: interrupted; the task %s goes on\n", taskId.c_str());
          // 130 is the shell convention for an end by SIGINT: 128 + 2.
          return 130;
        }
        continue;  // the person chose to go on waiting
      }
      Json::Value stopped;
      if (!CallJson(session, a, m.stop, stopParams, &stopped)) return 1;
      std::cout << Compact(stopped) << "\n";
      std::fprintf(stderr, "tanectl: the task %s was stopped\n", taskId.c_str());
      return 130;
    }
    if (!CallJson(session, a, m.status, statusParams, &env)) return 1;
    if (!env["success"].asBool()) {
      if (tty) std::fputc('\n', stderr);
      std::cout << Compact(env) << "\n";
      return 1;
    }
    const Json::Value& status = env["data"];
    bool finished = false;
    TaskFraction(status, &finished);
    std::string line = ProgressLine(status, tty ? 30 : 0);
    if (tty) {
      // The carriage return redraws the same line; padding to 100 characters wipes what a longer
      // earlier line left behind.
      std::fprintf(stderr, "\r%-100.100s", line.c_str());
    } else if (line != lastLine) {
      // Without a terminal, a line is written only when the text changed, so a log does not fill
      // with repeats.
      std::fprintf(stderr, "progress %s\n", line.c_str());
    }
    lastLine = line;
    if (finished) break;
    // Sleeping in 100 ms slices lets an interrupt cut the half second short.
    for (int i = 0; i < 5 && !gInterrupted; ++i) usleep(100 * 1000);
  }
  if (tty) std::fputc('\n', stderr);
  std::cout << Compact(env) << "\n";
  // Finished does not mean successful: the last status decides the exit code.
  return Failed(env["data"]) ? 1 : 0;
}

}  // namespace host
}  // namespace tane
