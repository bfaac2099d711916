// APIPolling: reading, stopping and listing tasks.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "polling_task.h"
#include "tane_webapi/polling.h"

namespace TANE {

int APIPolling::Status(const std::string& taskId, Json::Value& out) {
  error_ = 0;
  std::shared_ptr<VUK::Task> task = tane::host::FindTask(taskId);
  if (!task || !task->reload()) {
    error_ = kPollingErrNoTask;
    return 0;
  }
  bool finished = task->isFinished() || task->getProperty("finish").asBool();
  int pid = task->getProperty("pid").asInt();
  if (!finished && pid > 0 && !tane::host::ProcessRunning(pid)) {
    // The child is gone without finishing (killed or crashed): the task is over.
    tane::host::MarkTaskFinished(*task);
    finished = true;
  }
  Json::Value body = task->getProperty("body");
  out = body.isObject() ? body : Json::Value(Json::objectValue);
  out["finish"] = finished;
  if (finished && task->getProperty("info")["remove"].asBool()) task->remove();
  return 1;
}

int APIPolling::Stop(const std::string& taskId, bool remove) {
  error_ = 0;
  std::shared_ptr<VUK::Task> task = tane::host::FindTask(taskId);
  if (!task || !task->reload()) {
    error_ = kPollingErrNoTask;
    return 0;
  }
  int pid = task->getProperty("pid").asInt();
  if (pid > 0 && tane::host::GroupRunning(pid)) {
    kill(-pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (tane::host::GroupRunning(pid) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (tane::host::GroupRunning(pid)) kill(-pid, SIGKILL);
  }
  if (remove) {
    if (!task->remove()) {
      error_ = kPollingErrCreate;
      return 0;
    }
    return 1;
  }
  if (!tane::host::MarkTaskFinished(*task)) {
    error_ = kPollingErrCreate;
    return 0;
  }
  return 1;
}

int APIPolling::List(const std::string& prefix, const Json::Value& filter, Json::Value& out) {
  error_ = 0;
  out = Json::Value(Json::objectValue);
  bool filtered = filter.isArray() && !filter.empty();
  if (filtered) {
    for (const Json::Value& group : filter) {
      if (group.isString()) out[group.asString()] = Json::Value(Json::arrayValue);
    }
  }
  VUK::TaskMgr mgr(tane::host::kPollingOwner);
  for (const std::string& name : mgr.getAllTaskId(prefix)) {
    std::shared_ptr<VUK::Task> task = mgr.getTask(name);
    if (!task) continue;  // removed meanwhile
    std::string group = task->getProperty("info")["group"].asString();
    if (filtered && !out.isMember(group)) continue;
    if (!out.isMember(group)) out[group] = Json::Value(Json::arrayValue);
    out[group].append(tane::host::TaskIdOf(name));
  }
  return 1;
}

}  // namespace TANE
