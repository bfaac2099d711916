// Route table, the listing of loaded APIs, decoding of a request's fields, and envelope
// answers for the errors of the HTTP layer itself (unreadable requests, unknown paths).
#include "routes.h"

#include <strings.h>

#include <map>
#include <set>

#include "caseless.h"
#include "form_decode.h"
#include "http_gzip.h"
#include "http_head.h"
#include "log.h"
#include "routes_common.h"
#include "same_origin.h"
#include "tane_webapi/host_errors.h"
#include "tane_webapi/worker_protocol.h"

namespace tane {
namespace host {

void HandleAuth(Context& ctx, const httplib::Request& req, httplib::Response& res);
void HandleEntry(Context& ctx, const httplib::Request& req, const StoredUploads& uploads,
                 httplib::Response& res);
void HandleOpenAPI(Context& ctx, const httplib::Request& req, httplib::Response& res);
std::string SessionAccount(Context& ctx, const httplib::Request& req);
bool HasSession(Context& ctx, const httplib::Request& req);

namespace {

void HandleQuery(Context& ctx, const httplib::Request& req, httplib::Response& res) {
  if (SessionAccount(ctx, req).empty()) {
    SendHostError(res, 401, TANE::kHostErrNoSession);
    return;
  }
  Json::Value data(Json::objectValue);
  std::map<std::string, std::map<int, std::set<std::string>>> apis;
  for (const Module& m : ctx.modules) {
    for (int i = 0; i < m.table->count; ++i) {
      const TANE::APITableRow& row = m.table->rows[i];
      apis[row.api][row.version].insert(row.method);
    }
  }
  for (const auto& api : apis) {
    Json::Value entry(Json::objectValue);
    entry["path"] = "entry.cgi";
    entry["minVersion"] = api.second.begin()->first;
    entry["maxVersion"] = api.second.rbegin()->first;
    for (const auto& version : api.second) {
      Json::Value methods(Json::arrayValue);
      for (const std::string& method : version.second) methods.append(method);
      entry["methods"][std::to_string(version.first)] = methods;
    }
    data[api.first] = entry;
  }
  Json::Value env(Json::objectValue);
  env["success"] = true;
  env["data"] = data;
  SendJson(res, 200, env);
}

// Query fields, then form or multipart body fields, into req.params and req.files. With
// storeUploads, the file parts of the upload parameters are written to their files straight
// from the body (their req.files entries keep an empty content). false when malformed or
// when a file cannot be stored (*status tells which).
bool DecodeFields(Context& ctx, httplib::Request& req, std::string_view body, bool storeUploads,
                  StoredUploads* stored, int* status) {
  // A login (without a session) costs no more than its own fields.
  static const char* const kLoginFields[] = {"method", "account", "passwd", nullptr};
  const char* const* only = req.path == "/webapi/auth.cgi" ? kLoginFields : nullptr;
  size_t q = req.target.find('?');
  if (q != std::string::npos) {
    for (auto& f : DecodeForm(std::string_view(req.target).substr(q + 1), only)) {
      req.params.emplace(f.first, f.second);
    }
  }
  if (body.empty()) return true;
  const std::string type = req.get_header_value("Content-Type");
  *status = 400;
  if (StartsCaseless(type, "application/x-www-form-urlencoded")) {
    for (auto& f : DecodeForm(body, only)) req.params.emplace(f.first, f.second);
  } else if (StartsCaseless(type, "multipart/form-data")) {
    std::vector<FormPart> parts;
    if (!DecodeMultipart(body, MultipartBoundary(type), &parts)) return false;
    for (FormPart& p : parts) {
      httplib::MultipartFormData item;
      item.name = p.name;
      item.filename = std::move(p.filename);
      item.content_type = std::move(p.contentType);
      if (storeUploads && ctx.IsUploadParam(p.name) && !item.filename.empty()) {
        if (stored->count(p.name)) continue;  // the first one counts
        std::string path = ctx.uploads.Store(p.content);
        if (path.empty()) {
          Log("cannot store an upload: %s", LogText(p.name).c_str());
          *status = 500;
          return false;
        }
        (*stored)[p.name] = path;
      } else {
        item.content = std::string(p.content);
      }
      req.files.emplace(p.name, std::move(item));
    }
  }
  return true;
}

}  // namespace

// How long the answer to a login of a waiting address is held back: shorter than the least
// wait, so the next try still finds the address waiting.
constexpr int kLoginHoldMs = 500;

namespace {

// What every API answer carries: no type sniffing, no caching of account data.
void AddApiHeaders(httplib::Response& res) {
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("Cache-Control", "no-store");
}

bool CheckApiHead(Context& ctx, const httplib::Request& head, httplib::Response& res,
                  HeadVerdict* verdict) {
  // Another site's page may not use the session cookie of this one (a posted form, a link).
  if (IsCrossSite(head, ctx.tls)) {
    Log("refused: cross-site %s %s from %s", LogText(head.method).c_str(),
        LogText(head.path).c_str(), LogText(head.get_header_value("Origin")).c_str());
    SendHostError(res, 403, TANE::kHostErrCrossSite);
    return false;
  }
  const std::string length = head.get_header_value("Content-Length");
  const bool body = !length.empty() && length != "0";
  if (head.path == "/webapi/entry.cgi" || head.path == "/webapi/query.cgi" ||
      head.path == "/webapi/openapi.json") {
    if (!HasSession(ctx, head)) {
      SendHostError(res, 401, TANE::kHostErrNoSession);
      return false;
    }
    if (head.path == "/webapi/query.cgi" && body) {
      SendHostError(res, 400, TANE::kHostErrBadRequest);
      return false;
    }
    verdict->loggedIn = true;  // a logged-in call
  } else if (head.path == "/webapi/auth.cgi") {
    if (body && std::stoull(length) > kMaxLoginBytes) {
      SendHostError(res, 413, TANE::kHostErrTooLarge);
      return false;
    }
    // A guessing address waits: its logins are answered after a moment, so that a flood
    // of them costs neither threads nor password checks.
    int wait = ctx.logins.AddressWaitSeconds(head.remote_addr);
    if (wait > 0 && head.method == "POST") {
      Log("login refused: from %s, too many failed logins (wait %d s)",
          LogText(head.remote_addr).c_str(), wait);
      SendLoginWait(res, wait);
      verdict->delayMs = kLoginHoldMs;
      return false;
    }
  } else {
    // No other path is served: its body is not worth reading.
    SendHostError(res, 404, TANE::kHostErrBadRequest);
    return false;
  }
  return true;
}

}  // namespace

bool CheckHead(Context& ctx, const httplib::Request& head, httplib::Response& res,
               HeadVerdict* verdict) {
  const bool api = head.path.rfind("/webapi/", 0) == 0;
  std::string allow;
  if (int status = MethodStatus(head.method, head.path, &allow)) {
    SendHostError(res, status, TANE::kHostErrBadRequest);
    if (!allow.empty()) res.set_header("Allow", allow);
    if (api) AddApiHeaders(res);
    return false;
  }
  if (!api) {
    // The page's files, answered by Route; a body sent with them is not read.
    const std::string length = head.get_header_value("Content-Length");
    if (!length.empty() && length != "0") {
      SendHostError(res, 400, TANE::kHostErrBadRequest);
      return false;
    }
    return true;
  }
  if (CheckApiHead(ctx, head, res, verdict)) return true;
  AddApiHeaders(res);
  return false;
}

void SendFrontError(httplib::Response& res) {
  int status = res.status;
  SendHostError(res, status, status == 413 ? TANE::kHostErrTooLarge : TANE::kHostErrBadRequest);
  AddApiHeaders(res);
}

void Route(Context& ctx, httplib::Request& req, std::string_view body, httplib::Response& res) {
  StoredUploads uploads;
  try {
    if (ServeStatic(ctx.page, req, res)) return;
    const bool get = req.method == "GET";
    int status = 400;
    if (!DecodeFields(ctx, req, body, req.path == "/webapi/entry.cgi", &uploads, &status)) {
      SendHostError(res, status, status == 500 ? TANE::kHostErrInternal : TANE::kHostErrBadRequest);
    } else if (req.path == "/webapi/auth.cgi") {
      HandleAuth(ctx, req, res);
    } else if (req.path == "/webapi/entry.cgi") {
      HandleEntry(ctx, req, uploads, res);
    } else if (req.path == "/webapi/query.cgi" && get) {
      HandleQuery(ctx, req, res);
    } else if (req.path == "/webapi/openapi.json" && get) {
      HandleOpenAPI(ctx, req, res);
    } else {
      SendHostError(res, 404, TANE::kHostErrBadRequest);
    }
  } catch (...) {
    res = httplib::Response();
    SendHostError(res, 500, TANE::kHostErrInternal);
  }
  for (const auto& u : uploads) ctx.uploads.Remove(u.second);
  AddApiHeaders(res);
  // On this pool thread, with the whole answer in memory (as the worker's output is): the
  // front then writes (or spills) the smaller form.
  CompressAnswer(req, res);
}

}  // namespace host
}  // namespace tane
