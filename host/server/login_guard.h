// Login backoff and the password-hashing pool.
//
// LoginGuard counts failed logins per account and per client address. After a few free
// failures each further one shuts that account (or address) out for a time that doubles
// with every failure, up to a cap; a success clears both counts. Counts are forgotten after
// a quiet while, and the table is bounded.
//
// Hasher verifies passwords on a few threads of its own (Argon2id takes time and memory),
// with a bounded queue: a flood of logins waits there, or is turned away, while every other
// call goes on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tane {
namespace host {

class LoginGuard {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kFreeAccountFailures = 5;
  static constexpr int kFreeAddressFailures = 10;
  static constexpr int kMaxDelaySec = 300;

  // Seconds the account or address must still wait (0: it may try now).
  int WaitSeconds(const std::string& account, const std::string& address);
  // The same for the address alone (known from a request's head).
  int AddressWaitSeconds(const std::string& address);
  void Failed(const std::string& account, const std::string& address);
  void Succeeded(const std::string& account, const std::string& address);

 private:
  struct Record {
    int failures = 0;
    Clock::time_point until, last;
  };
  void Note(std::map<std::string, Record>* table, const std::string& key, int free);
  void Prune(std::map<std::string, Record>* table, Clock::time_point now);

  std::mutex mu_;
  std::map<std::string, Record> accounts_, addresses_;
};

class Hasher {
 public:
  Hasher(int threads, size_t maxQueued);
  ~Hasher();
  // Whether password matches the stored hash: 1 yes, 0 no, -1 the queue is full.
  int Verify(const std::string& hash, const std::string& password);
  // A hash of a random password, made as stored hashes are: what an unknown account is
  // checked against, so that it costs the same time as a known one.
  const std::string& dummy() const { return dummy_; }

 private:
  struct Job {
    const std::string* hash;
    const std::string* password;
    int result = -1;
    bool done = false;
  };
  void Work();

  std::mutex mu_;
  std::condition_variable ready_, finished_;
  std::deque<Job*> queue_;
  size_t maxQueued_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
  std::string dummy_;
};

}  // namespace host
}  // namespace tane
