// CopyToStdout: an open file copied to standard output by the download methods, the buffer
// wiped afterwards (a key file passes through it).
#include "frame/stream_out.h"

#include <string.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace tane::module {

StreamEnd CopyToStdout(int fd) {
  char block[1024];
  StreamEnd end = StreamEnd::kWhole;
  for (;;) {
    const ssize_t n = read(fd, block, sizeof(block));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) end = StreamEnd::kReadError;
      break;
    }
    if (fwrite(block, 1, static_cast<size_t>(n), stdout) != static_cast<size_t>(n)) {
      end = StreamEnd::kShortWrite;
      break;
    }
  }
  // explicit_bzero is not optimised away, as a memset of a dying buffer may be.
  explicit_bzero(block, sizeof(block));
  if (end == StreamEnd::kWhole) fflush(stdout);
  return end;
}

}  // namespace tane::module
