/*
 * Runs one real server process per test and gives the test HTTP access to it. SetUp builds the
 * root, adds the accounts, spawns the server and learns its port from the log; TearDown undoes
 * this. Login stores each session's token under its cookie, and Session, SessionLines and Call
 * look it up there, so a cookie obtained in another way carries no token unless the test adds it
 * to tokens_. ReadLog and ExecStore bypass HTTP and go to the log file and the SQLite store.
 */
#include "server_fixture.h"

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "server_process.h"
#include "tane/base/json.h"
#include "tane/account/user.h"

namespace tane_e2e {
namespace {

// A failed ASSERT returns from this helper only: the rest of SetUp still runs, with the test
// already marked as failed.
void AddUser(const std::string& name, const std::string& password, bool admin) {
  TANEUSERREC user;
  user.name = name;
  ASSERT_EQ(TANEUserAdd(user, password.c_str()), 0) << name;
  if (admin) {
    ASSERT_EQ(TANEGroupAddMember("administrators", name.c_str()), 0);
  }
}

}  // namespace

void ServerFixture::SetUp() {
  root_.reset(new tane_test::TestRoot);
  adminPassword_ = RandomPassword();
  bobPassword_ = RandomPassword();
  AddUser("admin", adminPassword_, true);
  AddUser("bob", bobPassword_, false);
  logPath_ = root_->path() + "/server.log";
  // Comes before ExtraArgs is read, so files made in this hook can be named in the server's
  // options.
  BeforeStart();

  std::string port = "0", timeout = std::to_string(kWorkerTimeoutSec),
              max = std::to_string(kMaxRequestBytes);
  std::vector<std::string> args = {TANE_SERVER_PATH,
                                   "--root",
                                   root_->path(),
                                   "--port",
                                   port,
                                   "--module",
                                   TANE_FIXTURE_MODULE_PATH,
                                   "--worker",
                                   TANE_WORKER_PATH,
                                   "--worker-timeout",
                                   timeout,
                                   "--max-request-bytes",
                                   max};
  for (const std::string& extra : ExtraArgs()) args.push_back(extra);
  // A failed exec still gives a valid pid here; the child then exits with 127, which the waitpid
  // below notices.
  pid_ = SpawnLogged(args, logPath_);
  ASSERT_GT(pid_, 0) << "cannot open " << logPath_ << " or start the server";
  // The server logs the port it bound.
  static const std::regex kListening("listening on https?://[0-9.]+:([0-9]+)");
  // Up to 1000 rounds of 20 ms, about 20 s. The pattern takes dotted numeric addresses only.
  for (int i = 0; i < 1000 && port_ == 0; ++i) {
    std::smatch m;
    std::string text = ReadLog();
    if (std::regex_search(text, m, kListening)) {
      port_ = std::stoi(m[1]);
      break;
    }
    // With WNOHANG the pid comes back only once the child has ended, and it is then reaped; pid_
    // is reset so that TearDown does not signal a number that may be reused.
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      FAIL() << "server ended: " << text;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_GT(port_, 0) << ReadLog();
  client_.reset(new httplib::Client("127.0.0.1", port_));
  client_->set_read_timeout(60, 0);
}

void ServerFixture::TearDown() {
  client_.reset();
  // googletest calls TearDown even when SetUp failed, so there may be no process to stop.
  if (pid_ > 0) {
    if (!StopProcess(pid_)) ADD_FAILURE() << "server did not stop on SIGTERM";
    pid_ = -1;
  }
  root_.reset();
}

std::string ServerFixture::Login(const std::string& account, const std::string& password,
                                 int* status) {
  auto res = client_->Post(
      "/webapi/auth.cgi",
      httplib::Params{{"method", "login"}, {"account", account}, {"passwd", password}});
  if (status) *status = res ? res->status : -1;
  if (!res || res->status != 200) return "";
  std::string cookie = res->get_header_value("Set-Cookie");
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos) << cookie;
  // "id=abc; Path=/; HttpOnly" becomes "id=abc", the form sent back in a Cookie header and used as
  // the key of tokens_.
  cookie = cookie.substr(0, cookie.find(';'));
  tokens_[cookie] = Body(res)["data"]["token"].asString();
  EXPECT_FALSE(tokens_[cookie].empty()) << res->body;
  return cookie;
}

httplib::Headers ServerFixture::Session(const std::string& cookie) const {
  httplib::Headers headers;
  if (cookie.empty()) return headers;
  headers.emplace("Cookie", cookie);
  auto t = tokens_.find(cookie);
  if (t != tokens_.end()) headers.emplace("X-Session-Token", t->second);
  return headers;
}

std::string ServerFixture::SessionLines(const std::string& cookie) const {
  std::string lines;
  for (const auto& h : Session(cookie)) lines += h.first + ": " + h.second + "\r\n";
  return lines;
}

httplib::Result ServerFixture::Call(const std::string& cookie, const httplib::Params& form) {
  return client_->Post("/webapi/entry.cgi", Session(cookie), form);
}

Json::Value ServerFixture::Body(const httplib::Result& res) {
  Json::Value v;
  if (res) tane::ParseJson(res->body, &v);
  return v;
}

void AdminServerFixture::SetUp() {
  ServerFixture::SetUp();
  // The base SetUp returns early on a failed ASSERT, possibly with client_ still null, which Login
  // would use.
  if (HasFatalFailure()) return;
  cookie_ = Login("admin", adminPassword_);
  ASSERT_FALSE(cookie_.empty());
}

httplib::Result AdminServerFixture::Fixture(const char* method, httplib::Params extra,
                                            const char* version) {
  // Params is a multimap: a field of the same name already in extra is sent as well, not replaced.
  extra.emplace("api", "TANE.Test.Fixture");
  extra.emplace("version", version);
  extra.emplace("method", method);
  return Call(cookie_, extra);
}

std::string ServerFixture::ReadLog() const {
  std::ifstream in(logPath_);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

int ServerFixture::ExecStore(const char* sql) const {
  sqlite3* db = nullptr;
  int rc = sqlite3_open(root_->Path("/var/lib/tane/tane.db").c_str(), &db);
  if (rc == SQLITE_OK) {
    sqlite3_busy_timeout(db, 5000);
    rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  }
  sqlite3_close(db);
  return rc;
}

}  // namespace tane_e2e
