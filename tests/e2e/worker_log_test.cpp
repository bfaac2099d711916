// A name a client sent, logged by the module in its worker, cannot forge a line of the
// server's log either.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "e2e/module_server.h"
#include "support/root_fixture.h"

namespace {

TEST(WorkerLog, ClientNamesInModuleLinesAreEscaped) {
  tane_test::TestRoot root;
  tane_e2e::ModuleServer server;
  std::string error;
  ASSERT_TRUE(server.Start(root.path(), &error)) << error;
  Json::Value params(Json::objectValue);
  params["name"] = "nothere\nFORGED tane-webapi: login: account admin";
  Json::Value answer = server.Call("TANE.Core.Share", 1, "get", params);
  EXPECT_FALSE(answer["success"].asBool()) << answer;
  const std::string log = server.ReadLog();
  EXPECT_NE(log.find("nothere\\x0aFORGED"), std::string::npos) << log;
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) EXPECT_NE(line.compare(0, 6, "FORGED"), 0) << line;
}

}  // namespace
