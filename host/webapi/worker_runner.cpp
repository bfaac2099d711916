// Spawning a worker, feeding it the request and collecting its answer.
#include "tane_webapi/worker_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "tane/base/unique_fd.h"
#include "tane/base/write_all.h"

namespace tane {
namespace host {

void WorkerRun::Feed(int in, const std::string& input, size_t from) {
  // A failed write means the worker closed its input (it ended): its answer tells.
  if (from < input.size()) tane::fs::WriteAll(in, input.data() + from, input.size() - from);
  close(in);
}

void WorkerRun::Collect(int out, std::string* output) {
  char buf[65536];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    pollfd p{out, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) continue;  // the deadline is checked above
    ssize_t n = read(out, buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // end of output: the worker (and anything it left) closed it
    if (output->size() + static_cast<size_t>(n) > maxOutput) {
      tooLarge = true;
      break;
    }
    output->append(buf, static_cast<size_t>(n));
  }
  if (timedOut || tooLarge) kill(-group, SIGKILL);
}

void WorkerRun::Outcome(int status, WorkerResult* result) const {
  if (timedOut) {
    result->outcome = WorkerResult::kTimedOut;
  } else if (tooLarge || WIFSIGNALED(status)) {
    result->outcome = WorkerResult::kCrashed;
    result->status = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  } else if (WEXITSTATUS(status) != 0) {
    result->outcome = WorkerResult::kCrashed;
    result->status = WEXITSTATUS(status);
  } else {
    result->outcome = WorkerResult::kDone;
  }
}

WorkerResult RunWorker(const std::string& worker, const std::string& input, int timeoutSec,
                       size_t maxOutput) {
  WorkerResult result;
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0) return result;
  UniqueFd inRead(in[0]), inWrite(in[1]);
  if (pipe2(out, O_CLOEXEC) != 0) return result;
  UniqueFd outRead(out[0]), outWrite(out[1]);
  std::string path = worker;
  char* const argv[] = {&path[0], nullptr};
  pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec: the server has threads.
    setpgid(0, 0);
    dup2(inRead.get(), STDIN_FILENO);
    dup2(outWrite.get(), STDOUT_FILENO);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    execv(argv[0], argv);
    _exit(127);
  }
  inRead.reset();
  outWrite.reset();
  if (pid < 0) return result;
  setpgid(pid, pid);  // also here, so that a kill never misses the group
  WorkerRun run;
  run.group = pid;
  run.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSec);
  run.maxOutput = maxOutput;
  run.Feed(inWrite.release(), input);
  run.Collect(outRead.get(), &result.output);
  outRead.reset();
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.Outcome(status, &result);
  return result;
}

}  // namespace host
}  // namespace tane
