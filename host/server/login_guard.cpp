// The login backoff's records (per pair, address and account, each forgotten after a quiet
// while and bounded in number), and the hashing pool: a few threads checking passwords, a
// queue fair between addresses in front of them.
#include "login_guard.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sodium.h>

#include <algorithm>
#include <cstring>

namespace tane {
namespace host {
namespace {

// Read only by Prune, and so only once a table has reached kMaxRecords; below that size old
// records stay.
constexpr auto kForget = std::chrono::minutes(15);
constexpr size_t kMaxRecords = 10000;
// An address an administrator logged in from counts as good for this long.
constexpr auto kGoodFor = std::chrono::hours(24 * 7);

}  // namespace

// Returns the network form, with the low eight bytes zeroed and "/64" appended, so all hosts of
// one prefix share a record. Text that doesn't parse as IPv6 is its own key; that includes a
// finished key, whose "/64" makes inet_pton refuse it, so applying this twice is harmless.
std::string AddressKey(const std::string& address) {
  in6_addr a{};
  if (address.find(':') == std::string::npos || inet_pton(AF_INET6, address.c_str(), &a) != 1) {
    return address;
  }
  std::memset(a.s6_addr + 8, 0, 8);
  char text[INET6_ADDRSTRLEN] = "";
  inet_ntop(AF_INET6, &a, text, sizeof(text));
  return std::string(text) + "/64";
}

// A record still within its free failures has until at the clock's epoch, so it yields zero just
// as a missing one does.
LoginGuard::Clock::duration LoginGuard::Left(const std::map<std::string, Record>& table,
                                             const std::string& key, Clock::time_point now) {
  auto it = table.find(key);
  if (it == table.end() || it->second.until <= now) return Clock::duration::zero();
  return it->second.until - now;
}

namespace {

// Rounds up, so that a caller isn't told 0 while milliseconds remain: 2001 ms gives (2001 + 999) /
// 1000 = 3.
int Seconds(LoginGuard::Clock::duration d) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return static_cast<int>((ms + 999) / 1000);
}

// The newline keeps the two parts apart; joined bare, "ab" with "c" and "a" with "bc" would share
// a record.
std::string PairKey(const std::string& account, const std::string& address) {
  return account + '\n' + AddressKey(address);
}

}  // namespace

// The longest of the waits that apply wins; nothing is counted here, so asking doesn't lengthen a
// wait.
int LoginGuard::WaitSeconds(const std::string& account, const std::string& address) {
  const Clock::time_point now = Clock::now();
  const std::string key = AddressKey(address);
  std::lock_guard<std::mutex> lock(mu_);
  Clock::duration wait =
      std::max(Left(pairs_, PairKey(account, address), now), Left(addresses_, key, now));
  // Guessing spread over many addresses holds the account back, except for an address
  // that logged in before.
  auto good = good_.find(key);
  if (good == good_.end() || now - good->second > kGoodFor) {
    wait = std::max(wait, Left(accounts_, account, now));
  }
  return Seconds(wait);
}

int LoginGuard::AddressWaitSeconds(const std::string& address) {
  const Clock::time_point now = Clock::now();
  std::lock_guard<std::mutex> lock(mu_);
  return Seconds(Left(addresses_, AddressKey(address), now));
}

bool LoginGuard::KnownGood(const std::string& address) {
  std::lock_guard<std::mutex> lock(mu_);
  auto good = good_.find(AddressKey(address));
  return good != good_.end() && Clock::now() - good->second <= kGoodFor;
}

// With free = 5, failures 1 to 5 set no wait, the 6th sets 1 s, the 7th 2 s, the 14th 256 s, and
// from the 15th on kMaxDelaySec caps it at 300 s. Prune must run before the lookup: it may erase
// records, which would leave r dangling.
void LoginGuard::Note(std::map<std::string, Record>* table, const std::string& key, int free) {
  const Clock::time_point now = Clock::now();
  Prune(table, now);
  Record& r = (*table)[key];
  r.failures++;
  r.last = now;
  if (r.failures > free) {
    // Capped at 16 so that the shift below stays within an int however many failures pile up.
    int over = std::min(r.failures - free - 1, 16);
    int delay = std::min(1 << over, kMaxDelaySec);
    r.until = now + std::chrono::seconds(delay);
  }
}

void LoginGuard::Prune(std::map<std::string, Record>* table, Clock::time_point now) {
  if (table->size() < kMaxRecords) return;
  for (auto it = table->begin(); it != table->end();) {
    it = now - it->second.last > kForget && it->second.until <= now ? table->erase(it)
                                                                    : std::next(it);
  }
  // Still full (a flood of names): the oldest half goes.
  if (table->size() >= kMaxRecords) {
    // The times are copied out because nth_element reorders what it works on. Records exactly at
    // the median stay.
    std::vector<Clock::time_point> lasts;
    for (const auto& e : *table) lasts.push_back(e.second.last);
    std::nth_element(lasts.begin(), lasts.begin() + lasts.size() / 2, lasts.end());
    const Clock::time_point median = lasts[lasts.size() / 2];
    for (auto it = table->begin(); it != table->end();) {
      it = it->second.last < median ? table->erase(it) : std::next(it);
    }
  }
}

// One failure counts in all three tables under one lock. Six failures on one account shut the pair
// out, while the address as a whole is shut out only by its 11th.
void LoginGuard::Failed(const std::string& account, const std::string& address) {
  std::lock_guard<std::mutex> lock(mu_);
  Note(&pairs_, PairKey(account, address), kFreeAccountFailures);
  Note(&addresses_, AddressKey(address), kFreeAddressFailures);
  Note(&accounts_, account, kFreeAccountWideFailures);
}

void LoginGuard::FailedAddress(const std::string& address) {
  std::lock_guard<std::mutex> lock(mu_);
  Note(&addresses_, AddressKey(address), kFreeAddressFailures);
}

// The account-wide count is left alone, so the owner's login doesn't give guessing from many
// addresses a fresh start.
void LoginGuard::Succeeded(const std::string& account, const std::string& address) {
  const Clock::time_point now = Clock::now();
  const std::string key = AddressKey(address);
  std::lock_guard<std::mutex> lock(mu_);
  pairs_.erase(PairKey(account, address));
  addresses_.erase(key);
  if (good_.size() >= kMaxRecords) {
    for (auto it = good_.begin(); it != good_.end();) {
      it = now - it->second > kGoodFor ? good_.erase(it) : std::next(it);
    }
    // Still full of recent entries: starting over costs those addresses only their exemption and
    // priority until they next log in.
    if (good_.size() >= kMaxRecords) good_.clear();
  }
  good_[key] = now;
}

// The random password is hex text, so it holds no NUL byte. dummy_ is set before the threads
// start; if hashing fails it stays empty, and Work answers 0 for an empty hash.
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

// Threads leave only when Next finds nothing, so logins already queued are still checked before
// join returns.
Hasher::~Hasher() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (std::thread& t : threads_) t.join();
}

// The job lives on this stack frame and points at the caller's strings. That holds because the
// call blocks until done is set, and a job leaves its queue before that happens.
int Hasher::Verify(const std::string& hash, const std::string& password, const std::string& address,
                   bool good) {
  Job job{&hash, &password};
  std::unique_lock<std::mutex> lock(mu_);
  if (stopping_) return -1;
  // When the good queue is full, a known good login competes in its address's ordinary queue.
  if (good && good_.size() < maxQueued_) {
    good_.push_back(&job);
  } else {
    if (queued_ >= maxQueued_) {
      // Full: the address with the most waiting gives up its newest login, unless that is
      // this address's own share.
      auto longest = queues_.end();
      for (auto it = queues_.begin(); it != queues_.end(); ++it) {
        if (longest == queues_.end() || it->second.size() > longest->second.size()) longest = it;
      }
      auto own = queues_.find(address);
      const size_t mine = own == queues_.end() ? 0 : own->second.size();
      // Taking a place must leave the other address no worse off than this one. With waiting
      // counts 3 and 1, the second address gets a place and both hold 2; its next login is
      // refused, since 2 <= 2 + 1.
      if (longest == queues_.end() || longest->second.size() <= mine + 1) return -1;
      Job* dropped = longest->second.back();
      longest->second.pop_back();
      if (longest->second.empty()) queues_.erase(longest);
      --queued_;
      dropped->result = -1;
      dropped->done = true;
      finished_.notify_all();
    }
    std::deque<Job*>& q = queues_[address];
    // A queue going from empty to filled needs a turn, or Next would never reach its jobs.
    if (q.empty()) turns_.push_back(address);
    q.push_back(&job);
    ++queued_;
  }
  ready_.notify_one();
  finished_.wait(lock, [&job]() { return job.done; });
  return job.result;
}

Hasher::Job* Hasher::Next() {
  if (!good_.empty()) {
    Job* job = good_.front();
    good_.pop_front();
    return job;
  }
  while (!turns_.empty()) {
    const std::string address = turns_.front();
    turns_.pop_front();
    auto it = queues_.find(address);
    // An address whose last job was dropped by Verify still has its turn listed; it is skipped
    // here.
    if (it == queues_.end() || it->second.empty()) {
      if (it != queues_.end()) queues_.erase(it);
      continue;
    }
    Job* job = it->second.front();
    it->second.pop_front();
    --queued_;
    if (it->second.empty()) {
      queues_.erase(it);
    } else {
      turns_.push_back(address);  // its next one waits for the other addresses' turns
    }
    return job;
  }
  return nullptr;
}

void Hasher::Work() {
  for (;;) {
    Job* job;
    {
      std::unique_lock<std::mutex> lock(mu_);
      ready_.wait(lock, [this]() { return stopping_ || !good_.empty() || queued_ > 0; });
      job = Next();
      if (!job) {
        if (stopping_) return;
        continue;
      }
    }
    // Runs without mu_, so that the threads can hash at the same time and Verify can go on
    // queueing.
    int ok =
        !job->hash->empty() && crypto_pwhash_str_verify(job->hash->c_str(), job->password->c_str(),
                                                        strlen(job->password->c_str())) == 0;
    {
      std::lock_guard<std::mutex> lock(mu_);
      job->result = ok ? 1 : 0;
      job->done = true;
    }
    // All waiters share finished_, so each must wake to test its own job. The job isn't touched
    // after the unlock: its Verify may already have returned.
    finished_.notify_all();
  }
}

}  // namespace host
}  // namespace tane
