// What the snapshot methods share: the platform-to-API error mapping and the scheduled task's
// command line.
#include <cstdio>

#include "snapshot/snapshot_handler.h"
#include "tane/base/error.h"
#include "tane/snapshot/snapshot.h"

using tane::module::kCodeSnapBusy;
using tane::module::kCodeSnapNoSpace;
using tane::module::kCodeSnapNotFound;
using tane::module::kCodeSnapRejected;
using tane::module::kCodeSnapTooMany;
using tane::module::kCodeSnapUnsupported;

// Reads the platform's last error, so it has to run before another platform call can replace that
// value.
void ShareSnapshotHandler::SnapErrorCodeSet() {
  switch (KLIBCErrGet()) {
    case TANE_ERR_LOCKED:
    case TANE_ERR_REFUSED:
      Fail(kCodeSnapBusy);
      break;
    case TANE_ERR_NOT_FOUND:
    case TANE_ERR_SNAP_NOT_FOUND:
      Fail(kCodeSnapNotFound);
      break;
    case TANE_ERR_SNAP_TOO_MANY:
      Fail(kCodeSnapTooMany);
      break;
    case TANE_ERR_SNAP_NO_SPACE:
      Fail(kCodeSnapNoSpace);
      break;
    case TANE_ERR_SNAP_UNSUPPORTED:
      Fail(kCodeSnapUnsupported);
      break;
    case TANE_ERR_SNAP_REJECTED:
      Fail(kCodeSnapRejected);
      break;
    // An error not listed here leaves the handler's code as it was; the callers report the failure
    // themselves.
    default:
      break;
  }
}

std::string SnapSchedCommand(const std::string& shareName) {
  std::string escaped;
  for (char c : shareName) {
    // A shell still acts on these four characters inside double quotes, so a folder named a$b goes
    // in as a\$b. The backslash is in the set because a bare one would change the meaning of the
    // character after it.
    if (c == '"' || c == '\\' || c == '$' || c == '`') escaped += '\\';
    escaped += c;
  }
  char buf[1024];
  snprintf(buf, sizeof(buf), "/usr/tane/bin/tanesnapschedtask.sh local share \"%s\"",
           escaped.c_str());
  return buf;
}

std::string SnapSchedTaskName(const std::string& shareName) {
  char buf[1024];
  snprintf(buf, sizeof(buf), "Share [%s] Snapshot", shareName.c_str());
  return buf;
}
