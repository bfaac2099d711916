// Settle: the wait for the holders, the look for changes and the copy made again.
#include "share_move/settle.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "share_folder/share_folder.h"
#include "share_move/move_copy.h"
#include "share_move/holders.h"
#include "tane/error.h"

namespace tane {
namespace sharemove {
namespace {

bool After(const struct timespec& t, const struct timespec& since) {
  return t.tv_sec > since.tv_sec || (t.tv_sec == since.tv_sec && t.tv_nsec >= since.tv_nsec);
}

// 1 changed, 0 not, -1 failed; dirFd is consumed.
int ChangedIn(int dirFd, dev_t dev, const struct timespec& since) {
  DIR* dir = fdopendir(dirFd);
  if (!dir) {
    close(dirFd);
    return -1;
  }
  int result = 0;
  errno = 0;
  while (struct dirent* e = readdir(dir)) {
    if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
    struct stat st;
    if (fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      result = errno == ENOENT ? 1 : -1;  // removed meanwhile: a change
      break;
    }
    if (st.st_dev != dev) continue;  // another file system is not the folder's data
    if (After(st.st_ctim, since)) {
      result = 1;
      break;
    }
    if (S_ISDIR(st.st_mode)) {
      const int sub =
          openat(dirfd(dir), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      result = sub < 0 ? -1 : ChangedIn(sub, dev, since);
      if (result != 0) break;
    }
    errno = 0;
  }
  if (result == 0 && errno != 0) result = -1;  // the listing ended on an error
  closedir(dir);
  return result;
}

// Removes everything inside folder, which stays.
bool Empty(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return false;
  std::vector<std::string> names;
  while (struct dirent* e = readdir(dir))
    if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.push_back(e->d_name);
  closedir(dir);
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
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  if (After(st.st_ctim, since)) {
    close(fd);
    return 1;
  }
  return ChangedIn(fd, st.st_dev, since);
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
