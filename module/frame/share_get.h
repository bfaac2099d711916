// Reading a share record for a method, with the log line and error code every caller gives
// when it cannot: a share that does not exist (0x1400) logs "Share[...] is not exists." and
// sets the code to 402; any other failure logs the caller's own line and keeps the code.
// The macros fill in the folder's tag and the calling source line, as MLOG_ERR does.
#pragma once

#include "tane/share.h"

namespace tane_module {

// How a failure other than "no such share" is logged.
enum class ShareGetFailLog {
  kPlatform,  // "share[...] get failed." with the platform error detail
  kInfo,      // "failed to get share[...] info"
};

// Reads `name` into *share; false (logged, *errorCode possibly set) when it cannot.
bool ShareGetLogged(const char* tag, int line, const char* name, PTANESHARE* share, int* errorCode,
                    ShareGetFailLog failLog);

}  // namespace tane_module

// MSHARE_GET(name, owner, code): `owner` a ShareOwner, `code` the int error code.
#define MSHARE_GET(name, owner, code)                                                  \
  tane_module::ShareGetLogged(TANE_LOG_TAG, __LINE__, (name), (owner).addr(), &(code), \
                              tane_module::ShareGetFailLog::kPlatform)
#define MSHARE_GET_INFO(name, owner, code)                                             \
  tane_module::ShareGetLogged(TANE_LOG_TAG, __LINE__, (name), (owner).addr(), &(code), \
                              tane_module::ShareGetFailLog::kInfo)
