/*
 * Writes time-stamped lines to standard error and makes client text fit to be put in them.
 */
#include "log.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>

namespace tane {
namespace host {

void Log(const char* fmt, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, fmt);
  // Text past 1023 bytes is cut off, so a line has a bounded length.
  std::vsnprintf(text, sizeof(text), fmt, ap);
  va_end(ap);
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof(stamp), "%Y-%m-%dT%H:%M:%SZ", &tm);
  // One fprintf per line keeps lines of concurrent requests whole.
  std::fprintf(stderr, "%s tane-webapi: %s\n", stamp, text);
}

std::string LogText(const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  // Unsigned, so that UTF-8 bytes from 0x80 up pass unchanged; a newline becomes \x0a.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace host
}  // namespace tane
