// `tanectl system file-service`: Samba serving the shared folders. `conf PORT` writes a
// configuration of the project's own under the root (tests, the demo), `apply` writes the
// shares' configuration from the records and has smbd reload it, `run` runs smbd in the
// foreground with that configuration and the account files until it ends or is stopped
// (what a service unit runs).
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "system_args.h"
#include "system_command.h"
#include "tane/file_service/file_service.h"

namespace tane {
namespace host {
namespace {

const char kUsage[] = "file-service conf PORT | file-service apply | file-service run";

volatile sig_atomic_t gStop = 0;
void OnStop(int) { gStop = 1; }

// Runs smbd and waits for it; returns its exit status. smbd leads a session of its own (it
// signals its process group when it stops, which must not reach the caller's). A SIGTERM or
// SIGINT here, or the end of the process that started this one, stops smbd and then the RPC
// helpers it started, which would otherwise outlive it until they idle out.
int RunSmbd() {
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  struct sigaction sa {};
  sa.sa_handler = OnStop;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  const TANEFileServiceSmbdCommand smbdCommand;
  const pid_t smbd = fork();
  if (smbd < 0) {
    perror("tanectl system file-service run: fork");
    return 1;
  }
  if (smbd == 0) {
    setsid();
    signal(SIGTERM, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    smbdCommand.Exec();
    perror("tanectl system file-service run: smbd");
    _exit(127);
  }
  int status = 0;
  bool signalled = false;
  for (;;) {
    if (gStop && !signalled) {
      kill(smbd, SIGTERM);
      signalled = true;
    }
    const pid_t r = waitpid(smbd, &status, 0);
    if (r == smbd || (r < 0 && errno != EINTR)) break;
  }
  for (int pid : TANEFileServiceProcesses()) kill(pid, SIGTERM);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

int RunFileService(int argc, char** argv) {
  if (argc == 3 && !strcmp(argv[1], "conf")) {
    char* end = nullptr;
    const long port = strtol(argv[2], &end, 10);
    if (!*argv[2] || *end || port <= 0 || port > 65535) return Bad(kUsage);
    return TANEFileServiceWriteMainConf(static_cast<int>(port)) < 0 ? Fail("file-service conf") : 0;
  }
  if (argc == 2 && !strcmp(argv[1], "apply")) {
    return TANEFileServiceApply() < 0 ? Fail("file-service apply") : 0;
  }
  if (argc == 2 && !strcmp(argv[1], "run")) return RunSmbd();
  return Bad(kUsage);
}

SystemVerb kFileService("file-service", kUsage, RunFileService);

}  // namespace
}  // namespace host
}  // namespace tane
