// tane-webapi-worker: runs one request in its own process. The request arrives as JSON on
// standard input: {"api", "version", "method", "params", "user", "module": path}. The
// answer goes to standard output CGI-style: "Content-Type: application/json", a blank line,
// the envelope. A method that turned output off (a download) has written the whole answer
// itself. Log lines go to syslog and standard error.
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>

#include "tane/json.h"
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
  std::fflush(stdout);
  WriteAll("Content-Type: application/json\n\n" + tane::CompactJson(envelope) + "\n");
}

int Fail(int code, const std::string& reason) {
  TANE::APIResponse response;
  Json::Value detail;
  detail["reason"] = reason;
  response.SetError(code, detail);
  WriteAnswer(response.ToJson());
  return 0;
}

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
  TANE::RunEntry(row->entry, &request, &response);
  if (response.IsOutputEnabled()) {
    WriteAnswer(response.ToJson());
  } else {
    std::fflush(stdout);
  }
  return 0;
}
