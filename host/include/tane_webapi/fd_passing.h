// Descriptor passing over a Unix socket (SCM_RIGHTS): one message of bytes with up to eight
// descriptors, and an int32 as a message of its own. The server and the fork server speak
// their protocol (fork_protocol.h) with these.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace tane {
namespace host {

// Sends bytes and fds (count descriptors) as one message; false on failure (errno set).
bool SendWithFds(int socket, const void* bytes, size_t size, const int* fds, int count);
// Receives one message into bytes (at most size) and up to count descriptors (the others
// are -1; every descriptor received is close-on-exec). The message's length, 0 when the
// peer closed, -1 on failure. A message carrying more descriptors than count has them all
// closed and answers -1.
ssize_t ReceiveWithFds(int socket, void* bytes, size_t size, int* fds, int count);

// One int32 as a message of its own (the reply socket's pid and status).
bool SendInt(int socket, int32_t value);
// 1 with *value, 0 when the peer closed, -1 on failure or a message of another size.
int ReceiveInt(int socket, int32_t* value);

}  // namespace host
}  // namespace tane
