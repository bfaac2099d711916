// The module's log lines: syslog, "%s:%d " filled with the folder's source tag and the
// source line. A translation unit defines TANE_LOG_TAG (its folder header does) before
// using the macros. MLOG_PLAT appends the platform error detail that the format's trailing
// "[0x%04X %s:%d]" expects, read at the moment of the call.
#pragma once

#include <syslog.h>

#include <functional>
#include <string>

#include "tane/base/error.h"

namespace tane::module {

void LogLine(int priority, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// Tests install a sink that receives every formatted line (priority, text); null removes it.
void SetLogSink(std::function<void(int, const std::string&)> sink);

}  // namespace tane::module

#define MLOG(prio, fmt, ...) \
  tane::module::LogLine((prio), fmt, TANE_LOG_TAG, __LINE__, ##__VA_ARGS__)
#define MLOG_ERR(fmt, ...) MLOG(LOG_ERR, fmt, ##__VA_ARGS__)
#define MLOG_PLAT(fmt, ...)                                                       \
  MLOG(LOG_ERR, fmt, ##__VA_ARGS__, (unsigned)KLIBCErrGet(), KLIBCErrorGetFile(), \
       KLIBCErrorGetLine())
