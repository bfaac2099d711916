// FindHolders: a look through /proc at every process's descriptors, directories and maps.
#include "folder/holders.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>

#include "fs/mount_table.h"
#include "share/share_path.h"
#include "tane/base/conf.h"
#include "tane/base/error.h"
#include "tane/share/record.h"
#include "tane/folder/move.h"
#include "tane/base/testing.h"
#include "tane/base/unique_fd.h"

namespace tane {
namespace sharemove {
namespace {

// Gives an empty string when the link can't be read, which Inside then turns away, so an
// unreadable entry counts as not held. readlink writes no terminating zero; the returned length
// bounds the string.
std::string LinkOf(const std::string& path) {
  char buf[4096];
  const ssize_t n = readlink(path.c_str(), buf, sizeof(buf) - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

bool Inside(const std::string& path, const std::vector<std::string>& roots) {
  if (path.empty() || path[0] != '/') return false;  // sockets, pipes, anonymous files
  for (const std::string& root : roots)
    if (fs::PathAtOrBelow(path, root)) return true;
  return false;
}

// Keeps the process folders of /proc and the descriptor entries of fd, passing over ".", ".." and
// names such as "self".
bool Numeric(const char* name) {
  if (!*name) return false;
  for (const char* p = name; *p; ++p)
    if (*p < '0' || *p > '9') return false;
  return true;
}

// Whether process dir (/proc/<pid>) holds something below roots.
bool Holds(const std::string& dir, const std::vector<std::string>& roots) {
  // The two single links come before the descriptor and map scans, which cost far more; the first
  // match ends the search.
  if (Inside(LinkOf(dir + "/cwd"), roots) || Inside(LinkOf(dir + "/root"), roots)) return true;
  if (UniqueDir fds{opendir((dir + "/fd").c_str())}) {
    while (struct dirent* e = readdir(fds.get()))
      if (Numeric(e->d_name) && Inside(LinkOf(dir + "/fd/" + e->d_name), roots)) return true;
  }
  // "address perms offset dev inode path": the path begins at the first '/'.
  std::ifstream maps(dir + "/maps");
  // A mapped file stays in use after its descriptor is closed, so the fd folder alone would miss
  // it. Anonymous maps and names such as "[heap]" have no slash and are passed over.
  std::string line;
  while (std::getline(maps, line)) {
    const size_t slash = line.find('/');
    if (slash != std::string::npos && Inside(line.substr(slash), roots)) return true;
  }
  return false;
}

}  // namespace

std::vector<Holder> FindHolders(const std::vector<std::string>& roots) {
  std::vector<Holder> out;
  UniqueDir proc(opendir("/proc"));
  if (!proc) return out;
  const pid_t self = getpid();
  while (struct dirent* e = readdir(proc.get())) {
    if (!Numeric(e->d_name)) continue;
    const pid_t pid = static_cast<pid_t>(atol(e->d_name));
    // This process's own descriptors below roots would otherwise list it as a holder.
    if (pid == self) continue;
    const std::string dir = std::string("/proc/") + e->d_name;
    if (!Holds(dir, roots)) continue;
    Holder h;
    h.pid = pid;
    // A process that ended since the scan leaves program empty but is still listed with its pid.
    std::ifstream comm(dir + "/comm");
    std::getline(comm, h.program);
    out.push_back(h);
  }
  return out;
}

std::vector<std::string> DescribeHolders(const std::vector<Holder>& holders) {
  std::vector<std::string> out;
  for (const Holder& h : holders) out.push_back(h.program + " (pid " + std::to_string(h.pid) + ")");
  return out;
}

// The links in /proc show resolved paths, so a root reached through a symbolic link would match
// nothing unless made canonical first.
std::vector<std::string> HolderRoots(const TANESHARE& share) {
  std::vector<std::string> roots{fs::CanonicalPath(share.szPath)};
  if (share.fStatus & TANE_SHARE_ST_ENCRYPTED)
    roots.push_back(fs::CanonicalPath(sharefs::CipherPath(share.szPath)));
  return roots;
}

// The whole text must be a non-negative number: "5000" gives 5000 and "0" gives 0, while "", "5s"
// and "-1" all give 30000.
long HolderWaitMs() {
  const std::string text = TaneConf().Def("share_move_holder_wait_ms", "");
  char* end = nullptr;
  const long ms = strtol(text.c_str(), &end, 10);
  return text.empty() || *end || ms < 0 ? 30000 : ms;
}

}  // namespace sharemove
}  // namespace tane

// Returns the number of holders, 0 when there are none, or -1 with the error set.
int TANEShareMoveHolders(const char* name, std::vector<std::string>* out) {
  TANE_FAULT_POINT("TANEShareMoveHolders");
  tane::ShareOwner share;
  if (!name || !out) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  if (TANEShareGet(name, share.addr()) < 0) return -1;
  *out = tane::sharemove::DescribeHolders(
      tane::sharemove::FindHolders(tane::sharemove::HolderRoots(*share.get())));
  return static_cast<int>(out->size());
}
