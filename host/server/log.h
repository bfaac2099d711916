// The server's log lines: standard error, one line each, with a time stamp. Passwords and
// parameter values are never passed here.
#pragma once

namespace tane {
namespace host {

void Log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace host
}  // namespace tane
