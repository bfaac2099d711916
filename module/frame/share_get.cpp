// ShareGetLogged: the share-record read of every method, with the 402 of a missing share and
// the log line its caller's ShareReadLog asks for.
#include "frame/share_get.h"

#include "frame/codes.h"
#include "frame/log.h"
#include "tane/base/error.h"

namespace tane::module {

// Returns true only with a record in *share; on failure *share is null. *errorCode is written for
// a missing share, and for a locked one under kLockAware; otherwise the caller's value stands,
// such as the initial 3300.
bool ShareGetLogged(const char* tag, int line, const char* name, PTANESHARE* share, int* errorCode,
                    ShareReadLog log) {
  if (TANEShareGet(name, share) >= 0 && *share) return true;
  // Drops whatever the failed read left, and the null keeps the caller's owner from releasing it
  // again.
  TANEShareFree(*share);
  *share = nullptr;
  const int err = KLIBCErrGet();
  // Tested before the log mode, so a missing share gives 402 in every mode.
  if (err == TANE_ERR_SHARE_NOT_FOUND) {
    *errorCode = kCodeNoShare;
    tane::module::LogLine(LOG_ERR,
                          log == ShareReadLog::kSettings ? "%s:%d Error: Share[%s] does not exist."
                                                         : "%s:%d Error: Share[%s] is not exists.",
                          tag, line, name);
  } else if (log == ShareReadLog::kLockAware && err == TANE_ERR_LOCKED) {
    *errorCode = kCodeLockFailed;
    tane::module::LogLine(LOG_ERR, "%s:%d Error: Failed to get Share[%s] lock.", tag, line, name);
  } else if (log == ShareReadLog::kInfo) {
    tane::module::LogLine(LOG_ERR, "%s:%d failed to get share[%s] info", tag, line, name);
  } else if (log == ShareReadLog::kBare) {
    tane::module::LogLine(LOG_ERR, "%s:%d Error: share[%s] get failed.", tag, line, name);
  } else {
    // Reached by kPlatform, kSettings, and kLockAware when the error is not TANE_ERR_LOCKED.
    tane::module::LogLine(LOG_ERR, "%s:%d Error: share[%s] get failed.[0x%04X %s:%d]", tag, line,
                          name, (unsigned)err, KLIBCErrorGetFile(), KLIBCErrorGetLine());
  }
  return false;
}

}  // namespace tane::module
