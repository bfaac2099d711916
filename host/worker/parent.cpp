// The worker parent's loop. It holds nothing of a request: the modules and their tables,
// the control socket and, per running child, the reply socket it reports the child's end
// on. It never opens the store, so no SQLite connection crosses a fork; each child opens
// what it needs itself.
#include "parent.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

#include "serve.h"
#include "tane/unique_fd.h"
#include "tane_webapi/worker_parent.h"

namespace tane {
namespace host {
namespace {

class Parent {
 public:
  Parent(int control, std::vector<PreloadedModule> modules, int children)
      : control_(control), modules_(std::move(modules)), childSignals_(children) {}

  int Run() {
    pollfd p[2] = {{control_, POLLIN, 0}, {childSignals_, POLLIN, 0}};
    for (;;) {
      int r = poll(p, 2, -1);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return 1;
      if (p[1].revents & POLLIN) Reap();
      if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        char what[16];
        int fds[kRunRequestFds];
        ssize_t n = ReceiveWithFds(control_, what, sizeof(what), fds, kRunRequestFds);
        if (n == 0) return 0;  // the server ended
        if (n < 0) {
          if (errno == EPROTO || errno == EINTR) continue;
          return 1;
        }
        const bool complete = fds[0] >= 0 && fds[1] >= 0 && fds[2] >= 0;
        if (static_cast<size_t>(n) == sizeof(kRunRequest) - 1 &&
            std::memcmp(what, kRunRequest, static_cast<size_t>(n)) == 0 && complete) {
          Launch(fds[0], fds[1], fds[2]);
        } else {
          for (int fd : fds) {
            if (fd >= 0) close(fd);
          }
        }
      }
    }
  }

  ~Parent() {
    for (auto& r : replies_) close(r.second);
  }

 private:
  void Launch(int in, int out, int reply) {
    pid_t pid = fork();
    if (pid == 0) {
      // The child keeps only its standard input, output and error.
      close(control_);
      close(childSignals_);
      close(reply);
      for (auto& r : replies_) close(r.second);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      setpgid(0, 0);
      dup2(in, STDIN_FILENO);
      dup2(out, STDOUT_FILENO);
      close(in);
      close(out);
      // Log lines carry the child's own pid and open their own connection.
      closelog();
      openlog("tane-webapi-worker", LOG_PID | LOG_PERROR, LOG_USER);
      std::exit(ServeRequest(modules_));
    }
    const int forkErrno = errno;
    close(in);
    close(out);
    if (pid < 0) {
      SendInt(reply, -forkErrno);
      close(reply);
      return;
    }
    setpgid(pid, pid);  // also here, so that the server's kill never misses the group
    if (!SendInt(reply, pid)) {
      // The server gave up on this request: the child's input is closed, so it ends soon.
      close(reply);
      reply = -1;
    }
    replies_[pid] = reply;
  }

  // Collects every child that ended and tells its request how.
  void Reap() {
    signalfd_siginfo info;
    while (read(childSignals_, &info, sizeof(info)) == static_cast<ssize_t>(sizeof(info))) {
    }
    int status = 0;
    pid_t pid;
    while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
      auto it = replies_.find(pid);
      if (it == replies_.end()) continue;
      if (it->second >= 0) {
        SendInt(it->second, status);
        close(it->second);
      }
      replies_.erase(it);
    }
  }

  int control_;
  std::vector<PreloadedModule> modules_;
  int childSignals_;
  std::map<pid_t, int> replies_;  // running child -> its reply socket (-1: nobody waits)
};

}  // namespace

int RunWorkerParent(int control, const std::vector<std::string>& modules) {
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
  // requests without a handler running in the middle of a fork.
  sigset_t children;
  sigemptyset(&children);
  sigaddset(&children, SIGCHLD);
  sigprocmask(SIG_BLOCK, &children, nullptr);
  UniqueFd childSignals(signalfd(-1, &children, SFD_CLOEXEC | SFD_NONBLOCK));
  if (!childSignals) return 1;
  signal(SIGPIPE, SIG_DFL);
  if (!SendWithFds(control, kParentReady, sizeof(kParentReady) - 1, nullptr, 0)) return 1;
  Parent parent(control, std::move(loaded), childSignals.get());
  return parent.Run();
}

}  // namespace host
}  // namespace tane
