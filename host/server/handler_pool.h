// The threads that answer complete requests, apart from the connection loop. The pool grows
// on demand up to its size; a thread idle for a while ends, so that an idle server holds no
// thread's allocator cache. Urgent jobs (logged-in calls) are taken first, so that a flood
// of requests without a session does not queue them.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tane {
namespace host {

class HandlerPool {
 public:
  explicit HandlerPool(int threads) : max_(threads) {}
  ~HandlerPool() { Join(); }
  HandlerPool(const HandlerPool&) = delete;
  HandlerPool& operator=(const HandlerPool&) = delete;

  // Runs job on a pool thread; an urgent one before every job that is not. Any thread.
  void Post(std::function<void()> job, bool urgent = false);
  // Joins the threads that ended by themselves; true when some had.
  bool JoinEnded();
  // Lets every thread finish its jobs and end, and joins them.
  void Join();

 private:
  void Work();

  const int max_;
  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> urgent_, queue_;
  std::vector<std::thread> threads_;
  std::vector<std::thread::id> ended_;
  int idle_ = 0;
  bool stopping_ = false;
};

}  // namespace host
}  // namespace tane
