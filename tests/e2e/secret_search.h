// Where a secret must not be: files below a folder, and the command lines and environments
// of the machine's processes.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/file_read.h"

namespace tane_e2e {

using tane_test::DirEntries;
using tane_test::ReadFileBytes;

// The paths below dir (links not followed) whose name or bytes hold needle.
inline void FilesHolding(const std::string& dir, const std::string& needle,
                         std::vector<std::string>* hits) {
  for (const std::string& n : DirEntries(dir)) {
    const std::string p = dir + "/" + n;
    struct stat st;
    if (lstat(p.c_str(), &st) != 0) continue;
    if (n.find(needle) != std::string::npos) hits->push_back(p);
    if (S_ISDIR(st.st_mode)) FilesHolding(p, needle, hits);
    if (S_ISREG(st.st_mode) && ReadFileBytes(p).find(needle) != std::string::npos)
      hits->push_back(p);
  }
}

// The processes whose command line or environment holds needle (this one left out).
inline std::vector<std::string> ProcessesHolding(const std::string& needle) {
  std::vector<std::string> hits;
  for (const std::string& pid : DirEntries("/proc")) {
    if (pid[0] < '0' || pid[0] > '9' || pid == std::to_string(getpid())) continue;
    for (const char* what : {"cmdline", "environ"}) {
      std::string text;
      const int fd = open(("/proc/" + pid + "/" + what).c_str(), O_RDONLY);
      if (fd < 0) continue;
      char buf[4096];
      ssize_t n;
      while ((n = read(fd, buf, sizeof(buf))) > 0) text.append(buf, static_cast<size_t>(n));
      close(fd);
      if (text.find(needle) != std::string::npos) hits.push_back(pid + " " + what);
    }
  }
  return hits;
}

}  // namespace tane_e2e
