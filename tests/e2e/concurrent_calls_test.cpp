// Clients at once: each is refused a login as bob, logs in as admin, calls and logs out on
// a connection of its own while the others do the same; every answer is its own call's.
// Under ThreadSanitizer (scripts/test tsan) the server's threads, sessions and platform
// calls are checked too. The clients are processes: the system's HTTP library is not built
// with the sanitizer, so clients on threads of one process would be reported themselves.
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "server_fixture.h"

namespace tane_e2e {
namespace {

using ConcurrentCalls = ServerFixture;

// What one client found: 0 when all went as it should, else the first step that did not.
enum ClientStep : int {
  kAllWell = 0,
  kBobNotRefused = 1,
  kAdminRefused = 2,
  kCallMissed = 3,
  kLogoutFailed = 4,
  kSessionOutlived = 5,
};

TEST_F(ConcurrentCalls, ClientsAtOnceEachKeepTheirSession) {
  constexpr int kClients = 4, kCalls = 5;
  auto client = [this](int c) -> ClientStep {
    httplib::Client http("127.0.0.1", port_);
    auto refused = http.Post(
        "/webapi/auth.cgi",
        httplib::Params{{"method", "login"}, {"account", "bob"}, {"passwd", bobPassword_}});
    if (!refused || refused->status != 401) return kBobNotRefused;
    auto login = http.Post(
        "/webapi/auth.cgi",
        httplib::Params{{"method", "login"}, {"account", "admin"}, {"passwd", adminPassword_}});
    if (!login || login->status != 200) return kAdminRefused;
    std::string cookie = login->get_header_value("Set-Cookie");
    const httplib::Headers headers{{"Cookie", cookie.substr(0, cookie.find(';'))},
                                   {"X-Session-Token", Body(login)["data"]["token"].asString()}};
    httplib::Params echo{{"api", "TANE.Test.Fixture"}, {"version", "1"}, {"method", "echo"}};
    for (int i = 0; i < kCalls; ++i) {
      const std::string tag = "client" + std::to_string(c) + "-" + std::to_string(i);
      httplib::Params params = echo;
      params.emplace("tag", tag);
      Json::Value body = Body(http.Post("/webapi/entry.cgi", headers, params));
      if (!body["success"].asBool() || body["data"]["params"]["tag"].asString() != tag ||
          body["data"]["user"].asString() != "admin") {
        return kCallMissed;
      }
    }
    auto out = http.Post("/webapi/auth.cgi", headers, httplib::Params{{"method", "logout"}});
    if (!Body(out)["success"].asBool()) return kLogoutFailed;
    auto after = http.Post("/webapi/entry.cgi", headers, echo);
    if (!after || after->status != 401) return kSessionOutlived;
    return kAllWell;
  };
  std::vector<pid_t> pids;
  for (int c = 0; c < kClients; ++c) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) _exit(client(c));
    pids.push_back(pid);
  }
  for (size_t c = 0; c < pids.size(); ++c) {
    SCOPED_TRACE("client " + std::to_string(c));
    int status = 0;
    ASSERT_EQ(pids[c], waitpid(pids[c], &status, 0));
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(kAllWell, WEXITSTATUS(status));
  }
  EXPECT_EQ(std::string::npos, ReadLog().find("ThreadSanitizer")) << ReadLog();
}

}  // namespace
}  // namespace tane_e2e
