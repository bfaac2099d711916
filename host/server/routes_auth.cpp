// auth.cgi: login and logout. A session is given only to a member of "administrators"
// whose password checks; the password is never logged or kept.
#include <sodium.h>

#include "log.h"
#include "routes.h"
#include "form_decode.h"
#include "routes_common.h"
#include "tane/base/json.h"
#include "tane/base/list.h"
#include "tane/account/user.h"
#include "tane_webapi/host_errors.h"

namespace tane {
namespace host {
namespace {

// The session cookie. Over TLS it is "__Host-id", Secure with Path=/ (a name that a plain
// page, or one of another host, cannot set); over plain HTTP a browser refuses that prefix,
// and it is "id". Each server takes only its own name.
struct CookieForm {
  const char* name;
  const char* attributes;  // those of a session; a removal's end in "; Max-Age=0"
};
constexpr CookieForm kPlainCookie = {"id", "; Path=/webapi; HttpOnly; SameSite=Strict"};
constexpr CookieForm kTlsCookie = {"__Host-id", "; Path=/; Secure; HttpOnly; SameSite=Strict"};

const CookieForm& SessionCookie(const Context& ctx) { return ctx.tls ? kTlsCookie : kPlainCookie; }
// The header that carries the session's token on every call (see sessions.h).
constexpr char kTokenHeader[] = "X-Session-Token";

// Reads account, passwd and method from a JSON body or from the form. Credentials are
// taken from the body only; *inQuery tells whether the URL carried any.
void ReadLogin(const httplib::Request& req, std::string* method, std::string* account,
               std::string* passwd, bool* inQuery) {
  if (req.get_header_value("Content-Type").find("application/json") == 0) {
    Json::Value body;
    if (ParseJson(req.body, &body) && body.isObject()) {
      if (body["method"].isString()) *method = body["method"].asString();
      if (body["account"].isString()) *account = body["account"].asString();
      if (body["passwd"].isString()) *passwd = body["passwd"].asString();
    }
  }
  *inQuery = false;
  size_t q = req.target.find('?');
  if (q != std::string::npos) {
    static const char* const kCredentials[] = {"account", "passwd", nullptr};
    *inQuery = !DecodeForm(std::string_view(req.target).substr(q + 1), kCredentials).empty();
  }
  FindParam(req, "method", method);
  FindParam(req, "account", account);
  FindParam(req, "passwd", passwd);
}

// What the login needs from the store, read under its lock (quickly: no hashing there).
struct Account {
  int found = 0;  // 1: the account exists and has a password
  std::string hash;
  TANEUSERREC rec;
  int admin = 0;
};

Account ReadAccount(Context& ctx, const std::string& name) {
  Account a;
  std::lock_guard<std::mutex> lock(ctx.platformMu);
  a.found = TANEUserPasswordHash(name.c_str(), &a.hash);
  if (a.found == 1 && TANEUserRecGet(name.c_str(), &a.rec) < 0) a.found = -1;
  if (a.found == 1) a.admin = TANEGroupHasMember("administrators", name.c_str());
  return a;
}

void Login(Context& ctx, const std::string& account, std::string* passwd,
           const std::string& address, httplib::Response& res) {
  if (account.empty()) {
    SendHostError(res, 400, TANE::kHostErrBadRequest);
    return;
  }
  // Backoff is kept per account (and address) as the store matches names (caseless, one
  // Unicode form).
  const std::string key = tane::CaseFold(tane::Normalize(account));
  int wait = ctx.logins.WaitSeconds(key, address);
  if (wait > 0) {
    Log("login refused: account %s from %s, too many failed logins (wait %d s)",
        LogText(account).c_str(), LogText(address).c_str(), wait);
    SendLoginWait(res, wait);
    return;
  }
  // Names are matched without regard to case and Unicode form; the session carries the
  // account's own name, as the module then sees it. An unknown account is checked against
  // a hash as well, so that it takes as long as a known one.
  Account a = ReadAccount(ctx, account);
  int checked = ctx.hasher->Verify(a.found == 1 ? a.hash : ctx.hasher->dummy(), *passwd,
                                   AddressKey(address), ctx.logins.KnownGood(address));
  sodium_memzero(&(*passwd)[0], passwd->size());
  if (checked < 0) {
    ctx.logins.FailedAddress(address);
    Log("login refused: account %s from %s, too many logins at once", LogText(account).c_str(),
        LogText(address).c_str());
    SendLoginWait(res, 1);
    return;
  }
  if (checked != 1 || a.found != 1) {
    ctx.logins.Failed(key, address);
    Log("login refused: account %s from %s, wrong account or password", LogText(account).c_str(),
        LogText(address).c_str());
    SendHostError(res, 401, TANE::kHostErrWrongPassword);
    return;
  }
  if (a.admin != 1) {
    // Answered as a wrong password: the answer does not tell that the password is right.
    ctx.logins.Failed(key, address);
    Log("login refused: account %s is not an administrator", LogText(account).c_str());
    SendHostError(res, 401, TANE::kHostErrWrongPassword);
    return;
  }
  ctx.logins.Succeeded(key, address);
  std::string token;
  std::string sid = ctx.sessions.Create(a.rec.name, PasswordFingerprint(a.hash), &token);
  const CookieForm& cookie = SessionCookie(ctx);
  res.set_header("Set-Cookie", std::string(cookie.name) + "=" + sid + cookie.attributes);
  Json::Value env(Json::objectValue);
  env["success"] = true;
  env["data"]["account"] = a.rec.name;
  env["data"]["token"] = token;
  Log("login: account %s", LogText(a.rec.name).c_str());
  SendJson(res, 200, env);
}

}  // namespace

void SendLoginWait(httplib::Response& res, int seconds) {
  SendHostError(res, 429, TANE::kHostErrLoginBackoff);
  res.set_header("Retry-After", std::to_string(seconds));
}

namespace {

// The session id of the request's cookies whose token the request carries ("" when none):
// a cookie of the same name that another page set does not hide the real one.
std::string FindSession(Context& ctx, const httplib::Request& req, std::string* account,
                        std::string* fingerprint) {
  const std::string token = req.get_header_value(kTokenHeader);
  if (token.empty()) return "";
  for (const std::string& sid :
       CookieValues(req.get_header_value("Cookie"), SessionCookie(ctx).name)) {
    *account = ctx.sessions.Account(sid, token, fingerprint);
    if (!account->empty()) return sid;
  }
  return "";
}

}  // namespace

bool HasSession(Context& ctx, const httplib::Request& req) {
  std::string account, fingerprint;
  return !FindSession(ctx, req, &account, &fingerprint).empty();
}

std::string SessionAccount(Context& ctx, const httplib::Request& req) {
  std::string account, fingerprint;
  const std::string sid = FindSession(ctx, req, &account, &fingerprint);
  if (sid.empty()) return "";
  // The session ends when its account's password changed, the account went, or it is no
  // longer an administrator.
  std::string hash;
  int found, admin = 0;
  {
    std::lock_guard<std::mutex> lock(ctx.platformMu);
    found = TANEUserPasswordHash(account.c_str(), &hash);
    if (found == 1) admin = TANEGroupHasMember("administrators", account.c_str());
  }
  if (found < 0 || admin < 0) return "";
  if (found == 0 || PasswordFingerprint(hash) != fingerprint) {
    ctx.sessions.Remove(sid);
    Log("session of account %s ended: its password changed or the account is gone",
        LogText(account).c_str());
    return "";
  }
  if (admin != 1) {
    ctx.sessions.Remove(sid);
    Log("session of account %s ended: it is no longer an administrator", LogText(account).c_str());
    return "";
  }
  return account;
}

void HandleAuth(Context& ctx, const httplib::Request& req, httplib::Response& res) {
  std::string method = "login", account, passwd;
  bool inQuery = false;
  ReadLogin(req, &method, &account, &passwd, &inQuery);
  if (method == "login") {
    // A password in a URL ends up in logs and histories: only a POST body may carry it.
    if (req.method != "POST" || inQuery) {
      sodium_memzero(&passwd[0], passwd.size());
      SendHostError(res, 400, TANE::kHostErrBadRequest);
      return;
    }
    Login(ctx, account, &passwd, req.remote_addr, res);
    return;
  }
  if (method == "logout") {
    // Only the holder of the session's token ends it.
    std::string account, fingerprint;
    const std::string sid = FindSession(ctx, req, &account, &fingerprint);
    std::string who = LogText(account);
    if (!sid.empty()) ctx.sessions.Remove(sid);
    const CookieForm& cookie = SessionCookie(ctx);
    res.set_header("Set-Cookie",
                   std::string(cookie.name) + "=" + cookie.attributes + "; Max-Age=0");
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
