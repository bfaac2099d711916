// Login sessions: a random id (the cookie) per logged-in account, kept in memory. A session
// that has not been used for the idle time ends by itself. Each carries a fingerprint of its
// account's stored password, so that a changed password, or an account deleted (and perhaps
// made again under the same name), ends it.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

namespace tane {
namespace host {

class Sessions {
 public:
  using Clock = std::chrono::steady_clock;

  // idle: how long a session lives after its last use.
  explicit Sessions(Clock::duration idle = std::chrono::minutes(30)) : idle_(idle) {}
  void SetIdleTimeout(Clock::duration idle);
  // A new session of account; its id is 32 random bytes in hex. Ended sessions are dropped.
  std::string Create(const std::string& account, const std::string& fingerprint = "");
  // The account of session id, or "" when there is none or it has been idle too long. A
  // session found is used: its idle time starts again. fingerprint (may be null) gets the
  // session's fingerprint.
  std::string Account(const std::string& id, std::string* fingerprint = nullptr);
  void Remove(const std::string& id);

 private:
  struct Entry {
    std::string account;
    std::string fingerprint;
    Clock::time_point lastUse;
  };
  std::mutex mu_;
  Clock::duration idle_;
  std::unordered_map<std::string, Entry> sessions_;
};

// The fingerprint of a stored password hash ("" for none): a digest, not the hash itself.
std::string PasswordFingerprint(const std::string& hash);

// The value of cookie name in a Cookie header ("" when absent).
std::string CookieValue(const std::string& header, const std::string& name);

}  // namespace host
}  // namespace tane
