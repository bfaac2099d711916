// Running one request in a tane-webapi-worker process and reading its CGI-style answer.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tane_server {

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

// A CGI-style answer: header lines "Name: value" (LF or CRLF), a blank line, the body.
struct CgiAnswer {
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string Header(const std::string& name) const;  // caseless; "" when absent
};
// false when output has no header block.
bool ParseCgiAnswer(const std::string& output, CgiAnswer* answer);

}  // namespace tane_server
