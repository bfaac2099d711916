// tane-scheduler [--root DIR] [--interval SECONDS] [--exit-after SECONDS]
// Checks the scheduled tasks every interval (default 20 seconds; below the one-minute window
// in which a due task is still run) until stopped by a signal or, with --exit-after, until
// that many seconds have passed.
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "scheduler.h"
#include "tane/base/root.h"

namespace {

volatile sig_atomic_t gStop = 0;

void OnSignal(int) { gStop = 1; }

int Usage() {
  fprintf(stderr,
          "usage: tane-scheduler [--root DIR] [--interval SECONDS] [--exit-after SECONDS]\n");
  return 2;
}

// The folder of this program: the scheduled commands find tanectl there.
std::string OwnDir() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return "";
  buf[n] = 0;
  char* slash = strrchr(buf, '/');
  if (slash) *slash = 0;
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  long interval = 20, exitAfter = 0;
  for (int i = 1; i < argc; ++i) {
    if (i + 1 >= argc) return Usage();
    if (!strcmp(argv[i], "--root")) {
      setenv("TANE_ROOT", argv[++i], 1);
      tane::ResetRoot();
    } else if (!strcmp(argv[i], "--interval")) {
      interval = atol(argv[++i]);
    } else if (!strcmp(argv[i], "--exit-after")) {
      exitAfter = atol(argv[++i]);
    } else {
      return Usage();
    }
  }
  if (interval <= 0 || exitAfter < 0) return Usage();
  if (!getenv("TANE_BIN_DIR")) setenv("TANE_BIN_DIR", OwnDir().c_str(), 1);
  struct sigaction sa;
  memset(&sa, 0, sizeof(sa));
  sa.sa_handler = OnSignal;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);

  time_t begin = time(nullptr);
  while (!gStop) {
    time_t now = time(nullptr);
    if (exitAfter > 0 && now - begin >= exitAfter) break;
    if (tane::host::RunDueTasks(now) < 0) fprintf(stderr, "tane-scheduler: reading tasks failed\n");
    for (long waited = 0; waited < interval * 10 && !gStop; ++waited) usleep(100 * 1000);
  }
  return 0;
}
