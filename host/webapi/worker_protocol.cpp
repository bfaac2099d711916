// The worker protocol: request, routing decision and CGI-style answer.
#include "tane_webapi/worker_protocol.h"

#include <strings.h>

#include <cstdlib>

#include "tane/base/json.h"
#include "tane/base/list.h"
#include "tane_webapi/api_request.h"
#include "tane_webapi/host_errors.h"

namespace tane {
namespace host {
void SetTextParam(WorkerRequest* request, const std::string& name, const std::string& text) {
  Json::Value value = TANE::APIRequest::DecodeParam(text);
  if (value.isNumeric() || value.isBool() || value.isNull()) request->texts[name] = text;
  request->params[name] = std::move(value);
}

bool ParseVersion(const std::string& text, int* version) {
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || v < 1 || v > 1000000) return false;
  *version = static_cast<int>(v);
  return true;
}

std::string WorkerRequestText(const WorkerRequest& request) {
  Json::Value v(Json::objectValue);
  v["api"] = request.api;
  v["version"] = request.version;
  v["method"] = request.method;
  v["params"] = request.params;
  if (request.texts.isObject() && !request.texts.empty()) v["texts"] = request.texts;
  v["user"] = request.user;
  v["module"] = request.module;
  return CompactJson(v);
}

bool ParseWorkerRequest(const std::string& text, WorkerRequest* request, std::string* reason) {
  Json::Value v;
  if (!ParseJson(text, &v) || !v.isObject()) {
    *reason = "request is not a JSON object";
    return false;
  }
  const Json::Value& api = v["api"];
  const Json::Value& version = v["version"];
  const Json::Value& method = v["method"];
  const Json::Value& module = v["module"];
  if (!api.isString() || !method.isString() || !version.isInt() || !module.isString()) {
    *reason = "api, version, method and module are required";
    return false;
  }
  request->api = api.asString();
  request->version = version.asInt();
  request->method = method.asString();
  request->params = v["params"];
  request->texts = Json::Value(Json::objectValue);
  const Json::Value& texts = v["texts"];
  if (texts.isObject()) {
    for (auto it = texts.begin(); it != texts.end(); ++it) {
      if (it->isString()) request->texts[it.name()] = *it;
    }
  }
  request->user = v["user"].isString() ? v["user"].asString() : "";
  request->module = module.asString();
  return true;
}

const TANE::APITableRow* FindRow(const std::vector<const TANE::LoadedModule*>& modules,
                                 const std::string& api, int version, const std::string& method,
                                 size_t* index, int* code) {
  *code = TANE::kHostErrNoSuchAPI;
  for (size_t i = 0; i < modules.size(); ++i) {
    if (const TANE::APITableRow* row = modules[i]->Find(api, version, method)) {
      *index = i;
      *code = 0;
      return row;
    }
    if (modules[i]->HasVersion(api, version)) {
      *code = TANE::kHostErrNoSuchMethod;
    } else if (modules[i]->HasAPI(api) && *code == TANE::kHostErrNoSuchAPI) {
      *code = TANE::kHostErrBadVersion;
    }
  }
  return nullptr;
}

std::string CgiAnswer::Header(const std::string& name) const {
  for (const auto& h : headers) {
    if (strcasecmp(h.first.c_str(), name.c_str()) == 0) return h.second;
  }
  return "";
}

int CgiAnswer::Status() const {
  std::string text = Header("Status");
  int s = text.empty() ? 200 : std::atoi(text.c_str());
  return s >= 200 && s <= 599 ? s : 200;
}

bool ParseCgiAnswer(const std::string& output, CgiAnswer* answer) {
  size_t pos = 0;
  answer->headers.clear();
  for (;;) {
    size_t eol = output.find('\n', pos);
    if (eol == std::string::npos) return false;  // no blank line: not an answer
    std::string line = output.substr(pos, eol - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    pos = eol + 1;
    if (line.empty()) break;
    size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    answer->headers.emplace_back(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
  }
  if (answer->headers.empty()) return false;
  answer->body = output.substr(pos);
  return true;
}

std::string CgiJsonAnswer(const Json::Value& envelope) {
  return CgiJsonText(CompactJson(envelope));
}

std::string CgiJsonText(const std::string& compactEnvelope) {
  return "Content-Type: application/json\n\n" + compactEnvelope + "\n";
}

}  // namespace host
}  // namespace tane
