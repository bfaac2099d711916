// The server's side of the worker parent: starting it, handing it requests, noticing that
// it died.
#include "worker_pool.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "log.h"
#include "tane/base/unique_fd.h"
#include "tane_webapi/fork_protocol.h"

namespace tane {
namespace host {
namespace {

constexpr int kParentStartSec = 30;  // loading the modules under a sanitizer is slow
constexpr auto kRetryStart = std::chrono::seconds(1);
constexpr int kReapMs = 5000;  // from a child's end (or its kill) to the parent's report

// Waits up to ms for fd to be readable; false on timeout.
bool WaitReadable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  for (;;) {
    int r = poll(&p, 1, ms);
    if (r < 0 && errno == EINTR) continue;
    return r > 0;
  }
}

// Writes as much of text to the pipe fd as it takes without blocking; how much.
size_t WriteWithoutWaiting(int fd, const std::string& text) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return 0;
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  fcntl(fd, F_SETFL, flags);
  return done;
}

// Ends a worker parent that is gone or must go, and collects it.
void KillAndReap(pid_t pid) {
  kill(pid, SIGKILL);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

int MsUntil(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace

struct Workers::Parent {
  pid_t pid = -1;
  UniqueFd control;
};

Workers::Workers(std::string worker, std::vector<std::string> modules, bool forkFromParent)
    : worker_(std::move(worker)), modules_(std::move(modules)), forkFromParent_(forkFromParent) {}

Workers::~Workers() {
  std::shared_ptr<Parent> parent;
  {
    std::lock_guard<std::mutex> lock(mu_);
    parent = std::move(current_);
  }
  if (!parent) return;
  parent->control.reset();  // the parent sees the end of its socket and ends
  while (waitpid(parent->pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

bool Workers::Start() {
  if (!forkFromParent_) return false;
  std::lock_guard<std::mutex> lock(mu_);
  if (!current_) current_ = StartLocked();
  return current_ != nullptr;
}

pid_t Workers::ParentPid() {
  std::lock_guard<std::mutex> lock(mu_);
  return current_ ? current_->pid : -1;
}

std::shared_ptr<Workers::Parent> Workers::StartLocked() {
  // Until a start that failed is tried again, the calls exec the worker.
  nextStart_ = std::chrono::steady_clock::now() + kRetryStart;
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return nullptr;
  UniqueFd ours(pair[0]), theirs(pair[1]);
  std::vector<std::string> args = {worker_, "--parent", "3"};
  for (const std::string& m : modules_) {
    args.push_back("--module");
    args.push_back(m);
  }
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec: the server has threads. The
    // parent has a group of its own, so that a signal to the server's group (a terminal's
    // ^C) leaves it to end with the server.
    setpgid(0, 0);
    if (theirs.get() == 3) {
      fcntl(3, F_SETFD, 0);
    } else {
      dup2(theirs.get(), 3);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    execv(argv[0], argv.data());
    _exit(127);
  }
  theirs.reset();
  if (pid < 0) return nullptr;
  char ready[16];
  int none[1];
  ssize_t n = WaitReadable(ours.get(), kParentStartSec * 1000)
                  ? ReceiveWithFds(ours.get(), ready, sizeof(ready), none, 0)
                  : -1;
  if (n != static_cast<ssize_t>(sizeof(kParentReady) - 1) ||
      std::memcmp(ready, kParentReady, sizeof(kParentReady) - 1) != 0) {
    KillAndReap(pid);
    Log("worker parent did not start: calls start %s", worker_.c_str());
    return nullptr;
  }
  nextStart_ = std::chrono::steady_clock::time_point();
  auto parent = std::make_shared<Parent>();
  parent->pid = pid;
  parent->control = std::move(ours);
  Log("worker parent %d ready", static_cast<int>(pid));
  return parent;
}

std::shared_ptr<Workers::Parent> Workers::Current() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!current_ && forkFromParent_ && std::chrono::steady_clock::now() >= nextStart_) {
    current_ = StartLocked();
  }
  return current_;
}

void Workers::Ended(const std::shared_ptr<Parent>& parent) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (current_ != parent) return;  // another call noticed first
    current_.reset();
  }
  Log("worker parent %d ended", static_cast<int>(parent->pid));
  KillAndReap(parent->pid);
}

int Workers::RunIn(Parent& parent, const std::string& input, int timeoutSec, size_t maxOutput,
                   WorkerResult* result) {
  int in[2], out[2], reply[2];
  if (pipe2(in, O_CLOEXEC) != 0) return -1;
  UniqueFd inRead(in[0]), inWrite(in[1]);
  if (pipe2(out, O_CLOEXEC) != 0) return -1;
  UniqueFd outRead(out[0]), outWrite(out[1]);
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, reply) != 0) return -1;
  UniqueFd replyOurs(reply[0]), replyTheirs(reply[1]);
  const int fds[kRunRequestFds] = {inRead.get(), outWrite.get(), replyTheirs.get()};
  if (!SendWithFds(parent.control.get(), kRunRequest, sizeof(kRunRequest) - 1, fds,
                   kRunRequestFds)) {
    return 0;
  }
  inRead.reset();
  outWrite.reset();
  replyTheirs.reset();

  WorkerRun run;
  run.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSec);
  run.maxOutput = maxOutput;
  // What fits in the pipe goes now, so that the child finds its request when it takes it.
  size_t early = WriteWithoutWaiting(inWrite.get(), input);
  int32_t pid = 0;
  if (!WaitReadable(replyOurs.get(), MsUntil(run.deadline)) ||
      ReceiveInt(replyOurs.get(), &pid) != 1) {
    return 0;  // the parent died before it forked (or hangs): another one takes the call
  }
  if (pid <= 0) return -1;  // not a pid: the call cannot be run
  run.group = pid;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopped_) kill(-run.group, SIGKILL);
    running_.insert(run.group);
  }
  struct Forget {
    Workers* w;
    pid_t group;
    ~Forget() {
      std::lock_guard<std::mutex> lock(w->mu_);
      w->running_.erase(group);
    }
  } forget{this, run.group};
  run.Feed(inWrite.release(), input, early);
  run.Collect(outRead.get(), &result->output);
  outRead.reset();
  // The status comes once the parent has collected the child. A child that closed its
  // output and went on is given until the deadline, then killed.
  int32_t status = 0;
  if (!WaitReadable(replyOurs.get(), MsUntil(run.deadline))) {
    run.timedOut = true;
    kill(-run.group, SIGKILL);
  }
  if (!WaitReadable(replyOurs.get(), kReapMs) || ReceiveInt(replyOurs.get(), &status) != 1) {
    // The parent died with the child running: its end is unknown.
    if (!run.timedOut) {
      result->outcome = WorkerResult::kCrashed;
      result->status = 0;
    } else {
      run.Outcome(0, result);
    }
    return 1;
  }
  run.Outcome(status, result);
  return 1;
}

void Workers::StopAll() {
  std::lock_guard<std::mutex> lock(mu_);
  stopped_ = true;
  for (pid_t group : running_) kill(-group, SIGKILL);
}

WorkerResult Workers::Run(const std::string& input, int timeoutSec, size_t maxOutput) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopped_) return WorkerResult();  // not started: the server stops
  }
  // A parent found dead is replaced once; when none can be had, the call execs the worker.
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::shared_ptr<Parent> parent = Current();
    if (!parent) break;
    WorkerResult result;
    int done = RunIn(*parent, input, timeoutSec, maxOutput, &result);
    if (done != 0) return result;
    Ended(parent);
  }
  return RunWorker(worker_, input, timeoutSec, maxOutput);
}

}  // namespace host
}  // namespace tane
