// Running tanectl in a forked child of a test.
#pragma once

#include <unistd.h>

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

}  // namespace tane_test
