// The worker protocol, shared by the server, the worker and `tanectl call --local`: the
// version check, the request a worker reads on standard input,
// where a call goes (or why not: 102, 103, 104) and the CGI-style answer it writes.
#pragma once

#include <json/json.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "tane_webapi/module_table.h"

namespace tane {
namespace host {

// The version of a call: decimal, 1 to 1000000. false when text is not one.
bool ParseVersion(const std::string& text, int* version);

// One call as a worker reads it: {"api", "version", "method", "params", "user", "module"}.
struct WorkerRequest {
  std::string api;
  int version = 0;
  std::string method;
  Json::Value params = Json::Value(Json::objectValue);
  std::string user;
  std::string module;  // the path of the module that serves the call
  // {name: text} of the parameters decoded from text to a number, true, false or null (a
  // string parameter keeps the text as typed).
  Json::Value texts = Json::Value(Json::objectValue);
};
// Sets the parameter name from the text it was typed as (APIRequest::DecodeParam), keeping
// that text in texts when it decodes to a number, true, false or null.
void SetTextParam(WorkerRequest* request, const std::string& name, const std::string& text);
std::string WorkerRequestText(const WorkerRequest& request);
// false with *reason (the detail of a 101 answer) when text is not a request.
bool ParseWorkerRequest(const std::string& text, WorkerRequest* request, std::string* reason);

// The row that serves (api, version, method): the first module's that has one (*index is
// its position). Otherwise null, and *code says why: 103 when a module has the API in that
// version, else 104 when a module has the API, else 102.
const TANE::APITableRow* FindRow(const std::vector<const TANE::LoadedModule*>& modules,
                                 const std::string& api, int version, const std::string& method,
                                 size_t* index, int* code);

// A CGI-style answer: header lines "Name: value" (LF or CRLF), a blank line, the body.
struct CgiAnswer {
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string Header(const std::string& name) const;  // caseless; "" when absent
  // The HTTP status of the "Status" header: 200 when absent or outside 200..599.
  int Status() const;
};
// false when output has no header block.
bool ParseCgiAnswer(const std::string& output, CgiAnswer* answer);
// The answer of a JSON envelope: "Content-Type: application/json", a blank line, the
// compact envelope and a newline.
std::string CgiJsonAnswer(const Json::Value& envelope);
// The same for an envelope's compact text (APIResponse::ToCompactText).
std::string CgiJsonText(const std::string& compactEnvelope);

}  // namespace host
}  // namespace tane
