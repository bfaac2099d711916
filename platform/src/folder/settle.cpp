// Settle: the wait for the holders, the look for changes and the copy made again.
#include "folder/settle.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "share/share_folder.h"
#include "folder/move_copy.h"
#include "folder/holders.h"
#include "tane/base/error.h"
#include "tane/fs/tree_walk.h"
#include "tane/base/unique_fd.h"

namespace tane {
namespace sharemove {
namespace {

bool After(const struct timespec& t, const struct timespec& since) {
  return t.tv_sec > since.tv_sec || (t.tv_sec == since.tv_sec && t.tv_nsec >= since.tv_nsec);
}

// Removes everything inside folder, which stays.
bool Empty(const std::string& folder) {
  std::vector<std::string> names;
  {
    UniqueDir dir(opendir(folder.c_str()));
    if (!dir) return false;
    while (struct dirent* e = readdir(dir.get()))
      if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.push_back(e->d_name);
  }
  for (const std::string& n : names)
    if (sharefs::RemoveFolder(folder + "/" + n) != 0) return false;
  return true;
}

}  // namespace

struct timespec CopyClock() {
  // The next tick of the coarse clock: what was changed before has an older stamp, what
  // changes from now on one at least as new.
  struct timespec first {
  }, now{};
  clock_gettime(CLOCK_REALTIME_COARSE, &first);
  for (int i = 0; i < 1000; ++i) {
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    if (now.tv_sec != first.tv_sec || now.tv_nsec != first.tv_nsec) break;
    usleep(500);
  }
  return now;
}

int ChangedSince(const std::string& folder, const struct timespec& since) {
  // What another file system holds inside is not the folder's data: it is left out.
  int changed = 0;
  TreeVisitor look;
  look.before = [&](const TreeEntry& e) {
    if (!After(e.st.st_ctim, since)) return TreeStep::kEnter;
    changed = 1;
    return TreeStep::kFail;  // one change is enough
  };
  // The same tree the copy takes: nested subvolumes are entered, other mounts are not.
  const int rc = TreeWalk(folder, kTreeSkipMounts | kTreeSubvolumes, look);
  if (changed) {
    KLIBCErrClear();
    return 1;
  }
  return rc == 0 ? 0 : -1;
}

bool Settle(const std::string& from, const std::string& into, const std::vector<std::string>& roots,
            const struct timespec& began, TANESHAREMOVECB cb, const volatile sig_atomic_t* stop) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(HolderWaitMs());
  for (;;) {
    if (stop && *stop) {
      KLIBCErrSet(TANE_ERR_REFUSED);
      return false;
    }
    if (FindHolders(roots).empty()) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      KLIBCErrSet(TANE_ERR_LOCKED);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // No one holds the source now and it takes no new writer: what it holds is final.
  const int changed = ChangedSince(from, began);
  if (changed == 0) return true;
  if (changed < 0 || !Empty(into)) {
    KLIBCErrSet(TANE_ERR_IO);
    return false;
  }
  return CopyTree(from, into, {}, cb, stop) == 0;
}

}  // namespace sharemove
}  // namespace tane
