// The making of a fresh system root.
#include "tane/root_setup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "store/store.h"
#include "tane/error.h"
#include "tane/testing.h"

namespace tane {
namespace {

bool MkdirAll(const std::string& path) {
  std::string p;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    p = path.substr(0, j);
    if (!p.empty() && mkdir(p.c_str(), 0755) != 0 && errno != EEXIST) return false;
    i = j + 1;
  }
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

int MakeRoot(const std::string& root) {
  TANE_FAULT_POINT("MakeRoot");
  std::string base = root;
  while (!base.empty() && base.back() == '/') base.pop_back();
  static const char* const kDirs[] = {
      "/etc",          "/etc.defaults", "/tmp",          "/var/run",      "/var/run/tane",
      "/var/lib/tane", "/usr/tane/etc", "/usr/tane/bin", "/var/packages",
  };
  for (const char* d : kDirs) {
    if (!MkdirAll(base + d)) {
      KLIBCErrSet(TANE_ERR_IO);
      return -1;
    }
  }
  chmod((base + "/tmp").c_str(), 01777);
  // The system configuration files exist on every system, possibly empty.
  for (const char* f : {"/etc/taneinfo.conf", "/etc.defaults/taneinfo.conf"}) {
    int fd = open((base + f).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
      KLIBCErrSet(TANE_ERR_IO);
      return -1;
    }
    close(fd);
  }
  // The first open of the store creates its tables and the built-in records.
  if (!store::InitAt(base)) return -1;
  return 0;
}

}  // namespace tane
