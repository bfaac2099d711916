// Running tanectl in a forked child of a test.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tane_test {

// Replaces the (child) process with tanectl given args; exits 127 when it cannot run.
[[noreturn]] inline void ExecTanectl(const std::vector<std::string>& args) {
  std::vector<std::string> all = {TANE_CTL_PATH};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  _exit(127);
}

// How a run of tanectl is set up: TANECTL_PASSWORD (unset when null), TANECTL_ACCOUNT (left
// as it is when null), standard error into the output or apart, and the user it runs as
// (uid >= 0; 126 when it cannot become that user).
struct CtlEnv {
  const char* password = nullptr;
  const char* account = nullptr;
  bool errToOut = false;
  int uid = -1;
};

struct CtlRun {
  int exitCode = -1;  // -1 when it did not exit by itself
  std::string out;    // standard output (and error with errToOut)
  std::string err;    // standard error, without errToOut
};

namespace detail {

// A scratch file that is gone when this is; fd open for reading and writing.
struct CtlScratch {
  char name[32] = "/tmp/tanectl-run.XXXXXX";
  int fd = mkstemp(name);
  ~CtlScratch() {
    if (fd >= 0) close(fd);
    unlink(name);
  }
  std::string Text() const {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
};

}  // namespace detail

// Runs tanectl with args as env says, input on its standard input, and waits for it.
inline CtlRun RunTanectl(const std::vector<std::string>& args, const CtlEnv& env,
                         const std::string& input = "") {
  detail::CtlScratch in, out, err;
  CtlRun r;
  if (in.fd < 0 || out.fd < 0 || err.fd < 0) return r;
  if (write(in.fd, input.data(), input.size()) != static_cast<ssize_t>(input.size())) return r;
  lseek(in.fd, 0, SEEK_SET);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in.fd, 0);
    dup2(out.fd, 1);
    dup2(env.errToOut ? out.fd : err.fd, 2);
    if (env.password) {
      setenv("TANECTL_PASSWORD", env.password, 1);
    } else {
      unsetenv("TANECTL_PASSWORD");
    }
    if (env.account) setenv("TANECTL_ACCOUNT", env.account, 1);
    if (env.uid >= 0 && setuid(static_cast<uid_t>(env.uid)) != 0) _exit(126);
    ExecTanectl(args);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return r;
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = out.Text();
  if (!env.errToOut) r.err = err.Text();
  return r;
}

}  // namespace tane_test
