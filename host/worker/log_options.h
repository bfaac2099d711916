// The worker's syslog options: every line also goes to standard error (a demo without a
// syslog daemon sees and keeps them there), except where standard error is the journal
// already (systemd's JOURNAL_STREAM names it), which takes the syslog line itself.
#pragma once

#include <sys/stat.h>
#include <syslog.h>

#include <cstdio>
#include <cstdlib>

namespace tane {
namespace host {

inline int WorkerLogOptions() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  struct stat st;
  unsigned long long dev = 0, ino = 0;
  if (stream && std::sscanf(stream, "%llu:%llu", &dev, &ino) == 2 && fstat(2, &st) == 0 &&
      st.st_dev == dev && st.st_ino == ino) {
    return LOG_PID;
  }
  return LOG_PID | LOG_PERROR;
}

}  // namespace host
}  // namespace tane
