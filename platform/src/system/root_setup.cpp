// The making of a fresh system root.
#include "tane/system/root_setup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/dirs.h"
#include "base/store.h"
#include "tane/base/error.h"
#include "tane/base/testing.h"
#include "tane/base/unique_fd.h"

namespace tane {
namespace {}  // namespace

int MakeRoot(const std::string& root) {
  TANE_FAULT_POINT("MakeRoot");
  std::string base = root;
  while (!base.empty() && base.back() == '/') base.pop_back();
  static const char* const kDirs[] = {
      "/etc",          "/etc.defaults", "/tmp",          "/var/run",      "/var/run/tane",
      "/var/lib/tane", "/usr/tane/etc", "/usr/tane/bin", "/var/packages",
  };
  for (const char* d : kDirs) {
    if (!MakeDirs(base + d)) {
      KLIBCErrSet(TANE_ERR_IO);
      return -1;
    }
  }
  chmod((base + "/tmp").c_str(), 01777);
  // The system configuration files exist on every system, possibly empty.
  for (const char* f : {"/etc/taneinfo.conf", "/etc.defaults/taneinfo.conf"}) {
    const UniqueFd fd(open((base + f).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    if (!fd) {
      KLIBCErrSet(TANE_ERR_IO);
      return -1;
    }
  }
  // The first open of the store creates its tables and the built-in records.
  if (!store::InitAt(base)) return -1;
  return 0;
}

}  // namespace tane
