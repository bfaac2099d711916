// FileLock: the one file lock of the platform and the host, flock(2) on a lock file (made
// when missing) or on a folder (one that exists, for LockFolder). Every lock waits the same way:
// non-blocking attempts with a pause between them that grows from 2 ms to 50 ms, until the caller's
// time limit. Closing (the destructor) drops only this descriptor's hold: a child that inherited
// the descriptor keeps the lock until it ends. Unlock() drops it for every holder.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>

#include "tane/base/unique_fd.h"

namespace tane {

// The time limit of a lock whose holders keep it only for a short read-modify-write.
constexpr long kLockWaitMs = 10000;

class FileLock {
 public:
  FileLock() = default;
  // Adopts an open descriptor: one that holds a lock already (to unlock it), or one opened
  // by the caller's own rules, to Take the lock through.
  explicit FileLock(UniqueFd fd) : fd_(std::move(fd)) {}
  // Opens path (a file, made with mode when missing, or a folder) and takes the lock,
  // waiting at most waitMs. 0, or -1 with errno (EWOULDBLOCK when another holder kept it for
  // the whole wait). A lock held already is dropped first.
  int Lock(const std::string& path, bool exclusive, long waitMs, mode_t mode = 0644);
  // As Lock, on a folder that must be there already: never made, never through a link. -1
  // with errno ENOENT when it is missing, ENOTDIR when path is a file or a link.
  int LockFolder(const std::string& path, bool exclusive, long waitMs);
  // Takes the lock through the open descriptor (an adopted one, or again to convert shared
  // <-> exclusive), waiting at most waitMs. 0, or -1 with errno (EBADF when nothing is
  // open). A failed wait leaves the descriptor open.
  int Take(bool exclusive, long waitMs);
  // Drops the lock for every holder of the descriptor and closes it.
  void Unlock();
  // Whether a descriptor is open (after Lock succeeded: the lock is held).
  bool held() const { return static_cast<bool>(fd_); }
  int fd() const { return fd_.get(); }
  // Hands the locked descriptor on (the caller closes or unlocks it).
  int release() { return fd_.release(); }

 private:
  // Takes the lock through fd (just opened; errno tells why when it is not) and keeps it.
  int Hold(UniqueFd fd, bool exclusive, long waitMs);
  UniqueFd fd_;
};

// The waiting policy alone, on an open descriptor: 0 when taken within waitMs, or -1 with
// errno.
int FlockWait(int fd, bool exclusive, long waitMs);

}  // namespace tane
