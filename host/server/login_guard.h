// Login backoff and the password-hashing pool.
//
// LoginGuard counts failed logins per (account, address), per address, and per account
// over every address. After a few free failures each further one shuts that pair (or
// address, or account) out for a time that doubles with every failure, up to a cap; a
// success clears the pair's and the address's counts. So a guesser from one address locks
// out only itself; the account-wide count, far wider, stops guessing spread over many
// addresses, and does not hold back an address that logged in to the account before. An
// IPv6 address counts by its /64 (one host holds a whole /64). Counts are forgotten after a
// quiet while, and the tables are bounded.
//
// Hasher verifies passwords on a few threads of its own (Argon2id takes time and memory),
// from a bounded queue that is fair between addresses: each address's logins wait behind
// its own, the threads take the addresses in turn, and when the queue is full the address
// with the most waiting gives up its newest one. Logins of an address known to be good go
// first. Every other call goes on meanwhile.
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

// The key an address is counted under: an IPv6 address's /64, any other as it is.
std::string AddressKey(const std::string& address);

class LoginGuard {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kFreeAccountFailures = 5;        // per (account, address)
  static constexpr int kFreeAddressFailures = 10;       // per address
  static constexpr int kFreeAccountWideFailures = 100;  // per account, every address
  static constexpr int kMaxDelaySec = 300;

  // Seconds the login of account from address must still wait (0: it may try now).
  int WaitSeconds(const std::string& account, const std::string& address);
  // The same for the address alone (known from a request's head).
  int AddressWaitSeconds(const std::string& address);
  void Failed(const std::string& account, const std::string& address);
  // A login the hashing queue turned away: counted against its address.
  void FailedAddress(const std::string& address);
  void Succeeded(const std::string& account, const std::string& address);
  // Whether an administrator logged in from address lately.
  bool KnownGood(const std::string& address);

 private:
  struct Record {
    int failures = 0;
    Clock::time_point until, last;
  };
  // One failure more of key in table (pruned first when full).
  // REQUIRES: mu_ held.
  void Note(std::map<std::string, Record>* table, const std::string& key, int free);
  // Drops the records long forgotten, then the older half when the table is still full.
  // REQUIRES: mu_ held.
  void Prune(std::map<std::string, Record>* table, Clock::time_point now);
  // How long key must still wait in table.
  // REQUIRES: mu_ held (table is one of this guard's).
  static Clock::duration Left(const std::map<std::string, Record>& table, const std::string& key,
                              Clock::time_point now);

  std::mutex mu_;
  std::map<std::string, Record> pairs_, addresses_, accounts_;
  std::map<std::string, Clock::time_point> good_;  // address key -> last good login
};

class Hasher {
 public:
  // At most maxQueued logins wait (besides those being checked), known good ones apart.
  Hasher(int threads, size_t maxQueued);
  ~Hasher();
  // Whether password matches the stored hash: 1 yes, 0 no, -1 turned away (the queue is
  // full and address has its share). address: the key of the client's address; good: it
  // is known to be good (its logins go first, apart from the bound).
  int Verify(const std::string& hash, const std::string& password, const std::string& address = "",
             bool good = false);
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
  // The next job, known good first, then the addresses in turn; null when none waits.
  // REQUIRES: mu_ held.
  Job* Next();
  void Work();

  std::mutex mu_;
  std::condition_variable ready_, finished_;
  std::map<std::string, std::deque<Job*>> queues_;  // by address
  std::deque<std::string> turns_;                   // addresses with jobs, in turn
  std::deque<Job*> good_;
  size_t queued_ = 0;  // jobs in queues_
  size_t maxQueued_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
  std::string dummy_;
};

}  // namespace host
}  // namespace tane
