// The system root resolver.
#include "tane/base/root.h"

#include <cstdlib>
#include <mutex>

namespace tane {
namespace {

// Keeps the path prefix from TANE_ROOT, read at first use and again on ResetRoot, and puts it
// before paths. Trailing slashes are dropped, so "/r/" with "/etc/x" gives "/r/etc/x", and "/"
// alone becomes an empty prefix.
std::mutex gRootMu;

std::string ReadRoot() {
  const char* env = getenv("TANE_ROOT");
  std::string r = env ? env : "";
  while (!r.empty() && r.back() == '/') r.pop_back();
  return r;
}

std::string& RootSlot() {
  static std::string* root = new std::string(ReadRoot());
  return *root;
}

}  // namespace

const std::string& Root() {
  std::lock_guard<std::mutex> lock(gRootMu);
  return RootSlot();
}

void ResetRoot() {
  std::lock_guard<std::mutex> lock(gRootMu);
  RootSlot() = ReadRoot();
}

std::string RootPath(const std::string& path) {
  if (path.empty() || path[0] != '/') return Root() + "/" + path;
  return Root() + path;
}

}  // namespace tane
