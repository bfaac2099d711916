// The worker's syslog options: its lines go to standard error as well, except where systemd
// says standard error is the journal (JOURNAL_STREAM names its device and inode), which
// takes each syslog line once.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <syslog.h>

#include <cstdlib>
#include <string>

#include "worker/log_options.h"

namespace {

TEST(WorkerLogOptions, StandardErrorUnlessItIsTheJournal) {
  struct stat st;
  ASSERT_EQ(0, fstat(2, &st));
  const std::string self = std::to_string(static_cast<unsigned long long>(st.st_dev)) + ":" +
                           std::to_string(static_cast<unsigned long long>(st.st_ino));
  const std::string other = std::to_string(static_cast<unsigned long long>(st.st_dev)) + ":" +
                            std::to_string(static_cast<unsigned long long>(st.st_ino) + 1);
  struct Case {
    const char* stream;  // JOURNAL_STREAM, or null for none
    int options;
  } cases[] = {
      {nullptr, LOG_PID | LOG_PERROR},
      {self.c_str(), LOG_PID},
      {other.c_str(), LOG_PID | LOG_PERROR},
      {"garbage", LOG_PID | LOG_PERROR},
  };
  for (const Case& c : cases) {
    if (c.stream) {
      setenv("JOURNAL_STREAM", c.stream, 1);
    } else {
      unsetenv("JOURNAL_STREAM");
    }
    EXPECT_EQ(c.options, tane::host::WorkerLogOptions()) << (c.stream ? c.stream : "(none)");
  }
  unsetenv("JOURNAL_STREAM");
}

}  // namespace
