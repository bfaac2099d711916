// The program runner: fork and execv, never a shell; and process facts.
#include "tane/base/exec.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <utility>

#include "tane/base/error.h"
#include "tane/base/root.h"
#include "tane/base/testing.h"
#include "tane/base/unique_fd.h"

namespace {

// Programs of the machine itself, never looked for under the root.
bool MachineProgram(const std::string& prog) { return prog == "/bin/zip" || prog == "/bin/rm"; }

// A system program is looked for under the root first, then as given.
std::string Resolve(const std::string& prog) {
  if (!prog.empty() && prog[0] == '/' && !tane::Root().empty() && !MachineProgram(prog)) {
    std::string rooted = tane::RootPath(prog);
    if (access(rooted.c_str(), X_OK) == 0) return rooted;
  }
  return prog;
}

// Runs argv with the given standard input and output descriptors (-1: /dev/null; for
// stdout, -2: the caller's standard error, so a program's chatter cannot mix with the
// caller's own output). Returns the child's pid or -1.
// env, when given, adds "NAME=value" entries to the caller's environment for the program.
pid_t Spawn(const std::vector<std::string>& argv, int in, int out, bool session = false,
            const std::vector<std::string>* env = nullptr) {
  std::string prog = Resolve(argv[0]);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  if (env) {
    for (const std::string& e : *env) envp.push_back(const_cast<char*>(e.c_str()));
    for (char** e = environ; *e; ++e) envp.push_back(*e);
    envp.push_back(nullptr);
  }
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid != 0) return pid;
  if (session) setsid();
  // A program dies with its caller: a killed request must not leave, say, a gocryptfs -init
  // running that writes into a folder a later request has made at the same path.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(127);
  int devnull = open("/dev/null", O_RDWR);
  dup2(in >= 0 ? in : devnull, 0);
  if (out >= 0) {
    dup2(out, 1);
  } else if (out == -2) {
    dup2(2, 1);
  } else {
    dup2(devnull, 1);
  }
  tane::CloseDescriptorsFrom(3);
  signal(SIGPIPE, SIG_DFL);
  if (env) {
    execve(prog.c_str(), args.data(), envp.data());
  } else {
    execv(prog.c_str(), args.data());
  }
  _exit(127);
}

int Wait(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      KLIBCErrSet(TANE_ERR_IO);
      return -1;
    }
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  KLIBCErrSet(TANE_ERR_IO);
  return -1;
}

// Writes input to in and reads out of outFd until both are done, closing each when it is;
// SIGPIPE is held back so a program that closes its input early cannot kill the caller.
void Pump(tane::UniqueFd in, const std::string& input, tane::UniqueFd outFd, std::string* out) {
  sigset_t pipeSet, old;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
  size_t off = 0;
  if (input.empty()) in.reset();
  while (in || outFd) {
    struct pollfd fds[2];
    int n = 0;
    if (in) fds[n++] = {in.get(), POLLOUT, 0};
    if (outFd) fds[n++] = {outFd.get(), POLLIN, 0};
    if (poll(fds, static_cast<nfds_t>(n), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < n; ++i) {
      if (fds[i].fd == in.get() && fds[i].revents) {
        ssize_t w = write(in.get(), input.data() + off, input.size() - off);
        if (w > 0) off += static_cast<size_t>(w);
        if (w < 0 && errno != EINTR && errno != EAGAIN) off = input.size();
        if (off >= input.size()) in.reset();
      } else if (fds[i].fd == outFd.get() && fds[i].revents) {
        char buf[4096];
        ssize_t r = read(outFd.get(), buf, sizeof(buf));
        if (r > 0) {
          if (out) out->append(buf, static_cast<size_t>(r));
        } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
          outFd.reset();
        }
      }
    }
  }
  in.reset();
  outFd.reset();
  struct timespec zero = {0, 0};
  while (sigtimedwait(&pipeSet, nullptr, &zero) > 0) {
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace

int KLIBCExec(const char* const argv[]) {
  TANE_FAULT_POINT("KLIBCExec");
  if (!argv || !argv[0]) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  std::vector<std::string> args;
  for (int i = 0; argv[i]; ++i) args.emplace_back(argv[i]);
  pid_t pid = Spawn(args, -1, -2);
  if (pid < 0) {
    KLIBCErrSet(TANE_ERR_IO);
    return -1;
  }
  return Wait(pid);
}

namespace {

int ExecIO(const std::vector<std::string>& argv, const std::string& input, std::string* out,
           bool session, const std::vector<std::string>* env = nullptr) {
  if (argv.empty() || argv[0].empty()) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  int inPipe[2], outPipe[2];
  if (pipe2(inPipe, O_CLOEXEC) != 0) {
    KLIBCErrSet(TANE_ERR_IO);
    return -1;
  }
  tane::UniqueFd inRead(inPipe[0]), inWrite(inPipe[1]), outRead, outWrite;
  if (out) {
    if (pipe2(outPipe, O_CLOEXEC) != 0) {
      KLIBCErrSet(TANE_ERR_IO);
      return -1;
    }
    outRead.reset(outPipe[0]);
    outWrite.reset(outPipe[1]);
  }
  pid_t pid = Spawn(argv, inRead.get(), out ? outWrite.get() : -2, session, env);
  inRead.reset();
  outWrite.reset();
  if (pid < 0) {
    KLIBCErrSet(TANE_ERR_IO);
    return -1;
  }
  if (out) out->clear();
  // The caller's ends do not block, so writing and reading can take turns.
  fcntl(inWrite.get(), F_SETFL, fcntl(inWrite.get(), F_GETFL) | O_NONBLOCK);
  if (out) fcntl(outRead.get(), F_SETFL, fcntl(outRead.get(), F_GETFL) | O_NONBLOCK);
  Pump(std::move(inWrite), input, std::move(outRead), out);
  return Wait(pid);
}

}  // namespace

int KLIBCExecIO(const std::vector<std::string>& argv, const std::string& input, std::string* out) {
  TANE_FAULT_POINT("KLIBCExecIO");
  return ExecIO(argv, input, out, false);
}

int KLIBCExecIODetached(const std::vector<std::string>& argv, const std::string& input,
                        std::string* out) {
  TANE_FAULT_POINT("KLIBCExecIODetached");
  return ExecIO(argv, input, out, true);
}

int KLIBCExecIOEnv(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                   const std::string& input, std::string* out) {
  TANE_FAULT_POINT("KLIBCExecIOEnv");
  return ExecIO(argv, input, out, false, &env);
}

namespace tane {

void CloseDescriptorsFrom(int first) {
#ifdef SYS_close_range
  if (syscall(SYS_close_range, first, ~0U, 0) == 0) return;
#endif
  long max = sysconf(_SC_OPEN_MAX);
  for (int fd = first; fd < (max > 0 && max < 65536 ? max : 65536); ++fd) close(fd);
}

}  // namespace tane

int KLIBCProcAlive(int pid) {
  if (pid <= 0) return 0;
  if (kill(pid, 0) != 0 && errno != EPERM) return 0;
  // A process that has ended but was not reaped yet is not alive.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (stat && std::getline(stat, text)) {
    size_t close = text.rfind(')');
    if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z') return 0;
  }
  return 1;
}
