// The server's log lines: standard error, one line each, with a time stamp. Passwords and
// parameter values are never passed here; every text a client sent goes through LogText.
#pragma once

#include <string>

namespace tane {
namespace host {

void Log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// text escaped by tane::LogText (tane/base/log_text.h), so that a client-sent text can neither
// end a log line, forge another one, nor reorder what a reader sees.
std::string LogText(const std::string& text);

}  // namespace host
}  // namespace tane
