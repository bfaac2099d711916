// The one file lock and its waiting policy.
#include "tane/base/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

namespace tane {

// Takes a flock by polling, so a wait can be bounded. FlockWait tries at once, then sleeps 2, 4,
// 8, 16, 32 and from there 50 ms between tries, each sleep cut to the time left; a waitMs of 0 or
// less means a single try. FileLock opens a file or folder and keeps the descriptor only once Hold
// has the lock.
int FlockWait(int fd, bool exclusive, long waitMs) {
  const int op = (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(waitMs, 0L));
  auto pause = std::chrono::milliseconds(2);
  for (;;) {
    if (flock(fd, op) == 0) return 0;
    if (errno != EWOULDBLOCK && errno != EINTR) return -1;
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      errno = EWOULDBLOCK;
      return -1;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    std::this_thread::sleep_for(std::min(pause, left));
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

int FileLock::Lock(const std::string& path, bool exclusive, long waitMs, mode_t mode) {
  fd_.reset();
  UniqueFd fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, mode));
  // A folder cannot be opened for writing, but flock works on a read-only descriptor too.
  if (!fd && errno == EISDIR) fd.reset(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return Hold(std::move(fd), exclusive, waitMs);
}

int FileLock::LockFolder(const std::string& path, bool exclusive, long waitMs) {
  fd_.reset();
  return Hold(UniqueFd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)),
              exclusive, waitMs);
}

int FileLock::Hold(UniqueFd fd, bool exclusive, long waitMs) {
  if (!fd) return -1;
  if (FlockWait(fd.get(), exclusive, waitMs) != 0) {
    // Closing may change errno, which tells the caller whether the wait ran out.
    int e = errno;
    fd.reset();
    errno = e;
    return -1;
  }
  fd_ = std::move(fd);
  return 0;
}

int FileLock::Take(bool exclusive, long waitMs) {
  if (!fd_) {
    errno = EBADF;
    return -1;
  }
  return FlockWait(fd_.get(), exclusive, waitMs);
}

void FileLock::Unlock() {
  // Closing alone would not release the lock while a forked child still shares this open file.
  if (fd_) flock(fd_.get(), LOCK_UN);
  fd_.reset();
}

}  // namespace tane
