// Hostile clients beside a logged-in one, each attack for a few seconds: the logged-in
// client's median call stays within 5 times its quiet one, and once the attack ends the
// server's memory and descriptors are back where they were.
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "load_fixture.h"
#include "raw_client.h"

namespace tane_e2e {
namespace {

class LoadAttacks : public Load {
 protected:
  static constexpr int kTable = 256;
  std::vector<std::string> ExtraArgs() const override {
    std::vector<std::string> args = Load::ExtraArgs();
    for (const char* a : {"--max-connections", "256", "--request-timeout", "3", "--write-timeout",
                          "8", "--idle-timeout", "30"}) {
      args.push_back(a);
    }
    return args;
  }
  std::string Host() const { return "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n"; }

  // Runs attack(i, stop) on `attackers` threads while the probe's median is taken.
  void UnderAttack(const std::string& name, int attackers,
                   const std::function<void(int, const std::atomic<bool>&)>& attack) {
    SCOPED_TRACE(name);
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < attackers; ++i) {
      threads.emplace_back([&, i]() { attack(i, stop); });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    const long attacked = CallMedianMs(*probe_, 25);
    stop = true;
    for (std::thread& t : threads) t.join();
    RecordProperty("attacked_ms_" + name, static_cast<int>(attacked));
    EXPECT_LE(attacked, 5 * quiet_ + 20) << "quiet " << quiet_ << " ms, attacked " << attacked;
    // The probe's connection may have made room for an attacker's: one call opens it again.
    CallMedianMs(*probe_, 1);
    ExpectResourcesBack(name);
  }
  void SetUpProbe() {
    Baseline();
    probe_ = NewClient();
    quiet_ = CallMedianMs(*probe_, 15);
    RecordProperty("quiet_ms", static_cast<int>(quiet_));
    fds_ = Descriptors();  // the probe's connection stays open throughout
  }
  std::unique_ptr<httplib::Client> probe_;
  long quiet_ = 0;
};

// Sleeps a moment unless stopped.
void Pause(const std::atomic<bool>& stop, int ms) {
  for (int i = 0; i < ms / 10 && !stop; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

TEST_F(LoadAttacks, ConnectionsThatFillTheTableOrCrawl) {
  SetUpProbe();
  // More connections than the table holds, each with half a head: the oldest idle make
  // room for new ones.
  UnderAttack("table", 8, [this](int, const std::atomic<bool>& stop) {
    std::vector<std::unique_ptr<RawConn>> held;
    while (!stop) {
      held.emplace_back(new RawConn(port_));
      held.back()->Send("GET / HTTP/1.1\r\n");
      if (held.size() > kTable / 4) held.erase(held.begin());
      Pause(stop, 5);
    }
  });
  // Heads sent a byte at a time, never ending.
  UnderAttack("crawl", 4, [this](int, const std::atomic<bool>& stop) {
    std::vector<std::unique_ptr<RawConn>> slow;
    for (int i = 0; i < 50; ++i) slow.emplace_back(new RawConn(port_));
    const std::string line = "X-Crawl: 1\r\n";
    for (size_t n = 0; !stop; ++n) {
      for (auto& c : slow)
        c->Send(n < 16 ? std::string(1, "GET / HTTP/1.1\r\n"[n]) : line.substr(n % line.size(), 1));
      Pause(stop, 50);
    }
  });
}

TEST_F(LoadAttacks, BodiesThatAreNotWantedOrCostly) {
  SetUpProbe();
  // A large body with a GET of the page: refused from its head, never read nor spooled.
  UnderAttack("page bodies", 16, [this](int, const std::atomic<bool>& stop) {
    const std::string chunk(64 * 1024, 'b');
    while (!stop) {
      RawConn c(port_);
      c.Send("GET / HTTP/1.1\r\n" + Host() + "Content-Length: 1048576\r\n\r\n");
      for (int i = 0; i < 16 && !stop && c.Send(chunk); ++i) {
      }
      c.ReadAnswer(1000);
    }
  });
  // Logins whose 64 KiB body is one field after another.
  UnderAttack("form fields", 32, [this](int, const std::atomic<bool>& stop) {
    std::string body;
    while (body.size() + 2 <= 64 * 1024) body += "a&";
    const std::string request = "POST /webapi/auth.cgi HTTP/1.1\r\n" + Host() +
                                "Content-Type: application/x-www-form-urlencoded\r\n"
                                "Content-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
    RawConn c(port_);
    while (!stop && c.Send(request) && !c.ReadAnswer(10000).empty()) {
    }
  });
}

// How many calls of the fixture's echo the server logged.
int EchoCalls(const std::string& log) {
  int n = 0;
  for (size_t at = log.find("v1 echo -> HTTP"); at != std::string::npos;
       at = log.find("v1 echo -> HTTP", at + 1)) {
    ++n;
  }
  return n;
}

TEST_F(LoadAttacks, ClientsThatNeverRead) {
  SetUpProbe();
  // Calls with a large answer whose client never reads it: what the socket does not take
  // waits on disk, not in memory, and the connection is closed at the write deadline.
  constexpr int kReaders = 2, kEach = 6;
  const int before = EchoCalls(ReadLog());
  std::atomic<long> heldKb{0};
  UnderAttack("non-readers", kReaders, [&](int i, const std::atomic<bool>& stop) {
    const std::string body =
        "api=TANE.Test.Fixture&version=1&method=echo&value=" + std::string(8 << 20, 'v');
    const std::string request = "POST /webapi/entry.cgi HTTP/1.1\r\n" + Host() +
                                SessionLines(cookie_) +
                                "Content-Type: application/x-www-form-urlencoded\r\n"
                                "Content-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
    std::vector<std::unique_ptr<RawConn>> held;
    while (!stop && held.size() < kEach) {
      held.emplace_back(new RawConn(port_));
      held.back()->Send(request);
    }
    // Once every answer is made (the server logs its call), what it holds of them: the
    // least of a few looks, past the moment each answer is put aside.
    for (int n = 0; i == 0 && n < 400; ++n) {
      if (EchoCalls(ReadLog()) - before >= kReaders * kEach) {
        long least = -1;
        for (int look = 0; look < 10; ++look) {
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
          const long kb = ResidentKb();
          if (least < 0 || kb < least) least = kb;
        }
        heldKb = least;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    Pause(stop, 100000);
  });
  // 12 answers of 8 MiB would be 96 MiB.
  if (kCompareMemory) {
    EXPECT_GT(heldKb.load(), 0) << "the answers were not all made";
    EXPECT_LT(heldKb.load(), rss_ + 24 * 1024) << "before " << rss_;
  }
}

}  // namespace
}  // namespace tane_e2e
