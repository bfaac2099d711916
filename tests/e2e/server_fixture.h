// A real tane-webapi with its worker and the fixture module, on 127.0.0.1 and a free port,
// in a fresh root with an administrator "admin" and a plain user "bob". Stops with the
// fixture. Its log (standard error) is kept in a file of the root.
#pragma once

#include <httplib.h>
#include <json/json.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/root_fixture.h"

namespace tane_e2e {

class ServerFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Further server options of a fixture.
  virtual std::vector<std::string> ExtraArgs() const { return {}; }
  // Runs when the root is made, before the server starts.
  virtual void BeforeStart() {}

  // Logs in; the session cookie ("id=...") or "" when refused (status in *status). The
  // session's token is kept for Session and Call.
  std::string Login(const std::string& account, const std::string& password, int* status = nullptr);
  // The headers of a call in the session of cookie: the cookie and the session's token.
  httplib::Headers Session(const std::string& cookie) const;
  // The same as header lines of a raw request, each ending in CRLF.
  std::string SessionLines(const std::string& cookie) const;
  // POST entry.cgi with form fields (cookie may be empty).
  httplib::Result Call(const std::string& cookie, const httplib::Params& form);
  // The envelope of a JSON answer (null when the body is not JSON).
  static Json::Value Body(const httplib::Result& res);
  std::string ReadLog() const;
  // Runs sql on the server's store as another process would (waiting up to 5 s for its lock):
  // SQLITE_OK, or SQLite's code of the open or the statement that failed.
  int ExecStore(const char* sql) const;
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  std::unique_ptr<tane_test::TestRoot> root_;
  std::unique_ptr<httplib::Client> client_;
  std::string adminPassword_, bobPassword_;
  std::string logPath_;
  std::map<std::string, std::string> tokens_;  // session cookie -> token
  int port_ = 0;
  int pid_ = -1;
  static constexpr int kWorkerTimeoutSec = 2;
  static constexpr int kMaxRequestBytes = 65536;
};

// The server with "admin" logged in (cookie_ is the session), calling the fixture module.
class AdminServerFixture : public ServerFixture {
 protected:
  void SetUp() override;
  // POSTs api TANE.Test.Fixture, the version and method, with the extra fields.
  httplib::Result Fixture(const char* method, httplib::Params extra = {},
                          const char* version = "1");

  std::string cookie_;
};

}  // namespace tane_e2e
