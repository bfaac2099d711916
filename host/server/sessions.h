// Login sessions: a random id (the cookie) per logged-in account, kept in memory.
#pragma once

#include <mutex>
#include <string>
#include <unordered_map>

namespace tane_server {

class Sessions {
 public:
  // A new session of account; its id is 32 random bytes in hex.
  std::string Create(const std::string& account);
  // The account of session id, or "" when there is none.
  std::string Account(const std::string& id) const;
  void Remove(const std::string& id);

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::string, std::string> accounts_;
};

// The value of cookie name in a Cookie header ("" when absent).
std::string CookieValue(const std::string& header, const std::string& name);

}  // namespace tane_server
