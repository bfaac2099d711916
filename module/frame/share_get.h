// Reading a share record for a method, with the log line and error code every caller gives
// when it cannot: a share that does not exist (TANE_ERR_SHARE_NOT_FOUND) logs "Share[...] is not
// exists." and sets the code to 402; other failures are logged as the caller's ShareReadLog says.
// Methods call it through HandlerFrame::ReadShare (MREAD_SHARE), which fills in the folder's
// tag and the calling source line; a helper that must leave the request's code alone calls it
// with a code of its own (MGET_SHARE, the same tag and line).
#pragma once

#include "tane/share/record.h"

namespace tane::module {

// How a failure other than "no such share" is logged.
enum class ShareReadLog {
  kPlatform,   // "share[...] get failed." with the platform error detail; code kept
  kInfo,       // "failed to get share[...] info"; code kept
  kLockAware,  // TANE_ERR_LOCKED (the share is held): "Failed to get Share[...] lock." and 3328;
               // otherwise as kPlatform
  kSettings,   // as kPlatform, but a missing share logs "Share[...] does not exist." (402)
  kBare,       // "share[...] get failed." without the platform detail; code kept
};

// Reads `name` into *share; false (logged, *errorCode possibly set) when it cannot.
bool ShareGetLogged(const char* tag, int line, const char* name, PTANESHARE* share, int* errorCode,
                    ShareReadLog log);

}  // namespace tane::module

// ShareGetLogged with the folder's tag and the calling line, as MLOG_ERR logs them.
#define MGET_SHARE(name, share, errorCode, log) \
  tane::module::ShareGetLogged(TANE_LOG_TAG, __LINE__, (name), (share), (errorCode), (log))
