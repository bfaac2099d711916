// The handler pool: urgent jobs (logged-in calls) go before the others waiting, no more
// threads run than its size, every job posted before Join runs, and threads idle for a while
// end by themselves and come back when needed.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "server/handler_pool.h"

namespace {

using tane::host::HandlerPool;

// A gate the first job waits at, so that the others queue behind it.
class Gate {
 public:
  void Wait() {
    std::unique_lock<std::mutex> lock(mu_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait_for(lock, std::chrono::seconds(10), [this]() { return open_; });
  }
  bool WaitEntered() {
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [this]() { return entered_; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mu_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  bool entered_ = false, open_ = false;
};

TEST(HandlerPool, UrgentJobsGoBeforeTheWaitingOnes) {
  HandlerPool pool(1);
  Gate gate;
  std::mutex mu;
  std::string order;
  auto note = [&](char c) {
    return [&mu, &order, c]() {
      std::lock_guard<std::mutex> lock(mu);
      order += c;
    };
  };
  pool.Post([&gate]() { gate.Wait(); });
  ASSERT_TRUE(gate.WaitEntered());
  pool.Post(note('a'));
  pool.Post(note('b'));
  pool.Post(note('U'), true);
  pool.Post(note('c'));
  pool.Post(note('V'), true);
  gate.Open();
  pool.Join();
  EXPECT_EQ(order, "UVabc");
}

TEST(HandlerPool, NoMoreThreadsThanItsSizeAndEveryJobRuns) {
  struct Case {
    int size, jobs;
  };
  for (const Case c : {Case{1, 6}, Case{3, 20}, Case{8, 8}}) {
    SCOPED_TRACE("size " + std::to_string(c.size));
    std::atomic<int> running{0}, most{0}, done{0};
    {
      HandlerPool pool(c.size);
      for (int i = 0; i < c.jobs; ++i) {
        pool.Post([&]() {
          const int now = ++running;
          int seen = most.load();
          while (now > seen && !most.compare_exchange_weak(seen, now)) {
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
          --running;
          ++done;
        });
      }
      pool.Join();
    }
    EXPECT_EQ(done.load(), c.jobs);
    EXPECT_LE(most.load(), c.size);
    EXPECT_GE(most.load(), 1);
  }
}

TEST(HandlerPool, IdleThreadsEndAndTheNextJobStartsOne) {
  HandlerPool pool(2);
  std::atomic<int> done{0};
  pool.Post([&done]() { ++done; });
  // A thread without a job for half a second ends; JoinEnded collects it.
  bool ended = false;
  for (int i = 0; i < 50 && !ended; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ended = pool.JoinEnded();
  }
  EXPECT_TRUE(ended);
  EXPECT_EQ(done.load(), 1);
  EXPECT_FALSE(pool.JoinEnded());  // nothing more to collect
  pool.Post([&done]() { ++done; });
  pool.Join();
  EXPECT_EQ(done.load(), 2);
}

}  // namespace
