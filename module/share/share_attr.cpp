// ShareHandler: the btrfs-only attributes of a folder, and the pause and resume of the media
// indexing services around a change of a media folder.
#include <strings.h>

#include <cstdlib>

#include "share/share_handler.h"
#include "tane/fs/fs.h"
#include "tane/system/sched.h"
#include "tane/service/service.h"
#include "tane/share/attr.h"
#include "tane/snapshot/snapshot.h"
#include "tane/base/machine.h"

using tane::ShareOwner;

namespace {
// Pause and resume share this constant, so a resume names the same reason as the pause it undoes.
const char kPauseReason[] = "share-update";
}  // namespace

int ShareHandler::UpdateBtrfsShareAttribute(Json::Value& shareinfo) {
  if (TANEIsDockerVUK()) return 1;
  const std::string name = shareinfo["name"].isString() ? shareinfo["name"].asString() : "";
  ShareOwner share;
  // Logged as every share read, but the request's code is left as it is: a failure here is
  // the caller's to report.
  int unused = errorCode_;
  if (!MGET_SHARE(name.c_str(), share.addr(), &unused, tane::module::ShareReadLog::kPlatform))
    return 0;
  char volume[4096] = {0};
  int fsType = -1;
  if (TANEShareVolPathGet(share->szPath.c_str(), volume, sizeof(volume)) < 0 ||
      (fsType = TANEGetFSType(volume, 0)) < 0) {
    MLOG_ERR("%s:%d Failed to get share [%s] fstype ", name.c_str());
    return 0;
  }
  if (fsType != TANE_FS_BTRFS) {
    if (shareinfo["HasSchedTask"].isBool() && shareinfo["HasSchedTask"].asBool()) {
      const std::string id =
          shareinfo["SchedTaskID"].isString() ? shareinfo["SchedTaskID"].asString() : "";
      char* end = nullptr;
      long taskId = strtol(id.c_str(), &end, 10);
      if (id.empty() || *end != '\0' || TANESchedTaskRemove(taskId) < 0) {
        MLOG_ERR("%s:%d Failed to delete task(id:%s) in TaskScheduler", id.c_str());
        return 0;
      }
    }
    return 1;
  }
  if (shareinfo["enable_snapshot_browsing"].isBool()) {
    if (shareinfo["enable_snapshot_browsing"].asBool()) {
      if (TANEShareSnapBind(share.get()) < 0) {
        MLOG_ERR("%s:%d Failed to bind mount share(%s) snapshot directory", name.c_str());
        return 0;
      }
    } else if (TANEShareSnapUnbind(share.get()) < 0) {
      MLOG_ERR("%s:%d Failed to unbind share(%s) snapshot directory", name.c_str());
      return 0;
    }
  }
  if (shareinfo.isMember("share_quota")) {
    const Json::Value& quota = shareinfo["share_quota"];
    if (!quota.isUInt64() ||
        TANEQuotaShareQuotaSet(share.get(), static_cast<float>(quota.asUInt64())) < 0) {
      MLOG_ERR("%s:%d failed to set share[%s] quota", name.c_str());
    }
  }
  return 1;
}

// Letter case is ignored: "Photo" pauses three services, "music" or "video" the indexer alone,
// another name none. A failed pause is logged and still returns 1; 0 means a null name.
int ShareHandler::PauseService(const char* name) {
  if (!name) return 0;
  const bool photo = strcasecmp(name, "photo") == 0;
  if (photo || strcasecmp(name, "video") == 0 || strcasecmp(name, "music") == 0) {
    // The flag is set before the pause is tried and stays set if it fails, so the later resume
    // covers that service too.
    needResumeIndexd = true;
    if (KLIBServicePauseByReason("taneindexd", kPauseReason) < 0) {
      MLOG_PLAT("%s:%d Failed to stop services taneindex[0x%04X %s:%d]");
    }
  }
  if (photo) {
    needResumeMkthumbd = true;
    if (KLIBServicePauseByReason("tanemkthumbd", kPauseReason) < 0) {
      MLOG_PLAT("%s:%d Failed to stop services tanemkthumbd[0x%04X %s:%d]");
    }
    needResumeMkflvd = true;
    if (KLIBServicePauseByReason("tanemkflvd", kPauseReason) < 0) {
      MLOG_PLAT("%s:%d Failed to stop services tanemkflvd[0x%04X %s:%d]");
    }
  }
  return 1;
}

void ShareHandler::ResumeService(bool indexd, bool mkthumbd, bool mkflvd) const {
  // A service left paused stays stopped until someone notices: one failure gets a retry.
  const auto resume = [](const char* id) {
    if (KLIBServiceResumeByReason(id, kPauseReason) == 0) return;
    MLOG_PLAT("%s:%d Failed to resume service %s[0x%04X %s:%d]", id);
    if (KLIBServiceResumeByReason(id, kPauseReason) < 0)
      MLOG_PLAT("%s:%d Failed to resume service %s[0x%04X %s:%d]", id);
  };
  if (indexd) resume("taneindexd");
  if (mkthumbd) resume("tanemkthumbd");
  if (mkflvd) resume("tanemkflvd");
}

// The method is const and leaves the flags set, so a second call asks for the same resumes again.
void ShareHandler::ResumeService() const {
  ResumeService(needResumeIndexd, needResumeMkthumbd, needResumeMkflvd);
}
