// The worker parent (the fork server) and its loop. It holds nothing of a request: the
// modules and their tables, its sockets and, per running child, the reply socket it reports
// the child's end on. It never opens the store, so no SQLite connection crosses a fork; each
// child opens what it needs itself.
//
// The parent keeps spare children forked ahead of the requests: each waits on the control
// socket, takes one request, hands its reply socket back to the parent (over the "taken"
// socket) and serves the request; the parent then forks another spare. So the fork is paid
// between requests, not while one waits.
#include "fork_server.h"
#include "log_options.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "serve.h"
#include "tane/base/unique_fd.h"
#include "tane_webapi/fork_protocol.h"

namespace tane {
namespace host {
namespace {

// Children waiting for a request: enough that clients calling at once find one ready while
// the parent forks the next (a spare is a copy of the parent's pages, shared until written).
constexpr int kSpares = 8;
constexpr int kForkRetryMs = 100;  // after a fork that failed

class ForkServer {
 public:
  ForkServer(int control, std::vector<PreloadedModule> modules, int childSignals, int takenOurs,
             int takenTheirs)
      : control_(control),
        modules_(std::move(modules)),
        childSignals_(childSignals),
        takenOurs_(takenOurs),
        takenTheirs_(takenTheirs) {}

  ~ForkServer() {
    for (auto& r : replies_) close(r.second);
  }

  int Run() {
    for (;;) {
      while (static_cast<int>(spares_.size()) < kSpares && ForkSpare()) {
      }
      // The control socket is the spares' to read; the parent only watches for its end.
      pollfd p[3] = {{control_, 0, 0}, {takenOurs_, POLLIN, 0}, {childSignals_, POLLIN, 0}};
      const int wait = static_cast<int>(spares_.size()) < kSpares ? kForkRetryMs : -1;
      int r = poll(p, 3, wait);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return 1;
      if (p[0].revents & (POLLHUP | POLLERR)) return 0;  // the server ended
      // A child reports its request before it can end, so reports go before reaping.
      TakeReports();
      if (p[2].revents & POLLIN) Reap();
    }
  }

 private:
  // Forks one spare; false when fork failed (tried again shortly).
  bool ForkSpare() {
    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) _exit(Spare(parent));
    spares_.insert(pid);
    return true;
  }

  // A spare child: waits for one request, reports it and serves it. Its exit status.
  int Spare(pid_t parent) {
    close(childSignals_);
    close(takenOurs_);
    for (auto& r : replies_) close(r.second);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // A spare ends with the parent (it would take a request nobody could report on).
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) return 0;
    setpgid(0, 0);  // the server kills the group of a call past its time
    // The log connection is the parent's, inherited (each line is one datagram; the pid is
    // read per line), so a call does not connect to the log for its first line.

    char what[16];
    int fds[kRunRequestFds];
    ssize_t n;
    do {
      n = ReceiveWithFds(control_, what, sizeof(what), fds, kRunRequestFds);
    } while (n < 0 && errno == EPROTO);
    if (n <= 0) return 0;  // the server ended
    UniqueFd in(fds[0]), out(fds[1]), reply(fds[2]);
    close(control_);
    if (static_cast<size_t>(n) != sizeof(kRunRequest) - 1 ||
        std::memcmp(what, kRunRequest, static_cast<size_t>(n)) != 0 || !in || !out || !reply) {
      return 0;  // not a request: the server sees its reply socket close without a pid
    }
    prctl(PR_SET_PDEATHSIG, 0);  // from here the call runs to its end
    const int32_t self = static_cast<int32_t>(getpid());
    const int replyFd = reply.get();
    // Without the parent nobody would report this call's end: it is left to another one.
    if (!SendWithFds(takenTheirs_, &self, sizeof(self), &replyFd, 1)) return 0;
    close(takenTheirs_);
    if (!SendInt(reply.get(), self)) return 0;  // the server gave up on the call
    dup2(in.get(), STDIN_FILENO);
    dup2(out.get(), STDOUT_FILENO);
    in.reset();
    out.reset();
    const int rc = ServeRequest(modules_);
    std::cout.flush();
    std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    std::exit(rc);  // the leak check runs at exit
#else
    // Nothing of this process outlives it: the destructors of the parent's libraries need
    // not run once per call. Nothing runs between here and the end either, so the end is
    // told now, as the parent would tell it, and the server need not wait for this
    // process's memory to be torn down: the output ends, then the status comes.
    close(STDOUT_FILENO);
    SendInt(reply.get(), W_EXITCODE(rc & 0xff, 0));
    return rc;
#endif
  }

  // The spares that took a request: their reply sockets, for when they end.
  void TakeReports() {
    for (;;) {
      int32_t pid = 0;
      int reply = -1;
      ssize_t n = ReceiveWithFds(takenOurs_, &pid, sizeof(pid), &reply, 1);
      if (n < 0 && errno == EPROTO) continue;
      if (n <= 0) return;  // nothing waiting (the socket does not block)
      if (n != static_cast<ssize_t>(sizeof(pid)) || reply < 0) {
        if (reply >= 0) close(reply);
        continue;
      }
      spares_.erase(pid);
      replies_[pid] = reply;
    }
  }

  // Collects every child that ended and tells its request how.
  void Reap() {
    signalfd_siginfo info;
    while (read(childSignals_, &info, sizeof(info)) == static_cast<ssize_t>(sizeof(info))) {
    }
    std::vector<std::pair<pid_t, int>> ended;
    int status = 0;
    pid_t pid;
    while ((pid = waitpid(-1, &status, WNOHANG)) > 0) ended.push_back({pid, status});
    // A child sends its report before it can end: every report of these is here by now.
    TakeReports();
    for (const auto& e : ended) {
      spares_.erase(e.first);
      auto it = replies_.find(e.first);
      if (it == replies_.end()) continue;
      SendInt(it->second, e.second);
      close(it->second);
      replies_.erase(it);
    }
  }

  int control_;
  std::vector<PreloadedModule> modules_;
  int childSignals_;
  int takenOurs_, takenTheirs_;   // spares report the request they took on takenTheirs_
  std::set<pid_t> spares_;        // children waiting for a request
  std::map<pid_t, int> replies_;  // child serving a request -> its reply socket
};

}  // namespace

int RunForkServer(int control, const std::vector<std::string>& modules) {
  std::vector<PreloadedModule> loaded;
  for (const std::string& path : modules) {
    std::string error;
    std::unique_ptr<TANE::LoadedModule> table = TANE::LoadModule(path, &error);
    if (!table) {
      syslog(LOG_ERR, "cannot load module %s: %s", path.c_str(), error.c_str());
      return 1;
    }
    loaded.push_back({path, std::move(table)});
  }
  // SIGCHLD is read from a descriptor, so that the loop sees a child's end between two
  // reports without a handler running in the middle of a fork.
  sigset_t children;
  sigemptyset(&children);
  sigaddset(&children, SIGCHLD);
  sigprocmask(SIG_BLOCK, &children, nullptr);
  UniqueFd childSignals(signalfd(-1, &children, SFD_CLOEXEC | SFD_NONBLOCK));
  int taken[2];
  if (!childSignals || socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, taken) != 0) {
    return 1;
  }
  UniqueFd takenOurs(taken[0]), takenTheirs(taken[1]);
  if (fcntl(takenOurs.get(), F_SETFL, O_NONBLOCK) != 0) return 1;
  signal(SIGPIPE, SIG_DFL);
  // Connected once here; every child logs through the same connection.
  closelog();
  openlog("tane-webapi-worker", tane::host::WorkerLogOptions() | LOG_NDELAY, LOG_USER);
  if (!SendWithFds(control, kParentReady, sizeof(kParentReady) - 1, nullptr, 0)) return 1;
  ForkServer parent(control, std::move(loaded), childSignals.get(), takenOurs.get(),
                    takenTheirs.get());
  return parent.Run();
}

}  // namespace host
}  // namespace tane
