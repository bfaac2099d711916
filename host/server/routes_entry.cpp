// entry.cgi: one API call, run in a worker process.
#include <strings.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "log.h"
#include "routes.h"
#include "routes_common.h"
#include "tane/user.h"
#include "tane_webapi/api_request.h"
#include "tane_webapi/host_errors.h"
#include "tane_webapi/worker_protocol.h"
#include "tane_webapi/worker_runner.h"

namespace tane {
namespace host {

std::string SessionAccount(Context& ctx, const httplib::Request& req);

Json::Value DecodeParam(const std::string& text) { return TANE::APIRequest::DecodeParam(text); }

namespace {

bool IsReserved(const std::string& name) {
  return name == "api" || name == "version" || name == "method";
}

// Collects the parameters; upload parts go to files of the private folder. false (with
// the answer sent) when a parameter is refused or a file cannot be stored.
bool CollectParams(Context& ctx, const httplib::Request& req, Json::Value* params,
                   std::vector<std::string>* files, httplib::Response& res) {
  for (const auto& p : req.params) {
    if (IsReserved(p.first) || params->isMember(p.first)) continue;
    if (IsUploadParam(p.first)) {
      Log("refused: parameter %s may only be an uploaded file", p.first.c_str());
      SendHostError(res, 400, TANE::kHostErrRefusedParam);
      return false;
    }
    (*params)[p.first] = DecodeParam(p.second);
  }
  for (const auto& f : req.files) {
    if (IsReserved(f.first) || params->isMember(f.first)) continue;
    if (!IsUploadParam(f.first)) {
      (*params)[f.first] = DecodeParam(f.second.content);
      continue;
    }
    if (f.second.filename.empty()) {  // a plain multipart field, not a file
      Log("refused: parameter %s may only be an uploaded file", f.first.c_str());
      SendHostError(res, 400, TANE::kHostErrRefusedParam);
      return false;
    }
    std::string path = ctx.uploads.Store(f.second.content);
    if (path.empty()) {
      Log("cannot store an upload: %s", f.first.c_str());
      SendHostError(res, 500, TANE::kHostErrInternal);
      return false;
    }
    files->push_back(path);
    (*params)[f.first] = path;
  }
  return true;
}

const Module* FindModule(const Context& ctx, const std::string& api, int version,
                         const std::string& method, int* code) {
  std::vector<const TANE::LoadedModule*> tables;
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

}  // namespace

void HandleEntry(Context& ctx, const httplib::Request& req, httplib::Response& res) {
  const auto started = std::chrono::steady_clock::now();
  std::string user = SessionAccount(ctx, req);
  if (user.empty()) {
    SendHostError(res, 401, TANE::kHostErrNoSession);
    return;
  }
  int admin;
  {
    std::lock_guard<std::mutex> lock(ctx.platformMu);
    admin = TANEGroupHasMember("administrators", user.c_str());
  }
  if (admin != 1) {
    Log("refused: account %s is not an administrator", user.c_str());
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
    return;
  }
  Json::Value params(Json::objectValue);
  std::vector<std::string> files;
  if (CollectParams(ctx, req, &params, &files, res)) {
    WorkerRequest request;
    request.api = api;
    request.version = version;
    request.method = method;
    request.params = params;
    request.user = user;
    request.module = module->path;
    WorkerResult run = RunWorker(ctx.worker, WorkerRequestText(request), ctx.workerTimeoutSec,
                                 ctx.maxWorkerOutput);
    switch (run.outcome) {
      case WorkerResult::kDone:
        Relay(run, res);
        break;
      case WorkerResult::kCrashed:
        Log("worker for %s %s ended abnormally (%d)", api.c_str(), method.c_str(), run.status);
        SendHostError(res, 502, TANE::kHostErrWorkerCrashed);
        break;
      case WorkerResult::kTimedOut:
        Log("worker for %s %s killed after %d s", api.c_str(), method.c_str(),
            ctx.workerTimeoutSec);
        SendHostError(res, 504, TANE::kHostErrWorkerTimeout);
        break;
      case WorkerResult::kNotStarted:
        Log("cannot start the worker %s", ctx.worker.c_str());
        SendHostError(res, 500, TANE::kHostErrInternal);
        break;
    }
  }
  for (const std::string& f : files) ctx.uploads.Remove(f);
  long ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now() - started)
                                  .count());
  Log("call: account %s, %s v%d %s -> HTTP %d, %ld ms", user.c_str(), api.c_str(), version,
      method.c_str(), res.status, ms);
}

}  // namespace host
}  // namespace tane
