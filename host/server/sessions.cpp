// The session table: ids and tokens drawn from libsodium, each session with its account's
// password fingerprint and last use, looked up and ended under one lock.
#include "sessions.h"

#include <sodium.h>

#include <iterator>

namespace tane {
namespace host {

// Takes effect for sessions already in the table too: the idle time is compared with lastUse at
// each check and not stored per session.
void Sessions::SetIdleTimeout(Clock::duration idle) {
  std::lock_guard<std::mutex> lock(mu_);
  idle_ = idle;
}

namespace {

// The 32 bytes become 64 hex digits; the buffer has one char more for the terminating NUL that
// sodium_bin2hex writes.
std::string RandomHex() {
  unsigned char raw[32];
  randombytes_buf(raw, sizeof(raw));
  char hex[sizeof(raw) * 2 + 1];
  sodium_bin2hex(hex, sizeof(hex), raw, sizeof(raw));
  return hex;
}

}  // namespace

std::string Sessions::Create(const std::string& account, const std::string& fingerprint,
                             std::string* token) {
  const std::string hex = RandomHex(), secret = RandomHex();
  if (token) *token = secret;
  const Clock::time_point now = Clock::now();
  std::lock_guard<std::mutex> lock(mu_);
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    // A session that is never looked up again would stay in the table, so each login sweeps it.
    // erase returns the next iterator, which keeps the loop valid.
    it = now - it->second.lastUse >= idle_ ? sessions_.erase(it) : std::next(it);
  }
  sessions_[hex] = Entry{account, fingerprint, secret, now};
  return hex;
}

// Neither tests the idle time nor renews it, so asking does not keep a session alive.
std::string Sessions::AccountOf(const std::string& id) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = sessions_.find(id);
  return it == sessions_.end() ? "" : it->second.account;
}

std::string Sessions::Account(const std::string& id, const std::string& token,
                              std::string* fingerprint) {
  if (id.empty() || token.empty()) return "";
  const Clock::time_point now = Clock::now();
  std::lock_guard<std::mutex> lock(mu_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return "";
  const std::string& want = it->second.token;
  // sodium_memcmp takes one length for both sides and its time does not depend on where they
  // differ, so unequal sizes must be ruled out first.
  if (token.size() != want.size() || sodium_memcmp(token.data(), want.data(), want.size()) != 0) {
    return "";
  }
  // Tested here as well because the sweep runs only in Create. A wrong token has returned before
  // this, so it neither ends nor renews the session.
  if (now - it->second.lastUse >= idle_) {
    sessions_.erase(it);
    return "";
  }
  it->second.lastUse = now;
  if (fingerprint) *fingerprint = it->second.fingerprint;
  return it->second.account;
}

void Sessions::Remove(const std::string& id) {
  std::lock_guard<std::mutex> lock(mu_);
  sessions_.erase(id);
}

std::string PasswordFingerprint(const std::string& hash) {
  if (hash.empty()) return "";
  unsigned char digest[16];
  crypto_generichash(digest, sizeof(digest), reinterpret_cast<const unsigned char*>(hash.data()),
                     hash.size(), nullptr, 0);
  char hex[sizeof(digest) * 2 + 1];
  sodium_bin2hex(hex, sizeof(hex), digest, sizeof(digest));
  return hex;
}

std::string CookieValue(const std::string& header, const std::string& name) {
  std::vector<std::string> all = CookieValues(header, name);
  return all.empty() ? "" : all.front();
}

// Splits at each semicolon and drops leading spaces: for name "a", the header "a=1; b=2; a=x=y"
// gives "1" and "x=y", since only the first equals sign divides a part. A part without one has eq
// at npos and is passed over.
std::vector<std::string> CookieValues(const std::string& header, const std::string& name) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < header.size()) {
    size_t end = header.find(';', pos);
    if (end == std::string::npos) end = header.size();
    std::string part = header.substr(pos, end - pos);
    size_t b = part.find_first_not_of(' ');
    if (b != std::string::npos) part = part.substr(b);
    size_t eq = part.find('=');
    if (eq == name.size() && part.compare(0, eq, name) == 0) out.push_back(part.substr(eq + 1));
    pos = end + 1;
  }
  return out;
}

}  // namespace host
}  // namespace tane
