// The module's log lines: formatted, escaped (a name from a client can neither end a line nor
// forge another) and written to syslog and to the sink a test installs.
#include "frame/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>

#include "tane/base/log_text.h"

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
  // Names and paths in a line may come from a client: they are escaped so that they can
  // neither end the line nor forge another (tane/base/log_text.h). A format's own trailing line
  // break is the end of the line and stays one.
  size_t length = strnlen(line, sizeof(line));
  const size_t formatLength = strlen(fmt);
  const bool ownBreak =
      formatLength > 0 && fmt[formatLength - 1] == '\n' && length > 0 && line[length - 1] == '\n';
  if (ownBreak) --length;
  std::string text = tane::LogText(std::string_view(line, length));
  if (ownBreak) text += '\n';
  syslog(priority, "%s", text.c_str());
  std::lock_guard<std::mutex> lock(gSinkMutex);
  if (Sink()) Sink()(priority, text);
}

void SetLogSink(std::function<void(int, const std::string&)> sink) {
  std::lock_guard<std::mutex> lock(gSinkMutex);
  Sink() = std::move(sink);
}

}  // namespace tane::module
