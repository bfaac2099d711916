#include "frame/log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace tane::module {
namespace {
std::mutex gSinkMutex;
std::function<void(int, const std::string&)>& Sink() {
  static std::function<void(int, const std::string&)> sink;
  return sink;
}
}  // namespace

void LogLine(int priority, const char* fmt, ...) {
  char line[2048];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof(line), fmt, ap);
  va_end(ap);
  // Names and paths in a line may come from a client: a control character would end the
  // line or forge another, so each is written as \xNN.
  std::string text;
  for (const char* p = line; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == 0x7f) {
      static const char kHex[] = "0123456789abcdef";
      text += "\\x";
      text += kHex[c >> 4];
      text += kHex[c & 15];
    } else {
      text += *p;
    }
  }
  syslog(priority, "%s", text.c_str());
  std::lock_guard<std::mutex> lock(gSinkMutex);
  if (Sink()) Sink()(priority, text);
}

void SetLogSink(std::function<void(int, const std::string&)> sink) {
  std::lock_guard<std::mutex> lock(gSinkMutex);
  Sink() = std::move(sink);
}

}  // namespace tane::module
