// A real tane-webapi serving the share module (TANE.Core.Share.so) on 127.0.0.1, in an
// existing root, with a logged-in administrator. Used by the share read-path e2e test and
// the list benchmark. Header-only: the benchmark programs include it too.
#pragma once

#include <fcntl.h>
#include <httplib.h>
#include <json/json.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "server_process.h"
#include "tane/base/json.h"
#include "tane/account/user.h"

namespace tane_e2e {

class ModuleServer {
 public:
  ModuleServer() = default;
  ~ModuleServer() { Stop(); }
  ModuleServer(const ModuleServer&) = delete;
  ModuleServer& operator=(const ModuleServer&) = delete;

  // Adds an administrator, starts the server on a free port and logs in. false on failure
  // (*error says why).
  // A server started again in the same root names another account.
  bool Start(const std::string& root, std::string* error,
             const std::string& account = "shareadmin") {
    // A fresh random password for this run's administrator.
    password_ = RandomPassword();
    const std::string& password = password_;
    TANEUSERREC user;
    user.name = account;
    if (TANEUserAdd(user, password.c_str()) < 0 ||
        TANEGroupAddMember("administrators", account.c_str()) < 0) {
      *error = "cannot add the administrator";
      return false;
    }
    logPath_ = root + "/module-server.log";
    std::vector<std::string> args = {TANE_SERVER_PATH, "--root",   root,
                                     "--port",         "0",        "--module",
                                     TANE_MODULE_PATH, "--worker", TANE_WORKER_PATH};
    pid_ = SpawnLogged(args, logPath_);
    if (pid_ < 0) {
      *error = "cannot open the server log or start the server";
      return false;
    }
    static const std::regex kListening("listening on http://127\\.0\\.0\\.1:([0-9]+)");
    int port = 0;
    for (int i = 0; i < 1000 && port == 0; ++i) {
      std::smatch m;
      std::string text = ReadLog();
      if (std::regex_search(text, m, kListening)) port = std::stoi(m[1]);
      if (port == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (port == 0) {
      *error = "the server did not start: " + ReadLog();
      return false;
    }
    port_ = port;
    client_.reset(new httplib::Client("127.0.0.1", port));
    client_->set_read_timeout(120, 0);
    auto res = client_->Post(
        "/webapi/auth.cgi",
        httplib::Params{{"method", "login"}, {"account", account}, {"passwd", password}});
    if (!res || res->status != 200) {
      *error = "login refused";
      return false;
    }
    std::string cookie = res->get_header_value("Set-Cookie");
    cookie_ = cookie.substr(0, cookie.find(';'));
    Json::Value env;
    tane::ParseJson(res->body, &env);
    token_ = env["data"]["token"].asString();
    return true;
  }

  // Kills the server at once (SIGKILL), as a crash would; its running workers go on. The
  // client stays (a call in flight on another thread ends with an error).
  void Kill() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

  void Stop() {
    client_.reset();
    if (pid_ > 0) {
      StopProcess(pid_);
      pid_ = -1;
    }
  }

  // Calls api/method with params (each value sent as its JSON text); the answer's body
  // text, or "" when the request failed.
  std::string CallText(const std::string& api, int version, const std::string& method,
                       const Json::Value& params) {
    httplib::Params form{{"api", api}, {"version", std::to_string(version)}, {"method", method}};
    for (const auto& name : params.getMemberNames()) {
      form.emplace(name, tane::CompactJson(params[name]));
    }
    auto res =
        client_->Post("/webapi/entry.cgi",
                      httplib::Headers{{"Cookie", cookie_}, {"X-Session-Token", token_}}, form);
    return res ? res->body : std::string();
  }

  Json::Value Call(const std::string& api, int version, const std::string& method,
                   const Json::Value& params) {
    std::string text = CallText(api, version, method, params);
    Json::Value v;
    tane::ParseJson(text, &v);
    return v;
  }

  // One entry request on a connection of its own (calls made at once from several threads),
  // as a form or as multipart items (uploads).
  httplib::Result PostForm(const httplib::Params& form) const {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(120, 0);
    return c.Post("/webapi/entry.cgi",
                  httplib::Headers{{"Cookie", cookie_}, {"X-Session-Token", token_}}, form);
  }
  httplib::Result PostMultipart(const httplib::MultipartFormDataItems& items) const {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(120, 0);
    return c.Post("/webapi/entry.cgi",
                  httplib::Headers{{"Cookie", cookie_}, {"X-Session-Token", token_}}, items);
  }

  int port() const { return port_; }
  // The administrator "shareadmin"'s password (for tanectl logins).
  const std::string& password() const { return password_; }
  const std::string& cookie() const { return cookie_; }
  const std::string& token() const { return token_; }

  std::string ReadLog() const {
    std::ifstream in(logPath_);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  std::unique_ptr<httplib::Client> client_;
  std::string cookie_, token_;  // the session's cookie and the token its calls carry
  std::string logPath_;
  int pid_ = -1;
  int port_ = 0;
  std::string password_;
};

}  // namespace tane_e2e
