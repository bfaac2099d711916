// UniqueFd: the owner of one file descriptor, closed on every path. Non-copyable; get()
// lends the descriptor, release() hands it on, Close() closes it and tells whether the close
// succeeded (a written file's last error may show only there). UniqueDir does the same for a
// folder listing.
#pragma once

#include <dirent.h>
#include <errno.h>
#include <unistd.h>

#include <memory>

namespace tane {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the held descriptor now: 0, or -1 with errno from close(2) (EBADF when none is
  // held). Nothing is held afterwards, whatever the answer.
  int Close() {
    const int fd = release();
    if (fd < 0) {
      errno = EBADF;
      return -1;
    }
    return ::close(fd);
  }
  // Closes the held descriptor (if any) and holds fd instead.
  void reset(int fd = -1) {
    if (fd_ >= 0 && fd_ != fd) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// The owner of one folder listing (opendir, fdopendir), closed on every path.
struct CloseDir {
  void operator()(DIR* d) const { closedir(d); }
};
using UniqueDir = std::unique_ptr<DIR, CloseDir>;

}  // namespace tane
