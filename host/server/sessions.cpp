#include "sessions.h"

#include <sodium.h>

namespace tane_server {

std::string Sessions::Create(const std::string& account) {
  unsigned char raw[32];
  randombytes_buf(raw, sizeof(raw));
  char hex[sizeof(raw) * 2 + 1];
  sodium_bin2hex(hex, sizeof(hex), raw, sizeof(raw));
  std::lock_guard<std::mutex> lock(mu_);
  accounts_[hex] = account;
  return hex;
}

std::string Sessions::Account(const std::string& id) const {
  if (id.empty()) return "";
  std::lock_guard<std::mutex> lock(mu_);
  auto it = accounts_.find(id);
  return it == accounts_.end() ? "" : it->second;
}

void Sessions::Remove(const std::string& id) {
  std::lock_guard<std::mutex> lock(mu_);
  accounts_.erase(id);
}

std::string CookieValue(const std::string& header, const std::string& name) {
  size_t pos = 0;
  while (pos < header.size()) {
    size_t end = header.find(';', pos);
    if (end == std::string::npos) end = header.size();
    std::string part = header.substr(pos, end - pos);
    size_t b = part.find_first_not_of(' ');
    if (b != std::string::npos) part = part.substr(b);
    size_t eq = part.find('=');
    if (eq != std::string::npos && part.compare(0, eq, name) == 0) return part.substr(eq + 1);
    pos = end + 1;
  }
  return "";
}

}  // namespace tane_server
