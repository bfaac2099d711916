// ShareHandler: the request side of the move task: its start from `set`, `move_status` and
// `stop_move`. The child's side is in share_move_child.cpp.
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

#include "share/share_handler.h"
#include "share/share_move_state.h"
#include "tane/base/exec.h"
#include "tane/system/task.h"
#include "tane_webapi/polling.h"

using tane::module::kTypeString;
using tane::module::Rules;

namespace {

// The request waits this long for the child's "pid" (its checks done), well inside the
// worker's time limit; it answers the task ids either way.
const int kPidWaitSeconds = 60;

// Leaves "task_id" out when it is empty, so the query entry of the progress data carries just
// "bg_taskid" while the cancel entry carries both ids.
Json::Value TaskParams(const std::string& id, const std::string& taskId) {
  Json::Value params(Json::objectValue);
  params["bg_taskid"] = id;
  if (!taskId.empty()) params["task_id"] = taskId;
  return params;
}

// Waits until the move task has "pid" or the polling task has ended.
void WaitForChild(VUK::Task& task, const std::string& pollingId) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kPidWaitSeconds);
  for (;;) {
    // RunMoveChild sets "pid" after its size check and before the move, so its presence means that
    // the checks have passed.
    if (task.reload() && task.hasProperty("pid")) return;
    if (!task.reload()) return;  // removed: the child failed
    TANE::APIPolling polling;
    Json::Value status;
    if (polling.Status(pollingId, status) && status["finish"].asBool()) return;
    // The deadline is tested after the two checks, so the task is looked at at least once, then
    // about every 20 ms until 60 seconds are over. The steady clock keeps a change of the system
    // time from stretching or cutting the wait.
    if (std::chrono::steady_clock::now() >= until) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

// Starts the child that does the move and takes over the lock behind fd. On failure the lock is
// released and the services are resumed here; after a successful start both are left to the end of
// RunMoveChild. The move state must be filled before polling.Start, because the child works from
// the state it inherits.
void ShareHandler::MoveShareStart(const std::string& name, const std::string& path,
                                  const std::string& transform, int fd,
                                  const Json::Value& shareinfo) {
  // Everything the child needs from this request goes into this object, which ShareMoveChildFunc
  // casts back to Json::Value. The key names must match those RunMoveChild reads.
  Json::Value params(Json::objectValue);
  params["shareName"] = name;
  params["sharePath"] = path;
  params["shareTransform"] = transform;
  params["needResumeIndexd"] = needResumeIndexd;
  params["needResumeMkthumbd"] = needResumeMkthumbd;
  params["needResumeMkflvd"] = needResumeMkflvd;
  params["fdLock"] = fd;
  params["shareInfo"] = shareinfo;
  share_move::State().response = response_;

  VUK::TaskMgr mgr(request_->GetLoginUserName());
  const std::string id = mgr.getUniqueTaskId("sharemove");
  std::shared_ptr<VUK::Task> task = id.empty() ? nullptr : mgr.getTask(id);
  share_move::State().task = task;  // the child inherits it
  TANE::APIPolling polling(request_);
  polling.SetGroupAttr("admin");
  polling.SetRemoveAttr(false);
  polling.SetPrefixAttr("sharemove");
  const bool started = task && polling.Start(response_, ShareMoveChildFunc, &params);
  if (!started) {
    share_move::State() = share_move::MoveState();
    if (task) task->remove();
    // Without a task polling.Start was not reached, so nothing has written an error yet and it is
    // set here.
    if (!task) response_->SetError(errorCode_, Json::Value());
    UnlockFile(fd);
    ResumeService();
    return;
  }
  // The child holds its own descriptor of the lock now; closing ours (no LOCK_UN) leaves
  // the lock to it.
  close(fd);
  // Must run after polling.Start, which puts "task_id" into the response, and before the state is
  // reset, since it takes the task from there. The child waits for the "data" property written
  // here before it sets its pid.
  const bool written = MoveShareInitBGTaskProgFile();
  // Nothing of this request's move stays in the process (an in-process host serves more).
  share_move::State() = share_move::MoveState();
  if (!written) return;
  const std::string pollingId = response_->GetData()["task_id"].asString();
  WaitForChild(*task, pollingId);
  // Starts from the data already in the response, so that "task_id" stays in the answer next to
  // the two added fields.
  Json::Value answer = response_->GetData();
  answer["bg_taskid"] = id;
  answer["name"] = name;
  response_->SetSuccess(answer);
}

bool ShareHandler::MoveShareInitBGTaskProgFile() {
  std::shared_ptr<VUK::Task> task = share_move::State().task;
  const std::string id = task->getId();
  const std::string taskId = response_->GetData()["task_id"].asString();
  Json::Value data(Json::objectValue);
  data["api"] = request_->GetAPIClass();
  data["method"] = request_->GetAPIMethod();
  data["version"] = request_->GetAPIVersion();
  data["taskid"] = id;
  data["status"] = "NOT_STARTED";
  data["finished"] = false;
  Json::Value& entry = data[id];
  entry["id"] = id;
  entry["title"].append("{0}: {1}");
  entry["title"].append("moving shared folder");
  entry["title"].append(StringParam("name"));
  entry["query"]["api"] = request_->GetAPIClass();
  entry["query"]["method"] = "move_status";
  entry["query"]["version"] = request_->GetAPIVersion();
  entry["query"]["params"] = TaskParams(id, "");
  entry["cancel"]["api"] = request_->GetAPIClass();
  entry["cancel"]["method"] = "stop_move";
  entry["cancel"]["version"] = request_->GetAPIVersion();
  entry["cancel"]["params"] = TaskParams(id, taskId);
  if (!task->beginUpdate()) {
    MLOG_ERR("%s:%d Failed to write progress.");
    return false;
  }
  task->setProperty("progress", 0);
  task->setProperty("data", data);
  if (!task->endUpdate()) {
    MLOG_ERR("%s:%d Failed to write progress.");
    return false;
  }
  return true;
}

// Both ids are optional. With "task_id" the polling answer becomes the base of the result, and
// with "bg_taskid" the progress fields are added on top of it.
void ShareHandler::MoveShareStatus() {
  Answer([&](Json::Value& data) {
    if (!CheckRules(
            Rules().Add("task_id", kTypeString, false).Add("bg_taskid", kTypeString, false)))
      return false;
    Json::Value result;
    bool ended = false;  // the child is gone
    const std::string taskId = StringParam("task_id");
    if (!taskId.empty()) {
      TANE::APIPolling polling(request_);
      const bool read = polling.Status(taskId, result) != 0;
      if (!read || !result["success"].asBool()) {
        // A child that ended with an error passes on its own code. A polling task that is gone, or
        // has not finished, is answered as cancelled and successful, and the background task is
        // then not looked at.
        if (polling.GetError() != TANE::kPollingErrNoTask && result["finish"].asBool()) {
          return Fail(result["error"]["code"].asInt(), result);
        }
        MLOG_ERR("%s:%d It's not an error. Task [%s] may be cancelled.", taskId.c_str());
        result["data"]["status"] = "cancelled";
        data = result;
        return true;
      }
      ended = result["finish"].asBool();
    }
    const std::string bgTaskId = StringParam("bg_taskid");
    if (!bgTaskId.empty()) {
      const bool ok = MoveShareBGTaskStatus(bgTaskId, ended, result);
      if (!ok) return Fail(errorCode_, result);
    }
    data = result;
    return true;
  });
}

// Here ended tells that the polling task has finished. On false the caller answers errorCode_
// together with result, so fields set before a failing return still reach the client.
bool ShareHandler::MoveShareBGTaskStatus(const std::string& bgTaskId, bool ended,
                                         Json::Value& result) {
  VUK::TaskMgr mgr(request_->GetLoginUserName());
  std::shared_ptr<VUK::Task> task = mgr.getTask(bgTaskId);
  // A missing task counts as finished, not as an error: it was stopped, it failed and was removed,
  // or an earlier call already reported its end.
  if (!task) {
    result["finished"] = true;
    return true;
  }
  const Json::Value data = task->getProperty("data");
  if (data.isNull()) {
    Fail(tane::module::kCodeDefault);
    MLOG_ERR("%s:%d Failed to get bgtask json data");
    return false;
  }
  if (data.isMember("errors")) {
    Fail(tane::module::kCodeDefault);
    result["finished"] = true;
    result["errors"] = data["errors"];
    return false;
  }
  bool finished = task->isFinished();
  // A child that died before its last answer (killed) has ended: its task is no longer
  // running, and it did not succeed.
  const int pid = task->getProperty("pid").asInt();
  // RunMoveChild marks the task finished or removes it before giving its last answer, so an ended
  // child with an unfinished task has failed. The pid > 0 test keeps a child that has not yet
  // written its pid from counting as dead.
  const bool died = !finished && (ended || (pid > 0 && !KLIBCProcAlive(pid)));
  if (died) {
    Fail(tane::module::kCodeDefault);
    result["finished"] = true;
    result["status"] = "FAILED";
    task->remove();
    return false;
  }
  result["finished"] = finished;
  result["progress"] = task->getProperty("progress");
  result["status"] = data["status"];
  // A finished move shows the full total even if the last progress report stopped short: 990 of
  // 1000 bytes is answered as 1000.
  result["processed_size"] = finished ? data["total"] : data["processed_size"];
  if (data.isMember("transfer_rate")) result["transfer_rate"] = data["transfer_rate"];
  result["total"] = data["total"];
  // The first call that sees the end removes the task, so a later one gets just "finished" from
  // the branch for a missing task.
  if (finished) task->remove();
  return true;
}

void ShareHandler::MoveShareStop() {
  Answer([&](Json::Value&) {
    if (!CheckRules(
            Rules().Add("task_id", kTypeString, false).Add("bg_taskid", kTypeString, false)))
      return false;
    const std::string taskId = StringParam("task_id");
    if (!taskId.empty()) {
      const size_t slash = taskId.find('/');
      // The task manager wants the id without its owner: "@administrators/abc" becomes "abc".
      // polling.Stop below still gets the full id.
      const std::string part = slash == std::string::npos ? taskId : taskId.substr(slash + 1);
      VUK::TaskMgr admins("@administrators");
      std::shared_ptr<VUK::Task> task = admins.getTask(part);
      if (!task) {
        MLOG_ERR("%s:%d Failed to get task: [%s][%s]", taskId.c_str(), part.c_str());
        return false;
      }
      const Json::Value progress = task->getProperty("body")["data"]["progress"];
      // A task whose progress has reached 1.0 is removed rather than stopped.
      if (progress.isNumeric() && progress.asDouble() == 1.0) {
        task->remove();
      } else {
        TANE::APIPolling polling(request_);
        polling.Stop(taskId, true);
      }
    }
    const std::string bgTaskId = StringParam("bg_taskid");
    if (!bgTaskId.empty()) {
      VUK::TaskMgr mgr(request_->GetLoginUserName());
      std::shared_ptr<VUK::Task> task = mgr.getTask(bgTaskId);
      // A background task that is already gone is no error, so stopping twice by "bg_taskid"
      // succeeds.
      if (task) task->remove();
    }
    return true;
  });
}
