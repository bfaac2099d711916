// What the server and the worker parent say to each other. The worker parent
// (`tane-webapi-worker --parent FD --module PATH...`) loads the modules once and then forks
// one child per request, so that a call costs a fork instead of an exec and a module load,
// and still runs in a process of its own.
//
// Over the control socket (a SOCK_SEQPACKET pair, descriptor FD in the parent):
//   parent -> server  "ready" once the modules are loaded;
//   server -> parent  one message per request, kRunRequest, carrying three descriptors: the
//                     child's standard input, its standard output and the request's reply
//                     socket.
// Over the reply socket (a SOCK_SEQPACKET pair of its own per request):
//   child -> server   the pid of the child that took the request, as an int32;
//   parent -> server  once the child is reaped, its wait status as an int32 (a child that
//                     ends by _exit tells its own status this way just before, after
//                     closing its output; the server takes the first status).
// The request is read by one of the parent's spare children (forked ahead of the
// requests), which hands its reply socket to the parent before it serves the request. A
// reply socket that closes before a pid came means the call was not taken.
// The parent ends when the control socket closes (the server ended).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace tane {
namespace host {

constexpr char kParentReady[] = "ready";
constexpr char kRunRequest[] = "run";
constexpr int kRunRequestFds = 3;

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
