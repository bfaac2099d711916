// The HTTP interface of tane-webapi:
//   POST /webapi/auth.cgi    method=login (account, passwd; form or JSON) | method=logout
//   GET|POST /webapi/entry.cgi   api, version, method and the method's parameters
//   GET /webapi/query.cgi    the loaded APIs, their versions and methods
// Every answer is the envelope {"success": ..., "data"/"error": ...}, except a download,
// which is relayed as the method wrote it.
#pragma once

#include <httplib.h>
#include <json/json.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sessions.h"
#include "tane_webapi/module_table.h"
#include "uploads.h"

namespace tane {
namespace host {

struct Module {
  std::string path;
  std::unique_ptr<TANE::LoadedModule> table;
};

struct Context {
  std::vector<Module> modules;
  std::string worker;
  int workerTimeoutSec = 120;
  size_t maxWorkerOutput = 256u << 20;
  Sessions sessions;
  Uploads uploads;
  std::mutex platformMu;  // the platform's record store is used by one thread at a time
};

void AddRoutes(httplib::Server& server, Context& ctx);

// Decodes one parameter value: JSON text gives its value, any other text is a string.
Json::Value DecodeParam(const std::string& text);

}  // namespace host
}  // namespace tane
