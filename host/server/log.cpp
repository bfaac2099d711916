// The server's log: each line formatted into one buffer with a UTC time stamp and written
// to standard error by one fprintf; LogText is the platform's (tane/base/log_text.h).
#include "log.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "tane/base/log_text.h"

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

std::string LogText(const std::string& text) { return tane::LogText(text); }

}  // namespace host
}  // namespace tane
