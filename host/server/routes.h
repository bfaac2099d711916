// The HTTP interface of tane-webapi:
//   POST /webapi/auth.cgi    method=login (account, passwd; form or JSON) | method=logout
//   GET|POST /webapi/entry.cgi   api, version, method and the method's parameters
//   GET /webapi/query.cgi    the loaded APIs, their versions and methods
// Every answer is the envelope {"success": ..., "data"/"error": ...}, except a download,
// which is relayed as the method wrote it.
#pragma once

#include <httplib.h>
#include <json/json.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "http_front.h"
#include "login_guard.h"
#include "sessions.h"
#include "static_files.h"
#include "tane_webapi/module_table.h"
#include "uploads.h"
#include "worker_pool.h"

namespace tane {
namespace host {

struct Module {
  std::string path;
  std::unique_ptr<TANE::LoadedModule> table;
};

struct Context {
  std::vector<Module> modules;
  std::string worker;                // the tane-webapi-worker program
  std::unique_ptr<Workers> workers;  // runs the calls
  int workerTimeoutSec = 120;
  size_t maxWorkerOutput = 256u << 20;
  Sessions sessions;
  Uploads uploads;
  LoginGuard logins;
  StaticFiles page;  // the admin page, served at "/"
  std::unique_ptr<Hasher> hasher;
  bool tls = false;       // served over TLS: the session cookie is the Secure "__Host-id"
  std::mutex platformMu;  // the platform's record store is used by one thread at a time

  // Whether name is an upload parameter of a loaded module: its value is the path of a file
  // the server stored from an uploaded part, never a value the client names.
  bool IsUploadParam(const std::string& name) const {
    for (const Module& m : modules) {
      if (m.table->IsUploadParam(name)) return true;
    }
    return false;
  }
};

// Bodies of auth.cgi are small; a larger one is refused from its head.
constexpr size_t kMaxLoginBytes = 64 * 1024;

// Looks at a request's head before its body is read: a call without a session, an
// oversized login, or a path not served is answered at once; a login from an address that
// must wait is answered after a moment (verdict->delayMs), without a thread; a method not
// served is 405 (501 when unknown), a body of a request outside the API is refused. false
// when answered.
// A call with a session is told apart (verdict->loggedIn).
bool CheckHead(Context& ctx, const httplib::Request& head, httplib::Response& res,
               HeadVerdict* verdict);
// Upload parameters stored in files of the private folder for one call: name -> path.
using StoredUploads = std::map<std::string, std::string>;

// Answers a complete request: decodes its query and body fields, then routes it.
void Route(Context& ctx, httplib::Request& req, std::string_view body, httplib::Response& res);

// The envelope of an error the HTTP front answers itself (413 too large, else 101).
void SendFrontError(httplib::Response& res);

}  // namespace host
}  // namespace tane
