// The fixture of the load tests: a server with a small pool, a logged-in client's median
// call time, and the server's memory and descriptors before and after.
#pragma once

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server_fixture.h"

namespace tane_e2e {

using Clock = std::chrono::steady_clock;

// Under AddressSanitizer freed memory waits in its quarantine: memory is not compared.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kMixSeconds = 10;
constexpr bool kCompareMemory = false;
#else
constexpr int kMixSeconds = 30;
constexpr bool kCompareMemory = true;
#endif

inline long MsSince(Clock::time_point start) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

class Load : public AdminServerFixture {
 protected:
  static constexpr int kThreads = 8;
  std::vector<std::string> ExtraArgs() const override {
    return {"--threads", std::to_string(kThreads), "--max-connections-per-address",
            "1000",      "--max-request-bytes",    std::to_string(16u << 20)};
  }
  std::unique_ptr<httplib::Client> NewClient() {
    std::unique_ptr<httplib::Client> c(new httplib::Client("127.0.0.1", port_));
    c->set_read_timeout(60, 0);
    c->set_keep_alive(true);
    return c;
  }
  long ResidentKb() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(in, line)) {
      if (line.compare(0, 8, "RssAnon:") == 0) return std::atol(line.c_str() + 8);
    }
    return -1;
  }
  int Descriptors() const {
    int n = 0;
    DIR* d = opendir(("/proc/" + std::to_string(pid_) + "/fd").c_str());
    if (!d) return -1;
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
    return n;
  }
  // The median time of a few calls through a kept-alive client.
  long CallMedianMs(httplib::Client& client, int calls) {
    std::vector<long> ms;
    for (int i = 0; i < calls; ++i) {
      auto start = Clock::now();
      auto res = client.Post(
          "/webapi/entry.cgi", Session(cookie_),
          httplib::Params{{"api", "TANE.Test.Fixture"}, {"version", "1"}, {"method", "echo"}});
      EXPECT_TRUE(res && res->status == 200)
          << (res ? std::to_string(res->status) : httplib::to_string(res.error()));
      ms.push_back(MsSince(start));
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
  }
  // A baseline of resources, taken once every thread of the server's pool has served.
  void Baseline() {
    std::vector<std::thread> warm;
    for (int i = 0; i < 2 * kThreads; ++i) {
      warm.emplace_back([this]() {
        auto c = NewClient();
        CallMedianMs(*c, 10);
      });
    }
    for (std::thread& t : warm) t.join();
    Settle();
    rss_ = ResidentKb();
    fds_ = Descriptors();
  }
  void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(1500)); }
  // Anonymous memory within a few percent (and 2 MiB for the allocator's pools, which keep
  // some fragments after a burst of bodies of every size), and every connection's
  // descriptor closed.
  void ExpectResourcesBack(const std::string& after) {
    Settle();
    long rss = ResidentKb();
    RecordProperty(std::string("rss_kb_before_after_") + after,
                   std::to_string(rss_) + " " + std::to_string(rss));
    if (kCompareMemory) {
      EXPECT_LE(rss, rss_ + rss_ / 20 + 2048) << after << ": " << rss << " kB, before " << rss_;
    }
    // Connections of the clients that are gone close as the clients did.
    int fds = -1;
    for (int i = 0; i < 20 && (fds = Descriptors()) > fds_; ++i) Settle();
    EXPECT_EQ(fds, fds_) << after;
  }
  long rss_ = 0;
  int fds_ = 0;
};

}  // namespace tane_e2e
