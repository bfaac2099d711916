// The server under load, bounded in time, on 127.0.0.1: login floods beside calls, many
// clients mixing calls, and large bodies. After each, the server's memory and descriptors
// are back where they were.
#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "load_fixture.h"
#include "raw_client.h"

namespace tane_e2e {
namespace {

TEST_F(Load, LoginFloodsLeaveCallsAnswering) {
  Baseline();
  auto probe = NewClient();
  // Measured before the first flood, as the yardstick for both rounds.
  const long quiet = CallMedianMs(*probe, 15);
  // Two and eight times the server's 8 threads.
  for (int flooders : {16, 64}) {
    SCOPED_TRACE(flooders);
    std::atomic<bool> stop{false};
    std::atomic<long> logins{0};
    std::vector<std::thread> flood;
    for (int i = 0; i < flooders; ++i) {
      flood.emplace_back([&, i]() {
        // Keep-alive is off by default in httplib, so each login opens a new connection.
        httplib::Client c("127.0.0.1", port_);
        c.set_read_timeout(30, 0);
        // stop is read between logins, so the join below may wait for a login in progress, up to
        // its read timeout.
        for (int n = 0; !stop; ++n) {
          // Odd rounds try "admin", even ones a name of the thread's own: thread 5 sends x5 with
          // guess4, then admin with guess5.
          auto res = c.Post("/webapi/auth.cgi",
                            httplib::Params{{"account", n % 2 ? "admin" : "x" + std::to_string(i)},
                                            {"passwd", "guess" + std::to_string(n)}});
          // Counts any HTTP answer, whatever its status; only a failed connection or a timeout is
          // left out.
          if (res) ++logins;
        }
      });
    }
    // Gives the flood time to build up before the probe measures beside it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const long flooded = CallMedianMs(*probe, 25);
    stop = true;
    for (std::thread& t : flood) t.join();
    EXPECT_GE(logins.load(), flooders);  // every flooder was answered (and held back)
    RecordProperty("quiet_ms", static_cast<int>(quiet));
    RecordProperty("flooded_ms_" + std::to_string(flooders), static_cast<int>(flooded));
    RecordProperty("logins_" + std::to_string(flooders), static_cast<int>(logins.load()));
    // A quiet median of 4 ms allows 40 ms. The fixed 20 ms keep the limit usable when the quiet
    // median rounds down to 0.
    EXPECT_LE(flooded, 5 * quiet + 20) << "quiet " << quiet << " ms, flooded " << flooded;
  }
  // The probe's kept-alive connection was opened after the baseline and would count as one
  // descriptor too many.
  probe.reset();
  ExpectResourcesBack("login floods");
}

TEST_F(Load, ManyClientsMixingCallsAllSucceed) {
  Baseline();
  constexpr int kClients = 50;
  std::atomic<long> calls{0}, failures{0};
  std::atomic<bool> stop{false};
  std::string firstFailure;
  std::mutex failureMu;
  auto fail = [&](const std::string& what) {
    ++failures;
    std::lock_guard<std::mutex> lock(failureMu);
    if (firstFailure.empty()) firstFailure = what;
  };
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i]() {
      std::mt19937 rng(static_cast<unsigned>(i));
      httplib::Client c("127.0.0.1", port_);
      c.set_read_timeout(60, 0);
      c.set_keep_alive(i % 2 == 0);
      const httplib::Headers session = Session(cookie_);
      while (!stop) {
        const int kind = static_cast<int>(rng() % 5);
        httplib::Result res{nullptr, httplib::Error::Unknown};
        int want = 200;
        if (kind == 0) {
          res = c.Post("/webapi/entry.cgi", session,
                       httplib::Params{{"api", "TANE.Test.Fixture"},
                                       {"version", "1"},
                                       {"method", "echo"},
                                       {"value", std::string(rng() % 20000, 'v')}});
        } else if (kind == 1) {
          res = c.Get("/webapi/query.cgi", session);
        } else if (kind == 2) {
          res = c.Post("/webapi/entry.cgi", session,
                       httplib::MultipartFormDataItems{
                           {"api", "TANE.Test.Fixture", "", ""},
                           {"version", "1", "", ""},
                           {"method", "read_upload", "", ""},
                           {"password_file_tmp", "key-" + std::to_string(i), "k.txt", ""}});
        } else if (kind == 3) {
          res = c.Post("/webapi/entry.cgi", httplib::Params{{"api", "TANE.Test.Fixture"}});
          want = 401;
        } else {
          res = c.Get("/webapi/entry.cgi?api=TANE.Test.Fixture&version=1&method=fail", session);
        }
        ++calls;
        if (!res) {
          fail("kind " + std::to_string(kind) + ": " + httplib::to_string(res.error()));
        } else if (res->status != want) {
          fail("kind " + std::to_string(kind) + ": HTTP " + std::to_string(res->status) + " " +
               res->body.substr(0, 200));
        }
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::seconds(kMixSeconds));
  stop = true;
  for (std::thread& t : clients) t.join();
  EXPECT_GT(calls.load(), kClients);
  RecordProperty("calls", static_cast<int>(calls.load()));
  EXPECT_EQ(failures.load(), 0) << firstFailure;
  ExpectResourcesBack("mixed calls");
}

TEST_F(Load, LargeBodiesLeaveNoMemoryBehind) {
  Baseline();
  const std::string pad(15u << 20, 'p');
  // Without a session: answered from the head, the body never read.
  std::vector<std::thread> anonymous;
  std::atomic<int> refused{0};
  for (int i = 0; i < 42; ++i) {
    anonymous.emplace_back([&]() {
      RawConn c(port_);
      c.Send("POST /webapi/entry.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
             std::to_string(pad.size()) + "\r\n\r\n");
      if (StatusOf(c.ReadAnswer(10000)) == 401) ++refused;
    });
  }
  for (std::thread& t : anonymous) t.join();
  EXPECT_EQ(refused.load(), 42);
  ExpectResourcesBack("bodies without a session");
  // With one: read, handled, and the memory given back.
  std::vector<std::thread> logged;
  std::atomic<int> answered{0};
  for (int i = 0; i < 6; ++i) {
    logged.emplace_back([&]() {
      httplib::Client c("127.0.0.1", port_);
      c.set_read_timeout(60, 0);
      auto res = c.Post("/webapi/entry.cgi", Session(cookie_),
                        httplib::MultipartFormDataItems{{"api", "TANE.Test.Fixture", "", ""},
                                                        {"version", "1", "", ""},
                                                        {"method", "fail", "", ""},
                                                        {"pad", pad, "", ""}});
      if (res && res->status == 200) ++answered;
    });
  }
  for (std::thread& t : logged) t.join();
  EXPECT_EQ(answered.load(), 6);
  ExpectResourcesBack("bodies with a session");
}

// A large upload is written to its file as it arrives: the server's anonymous memory never
// holds it, and the module reads it whole.
TEST_F(Load, UploadsGoToTheirFileNotToMemory) {
  Baseline();
  const size_t kUpload = 12u << 20;
  std::string key(kUpload, 'k');
  for (size_t i = 0; i < key.size(); i += 4096) key[i] = static_cast<char>('a' + (i / 4096) % 26);
  std::atomic<bool> done{false};
  std::atomic<long> peak{0};
  std::thread sampler([&]() {
    while (!done) {
      long kb = ResidentKb();
      if (kb > peak) peak = kb;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  auto client = NewClient();
  auto res = client->Post("/webapi/entry.cgi", Session(cookie_),
                          httplib::MultipartFormDataItems{{"api", "TANE.Test.Fixture", "", ""},
                                                          {"version", "1", "", ""},
                                                          {"method", "fail", "", ""},
                                                          {"password_file_tmp", key, "k.bin", ""}});
  done = true;
  sampler.join();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  if (kCompareMemory) {
    EXPECT_LT(peak.load() - rss_, static_cast<long>(kUpload / 1024 / 2))
        << "peak " << peak.load() << " kB, before " << rss_;
  }
  // The module gets the same bytes (a smaller file, so that the answer stays small).
  const std::string small = key.substr(0, (1u << 20) + 4096);
  res = client->Post("/webapi/entry.cgi", Session(cookie_),
                     httplib::MultipartFormDataItems{{"api", "TANE.Test.Fixture", "", ""},
                                                     {"version", "1", "", ""},
                                                     {"method", "read_upload", "", ""},
                                                     {"password_file_tmp", small, "k.bin", ""}});
  ASSERT_TRUE(res);
  EXPECT_EQ(Body(res)["data"]["content"].asString(), small);
  client.reset();
  ExpectResourcesBack("uploads");
}

}  // namespace
}  // namespace tane_e2e
