// auth.cgi: login and logout. A session is given only to a member of "administrators"
// whose password checks; the password is never logged or kept.
#include <sodium.h>

#include <sstream>

#include "log.h"
#include "routes.h"
#include "routes_common.h"
#include "tane/user.h"
#include "tane_webapi/host_errors.h"

namespace tane {
namespace host {
namespace {

constexpr char kCookie[] = "id";

// Reads account, passwd and method from a JSON body or from the form.
void ReadLogin(const httplib::Request& req, std::string* method, std::string* account,
               std::string* passwd) {
  if (req.get_header_value("Content-Type").find("application/json") == 0) {
    Json::Value body;
    Json::CharReaderBuilder rb;
    std::istringstream in(req.body);
    std::string err;
    if (Json::parseFromStream(rb, in, &body, &err) && body.isObject()) {
      if (body["method"].isString()) *method = body["method"].asString();
      if (body["account"].isString()) *account = body["account"].asString();
      if (body["passwd"].isString()) *passwd = body["passwd"].asString();
    }
  }
  FindParam(req, "method", method);
  FindParam(req, "account", account);
  FindParam(req, "passwd", passwd);
}

void Login(Context& ctx, const std::string& account, std::string* passwd, httplib::Response& res) {
  if (account.empty()) {
    SendHostError(res, 400, TANE::kHostErrBadRequest);
    return;
  }
  int checked, admin = 0;
  // Names are matched without regard to case and Unicode form; the session carries the
  // account's own name, as the module then sees it.
  TANEUSERREC user;
  {
    std::lock_guard<std::mutex> lock(ctx.platformMu);
    checked = TANEUserCheckPassword(account.c_str(), passwd->c_str());
    if (checked == 1 && TANEUserRecGet(account.c_str(), &user) < 0) checked = -1;
    if (checked == 1) admin = TANEGroupHasMember("administrators", account.c_str());
  }
  sodium_memzero(&(*passwd)[0], passwd->size());
  if (checked != 1) {
    Log("login refused: account %s, wrong account or password", account.c_str());
    SendHostError(res, 401, TANE::kHostErrWrongPassword);
    return;
  }
  if (admin != 1) {
    Log("login refused: account %s is not an administrator", account.c_str());
    SendHostError(res, 403, TANE::kHostErrNotPermitted);
    return;
  }
  std::string sid = ctx.sessions.Create(user.name);
  res.set_header("Set-Cookie",
                 std::string(kCookie) + "=" + sid + "; Path=/webapi; HttpOnly; SameSite=Strict");
  Json::Value env(Json::objectValue);
  env["success"] = true;
  env["data"]["account"] = user.name;
  Log("login: account %s", user.name.c_str());
  SendJson(res, 200, env);
}

}  // namespace

std::string SessionAccount(Context& ctx, const httplib::Request& req) {
  return ctx.sessions.Account(CookieValue(req.get_header_value("Cookie"), kCookie));
}

void HandleAuth(Context& ctx, const httplib::Request& req, httplib::Response& res) {
  std::string method = "login", account, passwd;
  ReadLogin(req, &method, &account, &passwd);
  if (method == "login") {
    if (req.method != "POST") {  // a password in a URL ends up in logs and histories
      sodium_memzero(&passwd[0], passwd.size());
      SendHostError(res, 400, TANE::kHostErrBadRequest);
      return;
    }
    Login(ctx, account, &passwd, res);
    return;
  }
  if (method == "logout") {
    std::string sid = CookieValue(req.get_header_value("Cookie"), kCookie);
    std::string who = ctx.sessions.Account(sid);
    ctx.sessions.Remove(sid);
    res.set_header("Set-Cookie", std::string(kCookie) + "=; Path=/webapi; HttpOnly; Max-Age=0");
    if (!who.empty()) Log("logout: account %s", who.c_str());
    Json::Value env(Json::objectValue);
    env["success"] = true;
    SendJson(res, 200, env);
    return;
  }
  SendHostError(res, 400, TANE::kHostErrBadRequest);
}

}  // namespace host
}  // namespace tane
