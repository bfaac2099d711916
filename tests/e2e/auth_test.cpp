// Login, sessions and who may call, through the real server.
#include "server_fixture.h"

#include <sqlite3.h>

#include <chrono>
#include <thread>

namespace tane_e2e {
namespace {

using Auth = ServerFixture;

const httplib::Params kEcho{{"api", "TANE.Test.Fixture"}, {"version", "1"}, {"method", "echo"}};

TEST_F(Auth, LoginCallLogout) {
  std::string cookie = Login("admin", adminPassword_);
  ASSERT_FALSE(cookie.empty());
  auto res = Call(cookie, kEcho);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  Json::Value body = Body(res);
  EXPECT_TRUE(body["success"].asBool()) << res->body;
  EXPECT_EQ(body["data"]["user"].asString(), "admin");

  // The account name matches without regard to case; the session carries its own name.
  std::string upper = Login("ADMIN", adminPassword_);
  ASSERT_FALSE(upper.empty());
  auto asUpper = Call(upper, kEcho);
  ASSERT_TRUE(asUpper);
  EXPECT_EQ(Body(asUpper)["data"]["user"].asString(), "admin") << asUpper->body;

  auto out = client_->Post("/webapi/auth.cgi", Session(cookie),
                           httplib::Params{{"method", "logout"}});
  ASSERT_TRUE(out);
  EXPECT_TRUE(Body(out)["success"].asBool());
  res = Call(cookie, kEcho);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 401);
  EXPECT_EQ(Body(res)["error"]["code"].asInt(), 106);
}

TEST_F(Auth, RefusedCallers) {
  int status = 0;
  EXPECT_EQ(Login("admin", "not-the-password", &status), "");
  EXPECT_EQ(status, 401);
  EXPECT_EQ(Login("nobody", adminPassword_, &status), "");
  EXPECT_EQ(status, 401);
  EXPECT_EQ(Login("bob", bobPassword_, &status), "");  // right password, not an administrator
  EXPECT_EQ(status, 403);
  EXPECT_EQ(Login("", "", &status), "");
  EXPECT_EQ(status, 400);

  static const struct {
    const char* cookie;
    int status;
    int code;
  } kCases[] = {
      {"", 401, 106},
      {"id=0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", 401, 106},
      {"other=1", 401, 106},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.cookie);
    auto res = Call(c.cookie, kEcho);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    Json::Value body = Body(res);
    EXPECT_FALSE(body["success"].asBool());
    EXPECT_EQ(body["error"]["code"].asInt(), c.code);
  }
}

TEST_F(Auth, LoginWithJsonBodyAndNotByGet) {
  auto res = client_->Post("/webapi/auth.cgi",
                           "{\"account\":\"admin\",\"passwd\":\"" + adminPassword_ + "\"}",
                           "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  std::string cookie = res->get_header_value("Set-Cookie");
  cookie = cookie.substr(0, cookie.find(';'));
  auto call = Call(cookie, kEcho);
  ASSERT_TRUE(call);
  EXPECT_TRUE(Body(call)["success"].asBool());

  // A password in a URL would land in logs and histories: GET login is refused.
  auto get = client_->Get(("/webapi/auth.cgi?account=admin&passwd=" + adminPassword_).c_str());
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status, 400);
  EXPECT_TRUE(get->get_header_value("Set-Cookie").empty());
}

TEST_F(Auth, NoPasswordInTheLog) {
  Login("admin", adminPassword_);
  Login("admin", "Wrong-" + adminPassword_);
  Login("bob", bobPassword_);
  std::string cookie = Login("admin", adminPassword_);
  Call(cookie, httplib::Params{{"api", "TANE.Test.Fixture"},
                               {"version", "1"},
                               {"method", "echo"},
                               {"passphrase", "Secret-" + bobPassword_}});
  std::string log = ReadLog();
  EXPECT_NE(log.find("login: account admin"), std::string::npos) << log;
  EXPECT_EQ(log.find(adminPassword_), std::string::npos) << log;
  EXPECT_EQ(log.find(bobPassword_), std::string::npos) << log;
}

// The administrator check is made on every call, not only at login.
TEST_F(Auth, SessionOfAnAccountThatLeftTheAdministratorsIsRefused) {
  std::string cookie = Login("admin", adminPassword_);
  ASSERT_FALSE(cookie.empty());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(root_->Path("/var/lib/tane/tane.db").c_str(), &db), SQLITE_OK);
  sqlite3_busy_timeout(db, 5000);
  int rc = sqlite3_exec(db, "DELETE FROM group_members", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK);
  auto res = Call(cookie, kEcho);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 403);
  EXPECT_EQ(Body(res)["error"]["code"].asInt(), 105) << res->body;
}

// Sessions end after --session-idle seconds without use; each use starts the time again.
class ShortSessions : public ServerFixture {
 protected:
  std::vector<std::string> ExtraArgs() const override { return {"--session-idle", "2"}; }
};

TEST_F(ShortSessions, SessionEndsAfterTheIdleTimeAndUseKeepsItAlive) {
  std::string cookie = Login("admin", adminPassword_);
  ASSERT_FALSE(cookie.empty());
  // Three calls 1.2 s apart: each within the idle time of the one before, the last one
  // past it counted from the login.
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    auto res = Call(cookie, kEcho);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << res->body;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  auto res = Call(cookie, kEcho);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 401);
  EXPECT_EQ(Body(res)["error"]["code"].asInt(), 106) << res->body;
  // A new login works as before.
  EXPECT_FALSE(Login("admin", adminPassword_).empty());
}

}  // namespace
}  // namespace tane_e2e
