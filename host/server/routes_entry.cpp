// entry.cgi: one API call, run in a worker process.
#include <strings.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "form_decode.h"
#include "log.h"
#include "routes.h"
#include "routes_common.h"
#include "tane/account/user.h"
#include "tane_webapi/api_request.h"
#include "tane_webapi/host_errors.h"
#include "tane_webapi/worker_protocol.h"
#include "tane_webapi/worker_runner.h"

namespace tane {
namespace host {

// Runs one API call from checked session to HTTP answer. HandleEntry drives the steps in order:
// account and administrator check, reading of api, method and version, lookup of the module,
// collection of parameters, worker run, and relay of its output. A step that fails sends its own
// answer and the later ones are skipped. Uploaded files come in as paths already stored by Route,
// which removes them after HandleEntry returns, so nothing may use them beyond that point.
std::string SessionAccount(Context& ctx, const httplib::Request& req);

namespace {

// These names select the call and are read through FindParam; CollectParams skips them silently,
// so they are not passed on as parameters.
bool IsReserved(const std::string& name) {
  return name == "api" || name == "version" || name == "method";
}

// A parameter value nested too deep for the worker's parser is refused here (101).
bool TooDeep(const std::string& name, const std::string& text, httplib::Response& res) {
  // A depth equal to the limit still passes. On true the answer is already set, so the caller must
  // stop.
  if (JsonNestingDepth(text) <= kMaxParamDepth) return false;
  Log("refused: parameter %s nested deeper than %d levels", LogText(name).c_str(), kMaxParamDepth);
  SendHostError(res, 400, TANE::kHostErrBadRequest);
  return true;
}

// Collects the parameters; upload parts are the files stored while decoding. false (with
// the answer sent) when a parameter is refused or a file cannot be stored.
bool CollectParams(const Context& ctx, const httplib::Request& req, const StoredUploads& uploads,
                   WorkerRequest* request, httplib::Response& res) {
  Json::Value* params = &request->params;
  // Query fields were decoded before body fields and a name already collected is skipped, so with
  // ?a=1 and a form body a=2 the call gets 1.
  for (const auto& p : req.params) {
    if (IsReserved(p.first) || params->isMember(p.first)) continue;
    // The value of such a parameter is a server file path, so text from the client would let it
    // name a file of its choice. The test covers all loaded modules: a name that one module uses
    // for uploads is refused as text in calls to the others too.
    if (ctx.IsUploadParam(p.first)) {
      Log("refused: parameter %s may only be an uploaded file", LogText(p.first).c_str());
      SendHostError(res, 400, TANE::kHostErrRefusedParam);
      return false;
    }
    if (TooDeep(p.first, p.second, res)) return false;
    SetTextParam(request, p.first, p.second);
  }
  for (const auto& f : req.files) {
    if (IsReserved(f.first) || params->isMember(f.first)) continue;
    if (!ctx.IsUploadParam(f.first)) {
      if (TooDeep(f.first, f.second.content, res)) return false;
      SetTextParam(request, f.first, f.second.content);
      continue;
    }
    if (f.second.filename.empty()) {  // a plain multipart field, not a file
      Log("refused: parameter %s may only be an uploaded file", LogText(f.first).c_str());
      SendHostError(res, 400, TANE::kHostErrRefusedParam);
      return false;
    }
    // A stored part has empty content in req.files; its path is found only in uploads.
    auto stored = uploads.find(f.first);
    if (stored == uploads.end()) {  // not stored: a part of a request that was not a call
      SendHostError(res, 500, TANE::kHostErrInternal);
      return false;
    }
    (*params)[f.first] = stored->second;
  }
  return true;
}

const Module* FindModule(const Context& ctx, const std::string& api, int version,
                         const std::string& method, int* code) {
  std::vector<const TANE::LoadedModule*> tables;
  // No module is skipped here, so the index FindRow gives for tables is also valid for
  // ctx.modules.
  for (const Module& m : ctx.modules) tables.push_back(m.table.get());
  size_t index = 0;
  if (!FindRow(tables, api, version, method, &index, code)) return nullptr;
  return &ctx.modules[index];
}

void Relay(const WorkerResult& run, httplib::Response& res) {
  CgiAnswer answer;
  if (!ParseCgiAnswer(run.output, &answer)) {
    SendHostError(res, 502, TANE::kHostErrInternal);
    return;
  }
  std::string type = answer.Header("Content-Type");
  for (const auto& h : answer.headers) {
    const std::string& n = h.first;
    // Content-Type is set with the body below, and Status becomes the HTTP status. The other three
    // describe the transfer, which this server does itself; a copied length would be wrong once
    // Route compresses the body.
    if (strcasecmp(n.c_str(), "Content-Type") == 0 || strcasecmp(n.c_str(), "Status") == 0 ||
        strcasecmp(n.c_str(), "Content-Length") == 0 ||
        strcasecmp(n.c_str(), "Transfer-Encoding") == 0 ||
        strcasecmp(n.c_str(), "Connection") == 0) {
      continue;
    }
    res.set_header(n.c_str(), h.second);
  }
  res.status = answer.Status();
  res.set_content(answer.body, type.empty() ? "application/octet-stream" : type.c_str());
}

// Reads the status given by the caller, so it is called after the answer is set.
void LogCall(const std::string& user, const std::string& api, long version,
             const std::string& method, int status, std::chrono::steady_clock::time_point started) {
  long ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now() - started)
                                  .count());
  Log("call: account %s, %s v%ld %s -> HTTP %d, %ld ms", LogText(user).c_str(),
      LogText(api).c_str(), version, LogText(method).c_str(), status, ms);
}

}  // namespace

void HandleEntry(Context& ctx, const httplib::Request& req, const StoredUploads& uploads,
                 httplib::Response& res) {
  const auto started = std::chrono::steady_clock::now();
  std::string user = SessionAccount(ctx, req);
  if (user.empty()) {
    SendHostError(res, 401, TANE::kHostErrNoSession);
    return;
  }
  int admin;
  {
    // SessionAccount takes this same non-recursive mutex, so it must not be called with the lock
    // held. The block releases it before the worker runs, so that a long call does not hold up
    // other logins and calls.
    std::lock_guard<std::mutex> lock(ctx.platformMu);
    admin = TANEGroupHasMember("administrators", user.c_str());
  }
  // A failed lookup is refused as well, since only 1 means membership.
  if (admin != 1) {
    Log("refused: account %s is not an administrator", LogText(user).c_str());
    SendHostError(res, 403, TANE::kHostErrNotPermitted);
    return;
  }
  std::string api, method, versionText;
  if (!FindParam(req, "api", &api) || !FindParam(req, "method", &method) ||
      !FindParam(req, "version", &versionText) || api.empty() || method.empty()) {
    SendHostError(res, 400, TANE::kHostErrBadRequest);
    return;
  }
  int version = 0;
  if (!ParseVersion(versionText, &version)) {
    SendHostError(res, 400, TANE::kHostErrBadRequest);
    return;
  }
  int code = 0;
  const Module* module = FindModule(ctx, api, version, method, &code);
  if (!module) {
    SendHostError(res, 404, code);
    LogCall(user, api, version, method, res.status, started);
    return;
  }
  WorkerRequest request;
  // On false the answer is already sent, and control goes straight to LogCall, so refused calls
  // are logged too.
  if (CollectParams(ctx, req, uploads, &request, res)) {
    request.api = api;
    request.version = version;
    request.method = method;
    request.user = user;
    request.module = module->path;
    // Holds this thread until the run has an outcome, by default with a limit of 120 s and 256 MiB
    // (256 << 20 bytes) of output.
    WorkerResult run =
        ctx.workers->Run(WorkerRequestText(request), ctx.workerTimeoutSec, ctx.maxWorkerOutput);
    switch (run.outcome) {
      case WorkerResult::kDone:
        Relay(run, res);
        break;
      case WorkerResult::kCrashed:
        Log("worker for %s %s ended abnormally (%d)", LogText(api).c_str(), LogText(method).c_str(),
            run.status);
        SendHostError(res, 502, TANE::kHostErrWorkerCrashed);
        break;
      case WorkerResult::kTimedOut:
        Log("worker for %s %s killed after %d s", LogText(api).c_str(), LogText(method).c_str(),
            ctx.workerTimeoutSec);
        SendHostError(res, 504, TANE::kHostErrWorkerTimeout);
        break;
      case WorkerResult::kNotStarted:
        Log("cannot start the worker %s", ctx.worker.c_str());
        SendHostError(res, 500, TANE::kHostErrInternal);
        break;
    }
  }
  LogCall(user, api, version, method, res.status, started);
}

}  // namespace host
}  // namespace tane
