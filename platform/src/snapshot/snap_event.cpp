// Event log lines of snapshot create and delete (share category; arguments: share name,
// snapshot name, who asked: "user" or "schedule").
#include "tane/base/error.h"
#include "tane/system/eventlog.h"
#include "tane/snapshot/snapshot.h"
#include "tane/base/testing.h"

namespace {

// Turns the outcome of a snapshot create or delete into one event log line. Both entry points
// choose the event id from ok and pass it to Write, which checks the arguments and derives the
// severity from the same flag, so id and level agree.
enum : unsigned int {
  kSnapCreated = 0x13C00001,
  kSnapCreateFailed = 0x13C00002,
  kSnapDeleted = 0x13C00003,
  kSnapDeleteFailed = 0x13C00004,
};

int Write(PTANESHARE share, const char* time, const char* by, bool ok, unsigned int event) {
  if (!share || !by) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  // A null time is logged as an empty string, whereas a null share or by was refused above.
  return TANELogSet1(TANE_LOG_CAT_SHARE, ok ? TANE_LOG_INFO : TANE_LOG_ERROR, event,
                     share->szName.c_str(), time ? time : "", by, nullptr);
}

}  // namespace

int TANEShareSnapCreateLogSet(PTANESHARE share, const char* time, const char* by, int ok) {
  TANE_FAULT_POINT("TANEShareSnapCreateLogSet");
  return Write(share, time, by, ok, ok ? kSnapCreated : kSnapCreateFailed);
}

int TANEShareSnapDeleteLogSet(PTANESHARE share, const char* time, const char* by, int ok) {
  TANE_FAULT_POINT("TANEShareSnapDeleteLogSet");
  return Write(share, time, by, ok, ok ? kSnapDeleted : kSnapDeleteFailed);
}
