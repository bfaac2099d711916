// tane-webapi-worker: runs one request in its own process. The request arrives as JSON on
// standard input: {"api", "version", "method", "params", "user", "module": path}. The
// answer goes to standard output CGI-style: "Content-Type: application/json", a blank line,
// the envelope. A method that turned output off (a download) has written the whole answer
// itself; one that turned output off and wrote nothing answers error 110. Log lines go to syslog
// and standard error.
#include <fcntl.h>
#include <sys/mman.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>

#include "tane_webapi/api_request.h"
#include "tane_webapi/host_errors.h"
#include "tane_webapi/module_table.h"

namespace {

void WriteAll(const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(STDOUT_FILENO, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

void WriteAnswer(const Json::Value& envelope) {
  Json::StreamWriterBuilder w;
  w["indentation"] = "";
  std::fflush(stdout);
  WriteAll("Content-Type: application/json\n\n" + Json::writeString(w, envelope) + "\n");
}

int Fail(int code, const std::string& reason) {
  TANE::APIResponse response;
  Json::Value detail;
  detail["reason"] = reason;
  response.SetError(code, detail);
  WriteAnswer(response.ToJson());
  return 0;
}

// Standard output of the method, caught in a memory file while it lives; Relay copies it
// to the real standard output.
class CaughtOutput {
 public:
  CaughtOutput() {
    saved_ = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    mem_ = memfd_create("tane-webapi-answer", MFD_CLOEXEC);
    if (saved_ >= 0 && mem_ >= 0 && dup2(mem_, STDOUT_FILENO) >= 0) return;
    // Not caught: the method writes straight to standard output.
    if (saved_ >= 0) close(saved_);
    saved_ = -1;
  }
  ~CaughtOutput() {
    Restore();
    if (mem_ >= 0) close(mem_);
  }
  // Puts the real standard output back.
  void Restore() {
    if (saved_ >= 0) {
      dup2(saved_, STDOUT_FILENO);
      close(saved_);
      saved_ = -1;
      caught_ = true;
    }
  }
  // Copies what was caught to standard output; false when nothing was.
  bool Relay() {
    if (!caught_) return true;  // nothing was caught: the method wrote straight through
    off_t size = lseek(mem_, 0, SEEK_END);
    if (size <= 0) return false;
    lseek(mem_, 0, SEEK_SET);
    char buf[65536];
    ssize_t n;
    while ((n = read(mem_, buf, sizeof(buf))) > 0)
      WriteAll(std::string(buf, static_cast<size_t>(n)));
    return true;
  }

 private:
  int saved_ = -1;
  int mem_ = -1;
  bool caught_ = false;
};

}  // namespace

int main() {
  openlog("tane-webapi-worker", LOG_PID | LOG_PERROR, LOG_USER);
  std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  Json::Value req;
  Json::CharReaderBuilder rb;
  std::string err;
  std::istringstream in(text);
  if (!Json::parseFromStream(rb, in, &req, &err) || !req.isObject()) {
    return Fail(TANE::kHostErrBadRequest, "request is not a JSON object");
  }
  const Json::Value& api = req["api"];
  const Json::Value& version = req["version"];
  const Json::Value& method = req["method"];
  const Json::Value& module = req["module"];
  if (!api.isString() || !method.isString() || !version.isInt() || !module.isString()) {
    return Fail(TANE::kHostErrBadRequest, "api, version, method and module are required");
  }
  std::string loadError;
  std::unique_ptr<TANE::LoadedModule> loaded(TANE::LoadModule(module.asString(), &loadError));
  if (!loaded) {
    syslog(LOG_ERR, "cannot load module %s: %s", module.asCString(), loadError.c_str());
    return Fail(TANE::kHostErrInternal, "module cannot be loaded");
  }
  const TANE::APITableRow* row = loaded->Find(api.asString(), version.asInt(), method.asString());
  if (!row) {
    if (!loaded->HasAPI(api.asString())) return Fail(TANE::kHostErrNoSuchAPI, "no such API");
    if (!loaded->HasVersion(api.asString(), version.asInt())) {
      return Fail(TANE::kHostErrBadVersion, "no such version");
    }
    return Fail(TANE::kHostErrNoSuchMethod, "no such method");
  }
  TANE::APIRequest request(api.asString(), version.asInt(), method.asString(), req["params"],
                           req["user"].asString());
  TANE::APIResponse response;
  // The method's own output (a download) is caught first, so that a method that turned
  // output off and wrote nothing answers an error instead of an empty file.
  CaughtOutput caught;
  TANE::RunEntry(row->entry, &request, &response);
  std::fflush(stdout);
  caught.Restore();
  if (response.IsOutputEnabled()) {
    WriteAnswer(response.ToJson());
  } else if (!caught.Relay()) {
    syslog(LOG_ERR, "%s %s turned output off and wrote no answer", api.asCString(),
           method.asCString());
    return Fail(TANE::kHostErrNoAnswer, "the method wrote no answer");
  }
  return 0;
}
