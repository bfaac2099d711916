// Descriptor passing over a Unix socket: sendmsg/recvmsg with SCM_RIGHTS control messages.
#include "tane_webapi/fd_passing.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tane {
namespace host {

// True only when all size bytes went out in one sendmsg; a short send returns false and the rest
// is not sent. More than 8 descriptors are refused with EINVAL because the control buffer has room
// for 8.
bool SendWithFds(int socket, const void* bytes, size_t size, const int* fds, int count) {
  iovec iov{const_cast<void*>(bytes), size};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 8)];
  if (count > 8) {
    errno = EINVAL;
    return false;
  }
  if (count > 0) {
    msg.msg_control = control;
    msg.msg_controllen = CMSG_SPACE(sizeof(int) * count);
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int) * count);
    std::memcpy(CMSG_DATA(c), fds, sizeof(int) * count);
  }
  for (;;) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that could end the
    // process.
    ssize_t n = sendmsg(socket, &msg, MSG_NOSIGNAL);
    if (n >= 0) return static_cast<size_t>(n) == size;
    if (errno != EINTR) return false;
  }
}

// Returns the byte count, 0 at the end of the stream or -1. Unused slots of fds hold -1; on
// success the caller owns the descriptors in the others.
ssize_t ReceiveWithFds(int socket, void* bytes, size_t size, int* fds, int count) {
  for (int i = 0; i < count; ++i) fds[i] = -1;
  iovec iov{bytes, size};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 8)];
  msg.msg_control = control;
  msg.msg_controllen = sizeof(control);
  ssize_t n;
  do {
    // Close-on-exec is set as the descriptors arrive, so a fork and exec in another thread cannot
    // leak them.
    n = recvmsg(socket, &msg, MSG_CMSG_CLOEXEC);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return -1;
  int got = 0;
  bool tooMany = (msg.msg_flags & MSG_CTRUNC) != 0;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    size_t k = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    const unsigned char* data = CMSG_DATA(c);
    for (size_t i = 0; i < k; ++i) {
      int fd;
      std::memcpy(&fd, data + i * sizeof(int), sizeof(int));
      if (got < count) {
        fds[got++] = fd;
      } else {
        close(fd);
        tooMany = true;
      }
    }
  }
  // Too many descriptors fail the whole message. Those already stored are closed too, so the
  // caller has nothing to release after -1.
  if (tooMany) {
    for (int i = 0; i < count; ++i) {
      if (fds[i] >= 0) close(fds[i]);
      fds[i] = -1;
    }
    errno = EPROTO;
    return -1;
  }
  return n;
}

bool SendInt(int socket, int32_t value) {
  return SendWithFds(socket, &value, sizeof(value), nullptr, 0);
}

// Returns 1 for a whole value, 0 when the peer has closed, -1 otherwise. With a count of 0, a
// descriptor sent along is closed and makes the call fail.
int ReceiveInt(int socket, int32_t* value) {
  int none[1];
  ssize_t n = ReceiveWithFds(socket, value, sizeof(*value), none, 0);
  if (n == 0) return 0;
  return n == static_cast<ssize_t>(sizeof(*value)) ? 1 : -1;
}

}  // namespace host
}  // namespace tane
