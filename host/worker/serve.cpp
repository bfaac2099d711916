// Serving one request: the request arrives as JSON on standard input: {"api", "version",
// "method", "params", "user", "module": path}. The answer goes to standard output
// CGI-style: "Content-Type: application/json", a blank line, the envelope. A method that
// turned output off (a download) has written the whole answer itself; one that turned
// output off and wrote nothing answers error 110. Log lines go to syslog and standard error.
#include "serve.h"

#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

#include "tane_webapi/api_request.h"
#include "tane/base/write_all.h"
#include "tane_webapi/host_errors.h"
#include "tane_webapi/worker_protocol.h"

namespace {

// What the worker writes goes to standard output whole (a failed write: the reader left).
void WriteOut(const void* p, size_t n) { tane::fs::WriteAll(STDOUT_FILENO, p, n); }
void WriteOut(const std::string& text) { WriteOut(text.data(), text.size()); }

// Everything on fd until its end, read in large blocks (a request may carry megabytes).
std::string ReadAll(int fd) {
  std::string text;
  size_t used = 0;
  for (;;) {
    if (text.size() - used < 65536) text.resize(std::max<size_t>(2 * text.size(), 65536 + used));
    ssize_t n = read(fd, &text[used], text.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    used += static_cast<size_t>(n);
  }
  text.resize(used);
  return text;
}

// The CGI answer of CgiJsonText(response.ToCompactText()), written as it is made: pieces are
// gathered into one write up to a block, a longer one (the rows of a list) goes out as it
// is, so that the whole answer is never copied.
void WriteAnswer(const TANE::APIResponse& response) {
  std::fflush(stdout);
  constexpr size_t kBlock = 65536;
  std::string block = "Content-Type: application/json\n\n";
  response.WriteCompactText([&block](const char* p, size_t n) {
    if (block.size() + n <= kBlock) {
      block.append(p, n);
      return;
    }
    WriteOut(block);
    block.clear();
    if (n <= kBlock) {
      block.append(p, n);
    } else {
      WriteOut(p, n);
    }
  });
  block += '\n';
  WriteOut(block);
}

int Fail(int code, const std::string& reason) {
  TANE::APIResponse response;
  Json::Value detail;
  detail["reason"] = reason;
  response.SetError(code, detail);
  WriteAnswer(response);
  return 0;
}

// Counts what the method writes through stdio's standard output while it lives (stdout is
// swapped for a stream that passes every byte straight on to descriptor 1).
class CountedStdout {
 public:
  CountedStdout() {
    std::fflush(stdout);
    cookie_io_functions_t io = {nullptr, &CountedStdout::Write, nullptr, nullptr};
    counted_ = fopencookie(this, "w", io);
    if (counted_) {
      real_ = stdout;
      stdout = counted_;
      counting_ = true;
    }
  }
  ~CountedStdout() { Restore(); }
  void Restore() {
    if (!counted_) return;
    std::fflush(counted_);
    stdout = real_;
    std::fclose(counted_);
    counted_ = nullptr;
  }
  // Bytes written so far; 1 when they could not be counted (nothing is then refused).
  size_t bytes() const { return counting_ ? bytes_ : 1; }

 private:
  static ssize_t Write(void* self, const char* buf, size_t n) {
    auto* me = static_cast<CountedStdout*>(self);
    WriteOut(buf, n);
    me->bytes_ += n;
    return static_cast<ssize_t>(n);
  }
  FILE* counted_ = nullptr;
  FILE* real_ = nullptr;
  size_t bytes_ = 0;
  bool counting_ = false;
};

}  // namespace

namespace tane {
namespace host {

int ServeRequest(const std::vector<PreloadedModule>& preloaded) {
  std::string text = ReadAll(STDIN_FILENO);
  tane::host::WorkerRequest req;
  std::string reason;
  if (!tane::host::ParseWorkerRequest(text, &req, &reason)) {
    return Fail(TANE::kHostErrBadRequest, reason);
  }
  const TANE::LoadedModule* module = nullptr;
  for (const PreloadedModule& m : preloaded) {
    if (m.path == req.module) module = m.table.get();
  }
  std::unique_ptr<TANE::LoadedModule> loaded;
  if (!module) {
    std::string loadError;
    loaded = TANE::LoadModule(req.module, &loadError);
    if (!loaded) {
      syslog(LOG_ERR, "cannot load module %s: %s", req.module.c_str(), loadError.c_str());
      return Fail(TANE::kHostErrInternal, "module cannot be loaded");
    }
    module = loaded.get();
  }
  size_t index = 0;
  int code = 0;
  const TANE::APITableRow* row =
      tane::host::FindRow({module}, req.api, req.version, req.method, &index, &code);
  if (!row) return Fail(code, TANE::HostErrorText(code));
  TANE::APIRequest request(req.api, req.version, req.method, req.params, req.user);
  request.SetTypedTexts(req.texts);
  TANE::APIResponse response;
  // What the method writes itself (a download) is counted, so that a method that turned
  // output off and wrote nothing answers an error instead of an empty file.
  CountedStdout counted;
  TANE::RunEntry(row->entry, &request, &response);
  counted.Restore();
  if (response.IsOutputEnabled()) {
    WriteAnswer(response);
  } else if (counted.bytes() == 0) {
    syslog(LOG_ERR, "%s %s turned output off and wrote no answer", req.api.c_str(),
           req.method.c_str());
    return Fail(TANE::kHostErrNoAnswer, "the method wrote no answer");
  }
  return 0;
}

}  // namespace host
}  // namespace tane
