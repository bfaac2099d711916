// Guessing passwords: failed logins back off per account and per address, and an unknown
// account costs the same password check as a known one.
#include <algorithm>
#include <chrono>
#include <thread>

#include "server_fixture.h"

namespace tane_e2e {
namespace {

using Clock = std::chrono::steady_clock;
using Logins = ServerFixture;

// The status and the Retry-After of a login.
int Try(httplib::Client& client, const std::string& account, const std::string& password,
        int* retryAfter = nullptr) {
  auto res =
      client.Post("/webapi/auth.cgi",
                  httplib::Params{{"method", "login"}, {"account", account}, {"passwd", password}});
  if (!res) return -1;
  if (retryAfter) *retryAfter = std::atoi(res->get_header_value("Retry-After").c_str());
  return res->status;
}

TEST_F(Logins, FailuresOfAnAccountBackOff) {
  for (int i = 0; i < 6; ++i) EXPECT_EQ(Try(*client_, "admin", "wrong"), 401) << i;
  // Now even the right password waits, with a clear answer.
  int retry;
  auto res = client_->Post(
      "/webapi/auth.cgi",
      httplib::Params{{"method", "login"}, {"account", "ADMIN"}, {"passwd", adminPassword_}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 429);
  EXPECT_EQ(Body(res)["error"]["code"].asInt(), 407) << res->body;
  retry = std::atoi(res->get_header_value("Retry-After").c_str());
  EXPECT_GE(retry, 1);
  EXPECT_NE(ReadLog().find("too many failed logins"), std::string::npos);
  // The delay grows with each failure after it.
  std::this_thread::sleep_for(std::chrono::seconds(retry));
  EXPECT_EQ(Try(*client_, "admin", "wrong"), 401);
  EXPECT_EQ(Try(*client_, "admin", adminPassword_, &retry), 429);
  EXPECT_GE(retry, 2);
  std::this_thread::sleep_for(std::chrono::seconds(retry));
  EXPECT_EQ(Try(*client_, "admin", adminPassword_), 200);
  // A success clears the count.
  EXPECT_EQ(Try(*client_, "admin", "wrong"), 401);
  EXPECT_EQ(Try(*client_, "admin", adminPassword_), 200);
}

TEST_F(Logins, FailuresOfAnAddressBackOff) {
  // Many accounts guessed from one address: the address waits, whatever the account.
  for (int i = 0; i < 11; ++i) {
    EXPECT_EQ(Try(*client_, "guess" + std::to_string(i), "x"), 401) << i;
  }
  EXPECT_EQ(Try(*client_, "admin", adminPassword_), 429);
  EXPECT_EQ(Try(*client_, "bob", bobPassword_), 429);
}

TEST_F(Logins, AnUnknownAccountCostsAPasswordCheck) {
  auto median = [this](const char* account) {
    std::vector<long> ms;
    for (int i = 0; i < 3; ++i) {
      auto start = Clock::now();
      EXPECT_EQ(Try(*client_, account + std::to_string(i), "wrong"), 401);
      ms.push_back(static_cast<long>(
          std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count()));
    }
    std::sort(ms.begin(), ms.end());
    return ms[1];
  };
  long unknown = median("nobody");
  std::vector<long> known;
  for (int i = 0; i < 3; ++i) {
    auto start = Clock::now();
    EXPECT_EQ(Try(*client_, "admin", "wrong"), 401);
    known.push_back(static_cast<long>(
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count()));
  }
  std::sort(known.begin(), known.end());
  // Without a check an unknown account answers in well under a millisecond, two orders of
  // magnitude below a password check; the wide margin keeps a loaded machine from failing it.
  EXPECT_GT(unknown * 8, known[1]) << "unknown " << unknown << " us, known " << known[1] << " us";
}

}  // namespace
}  // namespace tane_e2e
