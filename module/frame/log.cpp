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
  syslog(priority, "%s", line);
  std::lock_guard<std::mutex> lock(gSinkMutex);
  if (Sink()) Sink()(priority, line);
}

void SetLogSink(std::function<void(int, const std::string&)> sink) {
  std::lock_guard<std::mutex> lock(gSinkMutex);
  Sink() = std::move(sink);
}

}  // namespace tane::module
