#include "call_session.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <utility>

#include "tane/json.h"

namespace tane {
namespace host {
namespace {

std::string ReadPassword() {
  if (const char* env = std::getenv("TANECTL_PASSWORD")) return env;
  std::string line;
  std::getline(std::cin, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// "id=<value>" from a Set-Cookie header value, or "".
std::string SessionCookie(const std::string& setCookie) {
  if (setCookie.compare(0, 3, "id=") != 0) return "";
  return setCookie.substr(0, setCookie.find(';'));
}

}  // namespace

CallSession::CallSession(CallConnection conn) : conn_(std::move(conn)) {
  if (conn_.account.empty()) {
    const char* env = std::getenv("TANECTL_ACCOUNT");
    conn_.account = env ? env : "admin";
  }
  client_.reset(new httplib::Client(conn_.url));
  client_->set_read_timeout(3600, 0);
}

bool CallSession::Login() {
  httplib::Params form{{"method", "login"}, {"account", conn_.account}};
  form.emplace("passwd", ReadPassword());
  auto res = client_->Post("/webapi/auth.cgi", form);
  if (!res) {
    std::fprintf(stderr, "tanectl: cannot reach %s (%s)\n", conn_.url.c_str(),
                 httplib::to_string(res.error()).c_str());
    return false;
  }
  cookie_ = SessionCookie(res->get_header_value("Set-Cookie"));
  // The session's token, sent with the cookie on every call.
  Json::Value env;
  if (tane::ParseJson(res->body, &env) && env["data"]["token"].isString()) {
    token_ = env["data"]["token"].asString();
  }
  if (res->status != 200 || cookie_.empty() || token_.empty()) {
    std::fprintf(stderr, "tanectl: login refused (HTTP %d): %s\n", res->status, res->body.c_str());
    return false;
  }
  return true;
}

bool CallSession::Call(const httplib::MultipartFormDataItems& items, int* status, std::string* type,
                       std::string* body) {
  httplib::Headers headers{{"Cookie", cookie_}, {"X-Session-Token", token_}};
  auto res = client_->Post("/webapi/entry.cgi", headers, items);
  if (!res) {
    std::fprintf(stderr, "tanectl: request failed (%s)\n", httplib::to_string(res.error()).c_str());
    return false;
  }
  *status = res->status;
  *type = res->get_header_value("Content-Type");
  *body = res->body;
  return true;
}

void CallSession::Logout() {
  if (cookie_.empty()) return;
  httplib::Headers headers{{"Cookie", cookie_}, {"X-Session-Token", token_}};
  client_->Post("/webapi/auth.cgi", headers, httplib::Params{{"method", "logout"}});
  cookie_.clear();
  token_.clear();
}

}  // namespace host
}  // namespace tane
