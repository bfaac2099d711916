// The handler pool's threads: a job is posted under the pool's lock and a thread started
// when the idle ones cannot take every waiting job; a thread takes urgent jobs first and
// ends after a while without one.
#include "handler_pool.h"

#include <chrono>

namespace tane {
namespace host {
namespace {

// A thread without a job for this long ends (a new one starts when needed).
constexpr auto kThreadIdle = std::chrono::milliseconds(500);

}  // namespace

void HandlerPool::Post(std::function<void()> job, bool urgent) {
  std::lock_guard<std::mutex> lock(mu_);
  (urgent ? urgent_ : queue_).push_back(std::move(job));
  // A thread more when the sleeping ones (woken ones among them, until they run) cannot take
  // every waiting job.
  if (static_cast<int>(queue_.size() + urgent_.size()) > idle_ &&
      static_cast<int>(threads_.size() - ended_.size()) < max_) {
    threads_.emplace_back([this]() { Work(); });
  }
  ready_.notify_one();
}

bool HandlerPool::JoinEnded() {
  std::vector<std::thread::id> ended;
  std::vector<std::thread> done;
  {
    std::lock_guard<std::mutex> lock(mu_);
    ended.swap(ended_);
    for (std::thread::id id : ended) {
      for (auto it = threads_.begin(); it != threads_.end(); ++it) {
        if (it->get_id() != id) continue;
        done.push_back(std::move(*it));
        threads_.erase(it);
        break;
      }
    }
  }
  for (std::thread& t : done) t.join();
  return !ended.empty();
}

void HandlerPool::Join() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
    threads.swap(threads_);
    ended_.clear();
    ready_.notify_all();
  }
  for (std::thread& t : threads) t.join();
}

void HandlerPool::Work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> lock(mu_);
      ++idle_;
      bool woken = ready_.wait_for(
          lock, kThreadIdle, [this]() { return !queue_.empty() || !urgent_.empty() || stopping_; });
      --idle_;
      std::deque<std::function<void()>>& from = urgent_.empty() ? queue_ : urgent_;
      if (from.empty()) {
        if (!woken && !stopping_) ended_.push_back(std::this_thread::get_id());
        return;
      }
      job = std::move(from.front());
      from.pop_front();
    }
    job();
  }
}

}  // namespace host
}  // namespace tane
