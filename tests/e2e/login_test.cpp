// Guessing passwords: failed logins back off per (account, address), per address and per
// account, an unknown account costs the same password check as a known one, and a flood
// from many addresses does not keep the administrator out.
#include <algorithm>
#include <chrono>
#include <thread>

#include <atomic>

#include "raw_client.h"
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

// The status of a login sent from a local address of 127/8.
int TryFrom(int port, const char* from, const std::string& account, const std::string& password) {
  RawConn c(port, from);
  if (!c.ok()) return -1;
  const std::string body = httplib::detail::params_to_query_str(
      httplib::Params{{"account", account}, {"passwd", password}});
  c.Send(
      "POST /webapi/auth.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
      "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\n\r\n" + body);
  return StatusOf(c.ReadAnswer(30000));
}

TEST_F(Logins, AGuesserLocksOutOnlyItsOwnAddress) {
  for (int i = 0; i < 6; ++i) EXPECT_EQ(TryFrom(port_, "127.0.0.2", "admin", "wrong"), 401) << i;
  EXPECT_EQ(TryFrom(port_, "127.0.0.2", "admin", adminPassword_), 429);
  // The administrator, from another address, is let in.
  EXPECT_EQ(TryFrom(port_, "127.0.0.3", "admin", adminPassword_), 200);
}

TEST_F(Logins, AFloodFromManyAddressesLeavesAKnownAddressIn) {
  ASSERT_EQ(TryFrom(port_, "127.0.0.1", "admin", adminPassword_), 200);
  std::atomic<bool> stop{false};
  std::atomic<int> flooded{0};
  std::vector<std::thread> flood;
  for (int i = 0; i < 48; ++i) {
    flood.emplace_back([&, i]() {
      // Rotating addresses, each under its own limit, unknown names.
      for (int n = 0; !stop; ++n) {
        const std::string from =
            "127.0." + std::to_string(10 + (i * 7 + n) % 200) + "." + std::to_string(1 + n % 250);
        if (TryFrom(port_, from.c_str(), "x" + std::to_string(i * 1000 + n), "guess") > 0) {
          ++flooded;
        }
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  int ok = 0;
  for (int i = 0; i < 10; ++i) ok += TryFrom(port_, "127.0.0.1", "admin", adminPassword_) == 200;
  // Many correct logins of one account at once, from the known address.
  std::atomic<int> together{0};
  std::vector<std::thread> same;
  for (int i = 0; i < 20; ++i) {
    same.emplace_back(
        [&]() { together += TryFrom(port_, "127.0.0.1", "admin", adminPassword_) == 200; });
  }
  for (std::thread& t : same) t.join();
  stop = true;
  for (std::thread& t : flood) t.join();
  EXPECT_GT(flooded.load(), 48);
  EXPECT_EQ(ok, 10);
  EXPECT_EQ(together.load(), 20);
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
