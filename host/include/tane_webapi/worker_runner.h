// Running one request in a tane-webapi-worker process (the server and `tanectl call
// --local` run their calls so).
#pragma once

#include <cstddef>
#include <string>

namespace tane {
namespace host {

struct WorkerResult {
  enum Outcome { kDone, kCrashed, kTimedOut, kNotStarted } outcome = kNotStarted;
  std::string output;  // everything the worker wrote on standard output
  int status = 0;      // exit status, or the signal for kCrashed
};

// Spawns worker (fork/execv, no shell) in a process group of its own, writes input to its
// standard input and reads its standard output until it ends; after timeoutSec the group
// is killed. Standard error is shared with the server. maxOutput caps what is kept (more
// counts as a crash).
WorkerResult RunWorker(const std::string& worker, const std::string& input, int timeoutSec,
                       size_t maxOutput);

}  // namespace host
}  // namespace tane
