// Where a share's folders live and whether a path stays inside its volume: the path rules
// shared by share creation, deletion and encryption.
#include "share/share_path.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>

#include "tane/base/error.h"

namespace tane {
namespace sharefs {
namespace {

// Empty when realpath fails, for example on a missing path. Two failures compare equal, so a
// caller must rule out the empty result before comparing.
std::string RealPath(const std::string& path) {
  char buf[PATH_MAX];
  return realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

}  // namespace

// Without a slash the parent is empty; "/a" gives "/" and "a", and a trailing slash leaves the
// base empty.
void SplitPath(const std::string& path, std::string* parent, std::string* base) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    *parent = "";
    *base = path;
    return;
  }
  *parent = slash == 0 ? "/" : path.substr(0, slash);
  *base = path.substr(slash + 1);
}

bool IsCleanPath(const std::string& path) {
  if (path.size() < 2 || path[0] != '/' || path.back() == '/') return false;
  size_t start = 1;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

bool PathInsideVolume(const std::string& path, const std::string& volume) {
  std::string parent, base;
  SplitPath(path, &parent, &base);
  bool ok = IsCleanPath(path) && IsCleanPath(volume) && !base.empty() &&
            (parent == volume || parent == volume + "/@sharebin");
  if (ok) {
    std::string realVol = RealPath(volume);
    std::string realParent = RealPath(parent);
    // An empty realVol must fail here, or an unresolvable volume and parent would match. With
    // volume /v, a @sharebin linked to /v/x resolves to /v/x and matches neither form.
    ok = !realVol.empty() &&
         (realParent == realVol || (parent != volume && realParent == realVol + "/@sharebin"));
    struct stat st;
    // A @sharebin that links back to the volume resolves to realVol and passes the comparison
    // above; lstat does not follow it and sees the link.
    if (ok && parent != volume) ok = lstat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    // A path with nothing there yet passes, so a folder can be checked before it is made.
    if (ok && lstat(path.c_str(), &st) == 0) ok = S_ISDIR(st.st_mode);  // no link, no file
  }
  if (!ok) KLIBCErrSet(TANE_ERR_SHARE_PATH);
  return ok;
}

std::string CipherPath(const std::string& path) {
  std::string parent, base;
  SplitPath(path, &parent, &base);
  return parent + "/@" + base + "@";
}

std::string SnapFolder(const std::string& volume, const std::string& name) {
  return volume + "/@sharesnap/" + name;
}

}  // namespace sharefs
}  // namespace tane
