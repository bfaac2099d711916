// The admin page through the real server (its files with their headers, nothing else at
// "/"), and the refusal of API requests a browser sends from another site's page, while
// clients that name no origin (tanectl, curl) and the page's own origin are served.
#include <gtest/gtest.h>

#include "e2e/server_fixture.h"

namespace tane_e2e {
namespace {

using Page = ServerFixture;

TEST_F(Page, ServesItsFilesWithTheirHeaders) {
  auto index = client_->Get("/");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->status, 200);
  EXPECT_EQ(index->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(index->body.find("<script type=\"module\" src=\"js/app.js\">"), std::string::npos);
  EXPECT_NE(index->get_header_value("Content-Security-Policy").find("script-src 'self'"),
            std::string::npos);
  auto js = client_->Get("/js/app.js");
  ASSERT_TRUE(js);
  EXPECT_EQ(js->status, 200);
  EXPECT_EQ(js->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
  auto again = client_->Get("/js/app.js", {{"If-None-Match", js->get_header_value("ETag")}});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 304);
  EXPECT_TRUE(again->body.empty());
  auto missing = client_->Get("/js/none.js");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  auto post = client_->Post("/", "x=1", "application/x-www-form-urlencoded");
  ASSERT_TRUE(post);
  EXPECT_NE(post->status, 200);
}

TEST_F(Page, RefusesCrossSiteRequestsAndServesTheOwnOrigin) {
  const httplib::Params login{{"account", "admin"}, {"passwd", adminPassword_}};
  struct Case {
    httplib::Headers headers;
    bool refused;
  } cases[] = {
      {{{"Origin", "http://evil.example"}}, true},
      {{{"Origin", "null"}}, true},
      {{{"Sec-Fetch-Site", "cross-site"}}, true},
      {{{"Origin", url()}, {"Sec-Fetch-Site", "same-origin"}}, false},
      {{}, false},  // tanectl, curl
  };
  for (const Case& c : cases) {
    auto res = client_->Post("/webapi/auth.cgi", c.headers, login);
    ASSERT_TRUE(res);
    if (c.refused) {
      EXPECT_EQ(res->status, 403);
      EXPECT_EQ(Body(res)["error"]["code"].asInt(), 111) << res->body;
      EXPECT_TRUE(res->get_header_value("Set-Cookie").empty());
    } else {
      EXPECT_EQ(res->status, 200) << res->body;
    }
  }
  // A call with a valid session cookie, posted from another site, is refused too.
  const std::string cookie = Login("admin", adminPassword_);
  ASSERT_FALSE(cookie.empty());
  httplib::Headers evil{{"Cookie", cookie}, {"Origin", "http://127.0.0.1:1"}};
  auto call = client_->Post(
      "/webapi/entry.cgi", evil,
      httplib::Params{{"api", "TANE.Test.Fixture"}, {"version", "1"}, {"method", "echo"}});
  ASSERT_TRUE(call);
  EXPECT_EQ(call->status, 403);
  EXPECT_EQ(Body(call)["error"]["code"].asInt(), 111);
  EXPECT_NE(ReadLog().find("refused: cross-site POST /webapi/entry.cgi from http://127.0.0.1:1"),
            std::string::npos)
      << ReadLog();
}

}  // namespace
}  // namespace tane_e2e
