// Writing a whole buffer to a file descriptor, short writes and EINTR continued.
#pragma once

#include <errno.h>
#include <unistd.h>

#include <cstddef>

namespace tane {
namespace fs {

// Writes the n bytes at p to fd; false when a write fails or writes nothing.
inline bool WriteAll(int fd, const void* p, size_t n) {
  const char* at = static_cast<const char*>(p);
  while (n > 0) {
    const ssize_t w = write(fd, at, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    at += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace fs
}  // namespace tane
