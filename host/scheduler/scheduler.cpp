// One pass of the scheduler: every enabled task whose slot is due is recorded as run first
// (so that a task that fails or hangs is not started again for the same slot), then run as
// its command words, without a shell.
#include "scheduler.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>
#include <vector>

#include "tane/base/error.h"
#include "tane/base/exec.h"
#include "tane/base/list.h"
#include "tane/system/sched.h"

namespace tane {
namespace host {
namespace {

void RunOne(const TANESCHEDTASK& task, time_t slot) {
  // The slot is recorded first: a task that fails or hangs is not started again for it.
  if (TANESchedTaskMarkRun(task.id, slot) < 0) {
    fprintf(stderr, "tane-scheduler: task %ld: recording the run failed [0x%04X]\n", task.id,
            KLIBCErrGet());
    return;
  }
  std::vector<std::string> words;
  if (TANESchedCommandSplit(task.command.c_str(), &words) < 0 || words.empty()) {
    fprintf(stderr, "tane-scheduler: task %ld: bad command line\n", task.id);
    return;
  }
  std::vector<const char*> argv;
  for (const auto& w : words) argv.push_back(w.c_str());
  argv.push_back(nullptr);
  // The child runs the command and waits for it; the scheduler goes on at once.
  pid_t pid = fork();
  if (pid < 0) {
    fprintf(stderr, "tane-scheduler: task %ld: cannot start: %s\n", task.id, strerror(errno));
    return;
  }
  if (pid == 0) {
    int status = KLIBCExec(argv.data());
    fprintf(stderr, "tane-scheduler: task %ld (%s) ran: exit %d\n", task.id, task.name.c_str(),
            status);
    _exit(status < 0 ? 127 : status);
  }
}

void ReapChildren() {
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

}  // namespace

int RunDueTasks(time_t now) {
  ReapChildren();
  ListOwner ids(KLIBCSzListAlloc(64));
  if (!ids || TANESchedTaskEnum(ids.addr()) < 0) return -1;
  int started = 0;
  for (int i = 0; i < ids->nItem; ++i) {
    TANESCHEDTASK task;
    if (TANESchedTaskLoad(&task, atol(KLIBCSzListGet(ids.get(), i))) < 0) continue;
    if (!TANESchedTaskIsDue(task, now)) continue;
    RunOne(task, TANESchedTaskLastSlot(task, now));
    ++started;
  }
  return started;
}

}  // namespace host
}  // namespace tane
