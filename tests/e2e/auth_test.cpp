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

  auto out =
      client_->Post("/webapi/auth.cgi", Session(cookie), httplib::Params{{"method", "logout"}});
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
  // A right password of an account that is not an administrator is answered as a wrong
  // one: the answer does not tell that the password is right.
  auto wrong = client_->Post("/webapi/auth.cgi",
                             httplib::Params{{"account", "bob"}, {"passwd", "not-the-password"}});
  auto right = client_->Post("/webapi/auth.cgi",
                             httplib::Params{{"account", "bob"}, {"passwd", bobPassword_}});
  ASSERT_TRUE(wrong && right);
  EXPECT_EQ(right->status, 401);
  EXPECT_EQ(right->status, wrong->status);
  EXPECT_EQ(right->body, wrong->body);
  EXPECT_TRUE(right->get_header_value("Set-Cookie").empty());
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
  tokens_[cookie] = Body(res)["data"]["token"].asString();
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
  ASSERT_EQ(ExecStore("DELETE FROM group_members"), SQLITE_OK);
  // The session ends: neither a call nor the listing is answered.
  auto res = Call(cookie, kEcho);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 401);
  EXPECT_EQ(Body(res)["error"]["code"].asInt(), 106) << res->body;
  auto listing = client_->Get("/webapi/query.cgi", Session(cookie));
  ASSERT_TRUE(listing);
  EXPECT_EQ(listing->status, 401);
  EXPECT_NE(ReadLog().find("session of account admin ended: it is no longer an administrator"),
            std::string::npos);
}

// The cookie alone is no session: a page of another port that replays it lacks the token
// the login gave; and a cookie of the same name that such a page sets does not hide the
// real one.
TEST_F(Auth, SessionsNeedTheTokenTheirLoginGave) {
  const std::string cookie = Login("admin", adminPassword_);
  const std::string other = Login("admin", adminPassword_);
  ASSERT_FALSE(cookie.empty() || other.empty());
  const std::string token = Session(cookie).find("X-Session-Token")->second;
  const std::string otherToken = Session(other).find("X-Session-Token")->second;
  const std::string junk = "id=0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  static const httplib::Params kForm{
      {"api", "TANE.Test.Fixture"}, {"version", "1"}, {"method", "echo"}};
  static const struct {
    const char* name;
    bool withCookie, withToken, otherToken, junkFirst;
    int status;
  } kCases[] = {
      {"cookie and token", true, true, false, false, 200},
      {"cookie alone", true, false, false, false, 401},
      {"token alone", false, true, false, false, 401},
      {"another session's token", true, false, true, false, 401},
      {"a narrower cookie of the same name first", true, true, false, true, 200},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    httplib::Headers headers;
    std::string cookies = c.junkFirst ? junk + "; " + cookie : cookie;
    if (c.withCookie) headers.emplace("Cookie", cookies);
    if (c.withToken) headers.emplace("X-Session-Token", token);
    if (c.otherToken) headers.emplace("X-Session-Token", otherToken);
    auto res = client_->Post("/webapi/entry.cgi", headers, kForm);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << res->body;
  }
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
