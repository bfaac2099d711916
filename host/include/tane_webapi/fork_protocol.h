// What the server and the worker parent (the fork server) say to each other. The worker parent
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

#include "tane_webapi/fd_passing.h"  // the messages below carry descriptors

namespace tane {
namespace host {

constexpr char kParentReady[] = "ready";
constexpr char kRunRequest[] = "run";
constexpr int kRunRequestFds = 3;

}  // namespace host
}  // namespace tane
