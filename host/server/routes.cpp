// Route table, the listing of loaded APIs, and envelope answers for the errors that the
// HTTP layer itself finds (oversized or unreadable requests, unknown paths).
#include "routes.h"

#include <map>
#include <set>

#include "routes_common.h"
#include "tane_webapi/host_errors.h"

namespace tane {
namespace host {

void HandleAuth(Context& ctx, const httplib::Request& req, httplib::Response& res);
void HandleEntry(Context& ctx, const httplib::Request& req, httplib::Response& res);

namespace {

void HandleQuery(Context& ctx, httplib::Response& res) {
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

}  // namespace

void AddRoutes(httplib::Server& server, Context& ctx) {
  server.Post("/webapi/auth.cgi", [&ctx](const httplib::Request& req, httplib::Response& res) {
    HandleAuth(ctx, req, res);
  });
  server.Get("/webapi/auth.cgi", [&ctx](const httplib::Request& req, httplib::Response& res) {
    HandleAuth(ctx, req, res);
  });
  auto entry = [&ctx](const httplib::Request& req, httplib::Response& res) {
    HandleEntry(ctx, req, res);
  };
  server.Get("/webapi/entry.cgi", entry);
  server.Post("/webapi/entry.cgi", entry);
  server.Get("/webapi/query.cgi",
             [&ctx](const httplib::Request&, httplib::Response& res) { HandleQuery(ctx, res); });
  // Errors found before a handler ran (413 too large, 400 unreadable, 404 no such path)
  // get the envelope too; an answer a handler wrote is left as it is.
  httplib::Server::HandlerWithResponse onError = [](const httplib::Request&,
                                                    httplib::Response& res) {
    if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    int code = res.status == 413 ? TANE::kHostErrTooLarge : TANE::kHostErrBadRequest;
    int status = res.status;
    SendHostError(res, status, code);
    return httplib::Server::HandlerResponse::Handled;
  };
  server.set_error_handler(onError);
  server.set_exception_handler(
      [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        SendHostError(res, 500, TANE::kHostErrInternal);
      });
}

}  // namespace host
}  // namespace tane
