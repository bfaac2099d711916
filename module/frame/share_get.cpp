#include "frame/share_get.h"

#include "frame/log.h"
#include "tane/error.h"

namespace tane_module {

bool ShareGetLogged(const char* tag, int line, const char* name, PTANESHARE* share, int* errorCode,
                    ShareGetFailLog failLog) {
  if (TANEShareGet(name, share) >= 0) return true;
  if (KLIBCErrGet() == 0x1400) {
    *errorCode = 402;
    LogLine(LOG_ERR, "%s:%d Error: Share[%s] is not exists.", tag, line, name);
  } else if (failLog == ShareGetFailLog::kPlatform) {
    LogLine(LOG_ERR, "%s:%d Error: share[%s] get failed.[0x%04X %s:%d]", tag, line, name,
            (unsigned)KLIBCErrGet(), KLIBCErrorGetFile(), KLIBCErrorGetLine());
  } else {
    LogLine(LOG_ERR, "%s:%d failed to get share[%s] info", tag, line, name);
  }
  return false;
}

}  // namespace tane_module
