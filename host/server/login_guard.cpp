/*
 * Makes clients wait after repeated failed logins, and checks passwords on a fixed set of threads.
 * Failed and Succeeded update two tables, by account and by address, under one mutex; the wait
 * functions only read them, so a caller must ask before it checks a password. Separately, Verify
 * queues a pointer to a job on its own stack and sleeps until Work has filled in the result.
 */
#include "login_guard.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>

namespace tane {
namespace host {
namespace {

constexpr auto kForget = std::chrono::minutes(15);
constexpr size_t kMaxRecords = 10000;

}  // namespace

int LoginGuard::WaitSeconds(const std::string& account, const std::string& address) {
  const Clock::time_point now = Clock::now();
  std::lock_guard<std::mutex> lock(mu_);
  Clock::duration wait = Clock::duration::zero();
  for (auto* entry : {&accounts_, &addresses_}) {
    auto it = entry->find(entry == &accounts_ ? account : address);
    if (it != entry->end() && it->second.until > now) wait = std::max(wait, it->second.until - now);
  }
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wait).count();
  // Rounded up: 1200 ms left gives 2 s, so a client that waits as told is not early.
  return static_cast<int>((ms + 999) / 1000);
}

int LoginGuard::AddressWaitSeconds(const std::string& address) {
  const Clock::time_point now = Clock::now();
  std::lock_guard<std::mutex> lock(mu_);
  auto it = addresses_.find(address);
  if (it == addresses_.end() || it->second.until <= now) return 0;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(it->second.until - now).count();
  return static_cast<int>((ms + 999) / 1000);
}

void LoginGuard::Note(std::map<std::string, Record>* table, const std::string& key, int free) {
  const Clock::time_point now = Clock::now();
  // Pruning comes before the lookup, since it could erase the record r refers to.
  Prune(table, now);
  Record& r = (*table)[key];
  r.failures++;
  r.last = now;
  if (r.failures > free) {
    // With 5 free failures the 6th gives 1 s, the 7th 2 s, the 14th 256 s, and from the 15th on it
    // is 300 s. The bound of 16 keeps the shift within an int.
    int over = std::min(r.failures - free - 1, 16);
    int delay = std::min(1 << over, kMaxDelaySec);
    r.until = now + std::chrono::seconds(delay);
  }
}

void LoginGuard::Prune(std::map<std::string, Record>* table, Clock::time_point now) {
  // Below kMaxRecords nothing is dropped, however old.
  if (table->size() < kMaxRecords) return;
  for (auto it = table->begin(); it != table->end();) {
    it = now - it->second.last > kForget && it->second.until <= now ? table->erase(it)
                                                                    : std::next(it);
  }
  // Still full (a flood of names): the oldest half goes.
  if (table->size() >= kMaxRecords) {
    std::vector<Clock::time_point> lasts;
    for (const auto& e : *table) lasts.push_back(e.second.last);
    // Finds the median time without sorting the whole list.
    std::nth_element(lasts.begin(), lasts.begin() + lasts.size() / 2, lasts.end());
    const Clock::time_point median = lasts[lasts.size() / 2];
    for (auto it = table->begin(); it != table->end();) {
      it = it->second.last < median ? table->erase(it) : std::next(it);
    }
  }
}

void LoginGuard::Failed(const std::string& account, const std::string& address) {
  std::lock_guard<std::mutex> lock(mu_);
  Note(&accounts_, account, kFreeAccountFailures);
  Note(&addresses_, address, kFreeAddressFailures);
}

void LoginGuard::Succeeded(const std::string& account, const std::string& address) {
  std::lock_guard<std::mutex> lock(mu_);
  accounts_.erase(account);
  addresses_.erase(address);
}

Hasher::Hasher(int threads, size_t maxQueued) : maxQueued_(maxQueued) {
  unsigned char raw[24];
  randombytes_buf(raw, sizeof(raw));
  char random[sizeof(raw) * 2 + 1];
  sodium_bin2hex(random, sizeof(random), raw, sizeof(raw));
  char hash[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(hash, random, sizeof(random) - 1, crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) == 0) {
    dummy_ = hash;
  }
  for (int i = 0; i < threads; ++i) threads_.emplace_back([this]() { Work(); });
}

Hasher::~Hasher() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Set under mu_, so that a thread between its test and its sleep cannot miss the wake-up.
    stopping_ = true;
  }
  ready_.notify_all();
  for (std::thread& t : threads_) t.join();
}

int Hasher::Verify(const std::string& hash, const std::string& password) {
  Job job{&hash, &password};
  std::unique_lock<std::mutex> lock(mu_);
  // Jobs being checked have left the queue and do not count towards the limit.
  if (queue_.size() >= maxQueued_ || stopping_) return -1;
  queue_.push_back(&job);
  ready_.notify_one();
  finished_.wait(lock, [&job]() { return job.done; });
  return job.result;
}

void Hasher::Work() {
  for (;;) {
    Job* job;
    {
      std::unique_lock<std::mutex> lock(mu_);
      ready_.wait(lock, [this]() { return stopping_ || !queue_.empty(); });
      // Empty here means stopping, so jobs already queued are still answered before the threads
      // end.
      if (queue_.empty()) return;
      job = queue_.front();
      queue_.pop_front();
    }
    // Hashed without the lock, so that other threads can hash and callers can queue meanwhile.
    int ok =
        !job->hash->empty() && crypto_pwhash_str_verify(job->hash->c_str(), job->password->c_str(),
                                                        strlen(job->password->c_str())) == 0;
    {
      std::lock_guard<std::mutex> lock(mu_);
      job->result = ok ? 1 : 0;
      // Once the lock is released the caller may return and its job be gone; nothing after that
      // may touch it.
      job->done = true;
    }
    // Callers share finished_, and waking just one could pick a caller whose own job is not done.
    finished_.notify_all();
  }
}

}  // namespace host
}  // namespace tane
