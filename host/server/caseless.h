// ASCII case-insensitive comparisons of header values and tokens (HTTP's field values,
// media types and codings compare without regard to case).
#pragma once

#include <strings.h>

#include <string>
#include <string_view>

namespace tane {
namespace host {

inline bool EqualsCaseless(std::string_view a, const char* b) {
  return a.size() == std::char_traits<char>::length(b) && strncasecmp(a.data(), b, a.size()) == 0;
}

inline bool StartsCaseless(std::string_view a, const char* prefix) {
  const size_t n = std::char_traits<char>::length(prefix);
  return a.size() >= n && strncasecmp(a.data(), prefix, n) == 0;
}

}  // namespace host
}  // namespace tane
