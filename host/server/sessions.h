// Login sessions: a random id (the cookie) and a random token (which the client holds and
// sends in a header of every call) per logged-in account, kept in memory. The cookie goes to
// every port of the host; the token is known only to the page (or tanectl) that logged in,
// so a page of another port that replays the cookie has no session. A session
// that has not been used for the idle time ends by itself. Each carries a fingerprint of its
// account's stored password, so that a changed password, or an account deleted (and perhaps
// made again under the same name), ends it.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace tane {
namespace host {

class Sessions {
 public:
  using Clock = std::chrono::steady_clock;

  // idle: how long a session lives after its last use.
  explicit Sessions(Clock::duration idle = std::chrono::minutes(30)) : idle_(idle) {}
  void SetIdleTimeout(Clock::duration idle);
  // A new session of account; its id and *token (may be null) are 32 random bytes in hex.
  // Ended sessions are dropped.
  std::string Create(const std::string& account, const std::string& fingerprint = "",
                     std::string* token = nullptr);
  // The account of session id whose token is token, or "" when there is none or it has
  // been idle too long. A session found is used: its idle time starts again. fingerprint
  // (may be null) gets the session's fingerprint.
  std::string Account(const std::string& id, const std::string& token,
                      std::string* fingerprint = nullptr);
  // The same without the token: who a logout ends.
  std::string AccountOf(const std::string& id);
  void Remove(const std::string& id);

 private:
  struct Entry {
    std::string account;
    std::string fingerprint;
    std::string token;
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
// Every value of cookie name in a Cookie header (a page may add one of the same name).
std::vector<std::string> CookieValues(const std::string& header, const std::string& name);

}  // namespace host
}  // namespace tane
