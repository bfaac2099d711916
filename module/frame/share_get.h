// Reading a share record for a method, with the log line and error code every caller gives
// when it cannot: a share that does not exist (0x1400) logs "Share[...] is not exists." and
// sets the code to 402; other failures are logged as the caller's ShareReadLog says.
// Methods call it through HandlerFrame::ReadShare (MREAD_SHARE), which fills in the folder's
// tag and the calling source line.
#pragma once

#include "tane/share.h"

namespace tane::module {

// How a failure other than "no such share" is logged.
enum class ShareReadLog {
  kPlatform,   // "share[...] get failed." with the platform error detail; code kept
  kInfo,       // "failed to get share[...] info"; code kept
  kLockAware,  // 0x0400 (the share is held): "Failed to get Share[...] lock." and 3328;
               // otherwise as kPlatform
  kSettings,   // as kPlatform, but a missing share logs "Share[...] does not exist." (402)
};

// Reads `name` into *share; false (logged, *errorCode possibly set) when it cannot.
bool ShareGetLogged(const char* tag, int line, const char* name, PTANESHARE* share, int* errorCode,
                    ShareReadLog log);

}  // namespace tane::module

namespace tane::module {
using ShareGetFailLog = ShareReadLog;
}  // namespace tane::module

// MSHARE_GET(name, owner, code): `owner` a ShareOwner, `code` the int error code. Older form
// of MREAD_SHARE for handlers not yet on the frame.
#define MSHARE_GET(name, owner, code)                                                   \
  tane::module::ShareGetLogged(TANE_LOG_TAG, __LINE__, (name), (owner).addr(), &(code), \
                               tane::module::ShareReadLog::kPlatform)
#define MSHARE_GET_INFO(name, owner, code)                                              \
  tane::module::ShareGetLogged(TANE_LOG_TAG, __LINE__, (name), (owner).addr(), &(code), \
                               tane::module::ShareReadLog::kInfo)
