// The session cookie parser and the session table: any Cookie header gives a value that is
// a part of it, and looking that value up never faults or finds a session it should not
// (nor one whose token is not given).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sessions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static tane::host::Sessions sessions;
  static std::string token;
  static const std::string known = sessions.Create("admin", "fp", &token);
  const std::string header(reinterpret_cast<const char*>(data), size);
  const std::string id = tane::host::CookieValue(header, "id");
  if (!id.empty() && header.find(id) == std::string::npos) std::abort();
  for (const std::string& value : tane::host::CookieValues(header, "id")) {
    // Without the session's token, even its own id finds nothing.
    if (!sessions.Account(value, header).empty() && header != token) std::abort();
    const std::string account = sessions.Account(value, token);
    if (!account.empty() && value != known) std::abort();
  }
  return 0;
}
