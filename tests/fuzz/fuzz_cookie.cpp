// The session cookie parser and the session table: any Cookie header gives a value that is
// a part of it, and looking that value up never faults or finds a session it should not.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sessions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static tane::host::Sessions sessions;
  static const std::string known = sessions.Create("admin", "fp");
  const std::string header(reinterpret_cast<const char*>(data), size);
  const std::string id = tane::host::CookieValue(header, "id");
  if (!id.empty() && header.find(id) == std::string::npos) std::abort();
  const std::string account = sessions.Account(id);
  if (!account.empty() && id != known) std::abort();
  return 0;
}
