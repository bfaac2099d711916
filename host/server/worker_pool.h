// How the server runs its calls: each in a child forked from the worker parent (the
// modules loaded once), or, when no parent can be started, in a tane-webapi-worker
// started for the call. A parent that died is started again at the next call.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tane_webapi/worker_runner.h"

namespace tane {
namespace host {

class Workers {
 public:
  // worker: the tane-webapi-worker program; modules: the paths the parent loads. With
  // forkFromParent false every call execs the worker.
  Workers(std::string worker, std::vector<std::string> modules, bool forkFromParent);
  ~Workers();  // closes the control socket (the parent ends) and collects the parent
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // Starts the parent now (the server does at start); false when it cannot be.
  bool Start();
  // Runs one request (RunWorker's contract). Safe from any thread.
  WorkerResult Run(const std::string& input, int timeoutSec, size_t maxOutput);
  // The parent's pid, -1 when none runs.
  pid_t ParentPid();
  // Kills every call running from the parent (its process group): the server stops. Calls
  // started later are not run.
  void StopAll();

 private:
  struct Parent;
  std::shared_ptr<Parent> Current();
  // Starts a worker parent; null when it cannot be (the next start is put off).
  // REQUIRES: mu_ held.
  std::shared_ptr<Parent> StartLocked();
  void Ended(const std::shared_ptr<Parent>& parent);
  // 1 done (*result set), 0 the parent is gone (try another), -1 not started (*result set).
  int RunIn(Parent& parent, const std::string& input, int timeoutSec, size_t maxOutput,
            WorkerResult* result);

  const std::string worker_;
  const std::vector<std::string> modules_;
  const bool forkFromParent_;
  std::mutex mu_;
  std::shared_ptr<Parent> current_;
  std::chrono::steady_clock::time_point nextStart_;  // a failed start is not retried before
  std::set<pid_t> running_;                          // process groups of the calls running
  bool stopped_ = false;
};

}  // namespace host
}  // namespace tane
