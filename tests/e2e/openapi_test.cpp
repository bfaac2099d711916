// GET /webapi/openapi.json: the description of the server's loaded modules, for a logged-in
// administrator only; every method the server lists is in it, and a method that crashes or
// hangs when described is listed as not described rather than failing the document.
#include <set>
#include <string>

#include "e2e/server_fixture.h"

namespace tane_e2e {
namespace {

using OpenApi = AdminServerFixture;

TEST_F(OpenApi, DescribesEveryLoadedMethodForAnAdministrator) {
  auto anonymous = client_->Get("/webapi/openapi.json");
  ASSERT_TRUE(anonymous);
  EXPECT_EQ(anonymous->status, 401);
  EXPECT_EQ(Body(anonymous)["error"]["code"].asInt(), 106) << anonymous->body;

  const httplib::Headers session = Session(cookie_);
  auto res = client_->Get("/webapi/openapi.json", session);
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  Json::Value doc = Body(res);
  EXPECT_EQ(doc["openapi"].asString(), "3.0.3");

  auto query = client_->Get("/webapi/query.cgi", session);
  ASSERT_TRUE(query);
  std::set<std::string> listed, described;
  const Json::Value apis = Body(query)["data"];
  for (const std::string& api : apis.getMemberNames()) {
    for (const std::string& version : apis[api]["methods"].getMemberNames()) {
      for (const Json::Value& method : apis[api]["methods"][version]) {
        listed.insert("/webapi/entry.cgi?api=" + api + "&version=" + version +
                      "&method=" + method.asString());
      }
    }
  }
  for (const std::string& path : doc["paths"].getMemberNames()) {
    if (path.rfind("/webapi/entry.cgi", 0) == 0) described.insert(path);
  }
  EXPECT_EQ(described, listed);
  for (const char* method : {"crash", "hang"}) {
    const std::string path =
        std::string("/webapi/entry.cgi?api=TANE.Test.Fixture&version=1&method=") + method;
    EXPECT_NE(doc["paths"][path]["post"]["description"].asString().find("could not be described"),
              std::string::npos)
        << method;
  }
  // Made once: the next answer is the same text.
  auto again = client_->Get("/webapi/openapi.json", session);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->body, res->body);
}

}  // namespace
}  // namespace tane_e2e
