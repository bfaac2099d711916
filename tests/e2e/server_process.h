// Starting and stopping a tane-webapi process for the e2e tests and the benchmarks:
// a random password, the server started with its standard error in a log file, and the
// stop (SIGTERM, then SIGKILL after 5 s). Header-only: the benchmark programs include it too.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace tane_e2e {

// "Pw-" and 24 hex digits from /dev/urandom.
inline std::string RandomPassword() {
  unsigned char raw[12] = {};
  std::ifstream("/dev/urandom", std::ios::binary).read(reinterpret_cast<char*>(raw), sizeof(raw));
  static const char kHex[] = "0123456789abcdef";
  std::string out = "Pw-";
  for (unsigned char c : raw) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

// Runs args[0] with args (no shell), its standard error written to logPath; the child's pid,
// or -1 when the log cannot be opened or the fork fails.
inline pid_t SpawnLogged(std::vector<std::string> args, const std::string& logPath) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (log < 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(log, STDERR_FILENO);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(log);
  return pid;
}

// Stops pid with SIGTERM and reaps it; kills it when it has not ended after 5 s. True when
// it ended on SIGTERM.
inline bool StopProcess(pid_t pid) {
  kill(pid, SIGTERM);
  int status = 0;
  for (int i = 0; i < 500 && waitpid(pid, &status, WNOHANG) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (waitpid(pid, &status, WNOHANG) != 0) return true;
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return false;
}

}  // namespace tane_e2e
