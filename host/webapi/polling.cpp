// APIPolling: starting a task. The child runs in a detached grandchild process that leads a
// session and process group of its own, so that Stop can signal everything it started and
// the request's worker can end (and its output pipe close) while the task goes on.
#include "tane_webapi/polling.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <vector>

#include "polling_task.h"
#include "tane_webapi/api_request.h"
#include "tane_webapi/module_table.h"

namespace TANE {

APIPolling::APIPolling() = default;

APIPolling::APIPolling(APIRequest* request) : request_(request) {}

void APIPolling::SetRequest(APIRequest* request) { request_ = request; }

void APIPolling::SetGroupAttr(const std::string& group) { group_ = group; }

void APIPolling::SetRemoveAttr(bool remove) { remove_ = remove; }

void APIPolling::SetPrefixAttr(const std::string& prefix) { prefix_ = prefix; }

namespace {

// The request's parameters as the task record keeps them: passwords are left out at any
// depth (the record is a file that task listings read).
Json::Value ParamsWithoutSecrets(const Json::Value& params) {
  if (params.isArray()) {
    Json::Value out(Json::arrayValue);
    for (const Json::Value& v : params) out.append(ParamsWithoutSecrets(v));
    return out;
  }
  if (!params.isObject()) return params;
  Json::Value out(Json::objectValue);
  for (const std::string& key : params.getMemberNames()) {
    if (key == "enc_passwd" || key == "eam_passwd") continue;
    out[key] = ParamsWithoutSecrets(params[key]);
  }
  return out;
}

// Names the detached child as the task's process (the starting worker ends at once), in
// one update with its "pid" property.
bool SetChildPid(VUK::Task& task, int pid) {
  if (!task.beginUpdate()) return false;
  task.setProperty("pid", pid);
  task.setCreatePid(pid);
  return task.endUpdate();
}

void DetachStdio() {
  int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0) return;
  dup2(null, STDIN_FILENO);
  dup2(null, STDOUT_FILENO);
  close(null);
}

// Closes the pipes and sockets above standard error that came with the fork (the worker's
// answer channel among them, kept aside while the method runs): while the task held one,
// the request could not end. Files stay open (a lock the task takes over is one).
void DropChannels() {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return;
  std::vector<int> fds;
  while (struct dirent* e = readdir(dir)) {
    const int fd = atoi(e->d_name);
    if (fd > STDERR_FILENO && fd != dirfd(dir)) fds.push_back(fd);
  }
  closedir(dir);
  for (int fd : fds) {
    struct stat st;
    if (fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) close(fd);
  }
}

// Runs in the grandchild: child function on a request and response of its own; every
// answer is written as the task's body; the task is marked finished at the end.
[[noreturn]] void RunChild(VUK::Task& task, const APIRequest& request, const APIResponse& parent,
                           APIPollingChild child, void* arg) {
  APIRequest childRequest = request;
  APIResponse childResponse = parent;
  childResponse.SetParentBody(parent.GetData());
  childResponse.SetAnswerHook(
      [&task](const APIResponse& r) { tane::host::SetTaskProperty(task, "body", r.ToJson()); });
  {
    ScopedCurrentResponse current(&childResponse);
    try {
      child(&childRequest, &childResponse, arg);
    } catch (const std::exception& e) {
      Json::Value detail;
      detail["exception"] = e.what();
      childResponse.SetError(3300, detail);
    } catch (...) {
      Json::Value detail;
      detail["exception"] = "unknown exception";
      childResponse.SetError(3300, detail);
    }
  }
  tane::host::MarkTaskFinished(task);
  _exit(0);
}

// The task's first record: what was asked (passwords left out), by whom, the task's
// attributes, an empty successful body, no process yet. False when it cannot be written.
bool WriteTaskRecord(VUK::Task& task, const APIRequest& request, const std::string& group,
                     const std::string& prefix, bool remove) {
  Json::Value info(Json::objectValue);
  info["param"] = ParamsWithoutSecrets(request.GetParams());
  info["api"] = request.GetAPIClass();
  info["method"] = request.GetAPIMethod();
  info["version"] = request.GetAPIVersion();
  info["user"] = request.GetLoginUserName();
  info["group"] = group;
  info["prefix"] = prefix;
  info["remove"] = remove;
  Json::Value initialBody(Json::objectValue);
  initialBody["success"] = true;
  if (!task.beginUpdate()) return false;
  task.setProperty("info", info);
  task.setProperty("body", initialBody);
  task.setProperty("pid", 0);
  task.setProperty("finish", false);
  return task.endUpdate();
}

// Forks the detached grandchild that runs child (it never returns here) and answers its pid,
// as it sent it over a pipe once it led a session of its own; 0 when it could not be started.
pid_t StartDetachedChild(VUK::Task& task, const APIRequest& request, const APIResponse& response,
                         APIPollingChild child, void* arg) {
  int pipeFd[2];
  if (pipe2(pipeFd, O_CLOEXEC) != 0) return 0;
  pid_t first = fork();
  if (first == 0) {
    close(pipeFd[0]);
    pid_t second = fork();
    if (second == 0) {
      setsid();
      DetachStdio();
      pid_t self = getpid();
      ssize_t n = write(pipeFd[1], &self, sizeof(self));
      close(pipeFd[1]);
      if (n != static_cast<ssize_t>(sizeof(self))) _exit(1);
      DropChannels();
      RunChild(task, request, response, child, arg);
    }
    _exit(second < 0 ? 1 : 0);
  }
  close(pipeFd[1]);
  pid_t childPid = 0;
  if (first > 0) {
    while (waitpid(first, nullptr, 0) < 0 && errno == EINTR) {
    }
    ssize_t n;
    while ((n = read(pipeFd[0], &childPid, sizeof(childPid))) < 0 && errno == EINTR) {
    }
    if (n != static_cast<ssize_t>(sizeof(childPid))) childPid = 0;
  }
  close(pipeFd[0]);
  return childPid;
}

}  // namespace

int APIPolling::Start(APIResponse* response, APIPollingChild child, void* arg) {
  error_ = 0;
  if (!response || !child) {
    error_ = kPollingErrStart;
    return 0;
  }
  VUK::TaskMgr mgr(tane::host::kPollingOwner);
  std::string name = mgr.getUniqueTaskId(prefix_);
  std::shared_ptr<VUK::Task> task = name.empty() ? nullptr : mgr.getTask(name);
  if (!task) {
    error_ = kPollingErrCreate;
    response->SetError(error_, Json::Value());
    return 0;
  }
  const std::string taskId = tane::host::TaskIdOf(name);

  APIRequest empty;
  const APIRequest& request = request_ ? *request_ : empty;
  if (!WriteTaskRecord(*task, request, group_, prefix_, remove_)) {
    task->remove();
    error_ = kPollingErrCreate;
    response->SetError(error_, Json::Value());
    return 0;
  }

  // The answer the caller gets is set before the fork: the child starts from it.
  Json::Value started(Json::objectValue);
  started["task_id"] = taskId;
  response->SetSuccess(started);

  const pid_t childPid = StartDetachedChild(*task, request, *response, child, arg);
  if (childPid <= 0 || !SetChildPid(*task, static_cast<int>(childPid))) {
    if (childPid > 0) kill(-childPid, SIGKILL);
    task->remove();
    error_ = kPollingErrStart;
    response->SetError(error_, Json::Value());
    return 0;
  }
  return 1;
}

}  // namespace TANE
