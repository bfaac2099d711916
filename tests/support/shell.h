// Running a shell command from a test and reading what it printed.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace tane_test {

struct ShellRun {
  int exitCode = -1;   // -1 when it could not run or did not exit by itself
  std::string output;  // standard output (add 2>&1 to the command for its errors)
};

// Runs command with /bin/sh and waits for it.
inline ShellRun RunShell(const std::string& command) {
  ShellRun r;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) r.output.append(buf, n);
  const int status = pclose(p);
  r.exitCode = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

}  // namespace tane_test
