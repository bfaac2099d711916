// Running one request in a tane-webapi-worker process (the server and `tanectl call
// --local` run their calls so).
#pragma once

#include <sys/types.h>

#include <chrono>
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

// The part of a run every way of starting a worker shares. A started worker leads process
// group `group`; Feed writes input (from an offset) to it and closes in, Collect reads out until it
// ends, the deadline passes or maxOutput is passed: in those two cases the group is killed and
// *timedOut / *tooLarge set. Outcome then turns the worker's wait status into the result.
struct WorkerRun {
  pid_t group = -1;
  std::chrono::steady_clock::time_point deadline;
  size_t maxOutput = 0;
  bool timedOut = false, tooLarge = false;
  void Feed(int in, const std::string& input, size_t from = 0);  // input from offset from
  void Collect(int out, std::string* output);
  void Outcome(int status, WorkerResult* result) const;
};

}  // namespace host
}  // namespace tane
