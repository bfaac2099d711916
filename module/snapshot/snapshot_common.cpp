// What the snapshot methods share: fetching the share with their error mapping, the
// platform-to-API error mapping, and the scheduled task's command line.
#include <cstdio>

#include "snapshot/snapshot_handler.h"
#include "tane/error.h"

PTANESHARE ShareSnapshotHandler::GetShareMapped(const std::string& name) {
  PTANESHARE share = nullptr;
  if (TANEShareGet(name.c_str(), &share) >= 0 && share) return share;
  switch (KLIBCErrGet()) {
    case 0x400:
      errorCode_ = 3328;
      MLOG_ERR("%s:%d Error: Failed to get Share[%s] lock.", name.c_str());
      break;
    case 0x1400:
      errorCode_ = 402;
      MLOG_ERR("%s:%d Error: Share[%s] is not exists.", name.c_str());
      break;
    default:
      MLOG_PLAT("%s:%d Error: share[%s] get failed.[0x%04X %s:%d]", name.c_str());
  }
  TANEShareFree(share);
  return nullptr;
}

void ShareSnapshotHandler::SnapErrorCodeSet() {
  switch (KLIBCErrGet()) {
    case 0x0400:
    case 0x6400:
      errorCode_ = 3330;
      break;
    case 0x1500:
    case 0x6E00:
      errorCode_ = 3329;
      break;
    case 0x2400:
      errorCode_ = 3341;
      break;
    case 0x2900:
      errorCode_ = 3118;
      break;
    case 0xD900:
      errorCode_ = 3331;
      break;
    case 0xE400:
      errorCode_ = 3342;
      break;
    default:
      break;
  }
}

std::string SnapSchedCommand(const std::string& shareName) {
  std::string escaped;
  for (char c : shareName) {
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
