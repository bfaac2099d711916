// `tanectl system log [--follow] [--lines N]`: the service's recent log lines, wherever they
// went. On an installed system journald takes them (the server's and the scheduler's
// standard error, the worker's and the module's syslog lines): they are read with
// journalctl by the programs' identifiers. Where no journal runs, the demo keeps them in
// the root's var/log/tane.log, which is shown instead.
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "system_args.h"
#include "system_command.h"
#include "tane/base/root.h"

namespace tane {
namespace host {
namespace {

const char kLogUsage[] = "log [--follow] [--lines N]";
// The file the demo (and any run without a journal) keeps the lines in, inside the root.
const char kLogFile[] = "/var/log/tane.log";
// The identifiers the service's programs log under (SyslogIdentifier= of the units, the
// worker's openlog).
const char* const kIdentifiers[] = {"tane-webapi", "tane-webapi-worker", "tane-scheduler",
                                    "tane-start"};

bool OnMachineRoot() {
  if (Root().empty()) return true;
  char real[PATH_MAX];
  return realpath(Root().c_str(), real) && std::strcmp(real, "/") == 0;
}

[[noreturn]] void Exec(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  fflush(stdout);
  execvp(argv[0], argv.data());
  fprintf(stderr, "tanectl system log: cannot run %s\n", argv[0]);
  _exit(1);
}

int RunLog(int argc, char** argv) {
  bool follow = false;
  std::string lines = "200";
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--follow")) {
      follow = true;
    } else if (!strcmp(argv[i], "--lines") && i + 1 < argc) {
      lines = argv[++i];
      if (lines.empty() || lines.find_first_not_of("0123456789") != std::string::npos) {
        return Bad(kLogUsage);
      }
    } else {
      return Bad(kLogUsage);
    }
  }
  if (OnMachineRoot() && access("/run/systemd/journal/socket", F_OK) == 0) {
    std::vector<std::string> args = {"journalctl", "--no-pager", "-n", lines};
    if (follow) args.push_back("--follow");
    for (const char* id : kIdentifiers) {
      args.push_back("-t");
      args.push_back(id);
    }
    Exec(args);
  }
  const std::string file = RootPath(kLogFile);
  if (access(file.c_str(), R_OK) == 0) {
    std::vector<std::string> args = {"tail", "-n", lines};
    if (follow) args.push_back("-F");
    args.push_back(file);
    Exec(args);
  }
  fprintf(stderr,
          "tanectl system log: no journal runs here and there is no %s; the lines went to the "
          "server's standard error\n",
          file.c_str());
  return 1;
}

SystemVerb kLog("log", kLogUsage, RunLog);

}  // namespace
}  // namespace host
}  // namespace tane
