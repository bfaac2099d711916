// ShareHandler: the steps of `set` that change a folder in place: its name (with the
// scheduled snapshot task), its record attributes and the automatic mount of an encrypted
// folder.
#include <cstdlib>

#include "share/share_handler.h"
#include "snapshot/snapshot_handler.h"
#include "tane/share/automount.h"
#include "tane/crypto/crypto.h"
#include "tane/system/eventlog.h"
#include "tane/share/recycle.h"
#include "tane/system/sched.h"
#include "tane/share/attr.h"
#include "tane/folder/move.h"
#include "tane/snapshot/snapshot.h"

using tane::SchedTaskOwner;
using tane::ShareOwner;

namespace {

const unsigned int kEventRecycleOn = 0x11800D26;
const unsigned int kEventRecycleOff = 0x11800D27;

}  // namespace

// Returns 1 when the share has the requested name at the end, also when it had it already, and 0
// on failure. The caller's name is not updated; later steps take the new one from shareinfo.
int ShareHandler::RenameShare(std::string& name, Json::Value& shareinfo) {
  if (!shareinfo.isMember("name")) {
    MLOG_ERR("%s:%d Can't find new share name");
    return 0;
  }
  const std::string newName = shareinfo["name"].asString();
  // An unchanged name returns before the name check, so a share can be edited even if its present
  // name would be refused today.
  if (newName == name) return 1;
  const int check = ShareNameCheck(newName.c_str());
  // The result is a set of bits when it is not negative. The sign is tested first because a
  // negative number has high bits set and could look like a refusal; that case is left to
  // TANEShareRename.
  if (check >= 0 && (check & TANE_SHARE_NAME_INVALID)) {
    Fail(tane::module::kCodeNameRefused);
    return 0;
  }
  if (TANEShareRename(name.c_str(), newName.c_str()) < 0) {
    switch (KLIBCErrGet()) {
      case TANE_ERR_SHARE_NOT_FOUND:
        Fail(tane::module::kCodeNoShare);
        MLOG_ERR("%s:%d Error: share [%s] is not exists.", name.c_str());
        break;
      case TANE_ERR_SHARE_EXISTS:
        Fail(tane::module::kCodeShareExists);
        MLOG_ERR("%s:%d Error: share [%s] already exists.", newName.c_str());
        break;
      case TANE_ERR_ACL_UNSUPPORTED:
        Fail(tane::module::kCodeAclUnsupported);
        MLOG_PLAT("%s:%d Error: ACL is not support for this volume or share name %s.[0x%04X %s:%d]",
                  newName.c_str());
        break;
      case TANE_ERR_NOT_ENCRYPTED:
        Fail(tane::module::kCodeEncryptionUnsupported);
        MLOG_ERR("%s:%d Error: %s Encrtyption is not support.", newName.c_str());
        break;
      case TANE_ERR_SHARE_NAME:
        Fail(tane::module::kCodeBadShareName);
        MLOG_ERR("%s:%d Error: share [%s] is invalid share name.", newName.c_str());
        break;
      case TANE_ERR_HAS_MOUNT:
        Fail(tane::module::kCodeRenameMountInside);
        MLOG_ERR("%s:%d Error: share [%s] has mount point on it.", name.c_str());
        break;
      case TANE_ERR_LOCKED:
        Fail(tane::module::kCodeSnapBusy);
        MLOG_ERR("%s:%d Error: %s snapshot is busy.", newName.c_str());
        break;
      // An error without a case of its own is logged and sets no specific code through Fail.
      default:
        MLOG_PLAT("%s:%d Error: [0x%04X %s:%d]");
        break;
    }
    return 0;
  }
  // The share already has its new name at this point, so a snapshot task that cannot be updated is
  // logged and the rename still counts as done.
  if (!SchedUpdateConf(name, newName))
    MLOG_ERR("%s:%d Failed to update share schedule snapshot config");
  return 1;
}

// Rewrites the command and title of the share's scheduled snapshot task for the new name. It looks
// up the snapshot settings under newName, so it must run after the rename.
int ShareHandler::SchedUpdateConf(const std::string& oldName, const std::string& newName) {
  (void)oldName;
  SchedTaskOwner task(TANESchedTaskAllocFast());
  if (!task) {
    MLOG_PLAT("%s:%d Failed to create new task schedule.[0x%04X %s:%d]");
    return 0;
  }
  char id[1024] = {0};
  // Three results are told apart: -1 is a failure, 0 means that no task is stored and there is
  // nothing to do, and otherwise id holds the task number as text.
  const int found = TANEShareSnapConfGet(newName.c_str(), "schedule_task_id", id, sizeof(id));
  if (found == -1) {
    MLOG_PLAT("%s:%d Failed to get share(%s) sharesnap config [0x%04X %s:%d]", newName.c_str());
    return 0;
  }
  if (found == 0) return 1;
  char* end = nullptr;
  const long taskId = strtol(id, &end, 10);
  // The whole text must be a number. "12" leaves end on the terminator and passes, "12x" leaves it
  // on the x and is refused. Empty text needs its own test, since strtol returns 0 for it with end
  // on the terminator.
  if (*id == '\0' || *end != '\0' || TANESchedTaskLoad(task.get(), taskId) < 0) {
    MLOG_ERR("%s:%d Failed to load task(id:%s) from TaskScheduler", id);
    return 0;
  }
  const std::string command = SnapSchedCommand(newName), title = SnapSchedTaskName(newName);
  // The calls stop at the first failure, so the task is not saved with just one of the two texts
  // changed.
  if (TANESchedCTaskSetCommand(task.get(), command.c_str()) < 0 ||
      TANESchedCTaskSetName(task.get(), title.c_str()) < 0 || TANESchedTaskSave(task.get()) < 0) {
    MLOG_PLAT("%s:%d Save task failed. [0x%04X %s:%d]");
    return 0;
  }
  return 1;
}

// Switches the automatic mount of an encrypted share on or off. It does not convert a share: a
// request whose encryption value differs from the present state returns 0.
int ShareHandler::UpdateEncShare(const Json::Value& shareinfo, _tag_TANESHARE* share) {
  if (!share) {
    Fail(tane::module::kCodeDefault);
    return 0;
  }
  if (!shareinfo["encryption"].isBool()) {
    MLOG_ERR("%s:%d Missing parameter: shareinfo.encryption");
    Fail(tane::module::kCodeBadParam);
    return 0;
  }
  if (!shareinfo["enc_auto_mount"].isBool()) {
    MLOG_ERR("%s:%d Missing parameter: shareinfo.enc_auto_mount");
    Fail(tane::module::kCodeBadParam);
    return 0;
  }
  int encrypted = 0, autoMount = 0;
  KLIBShareIsEncryptionGet(share, &encrypted);
  KLIBShareIsAutoDecryptGet(share, &autoMount);
  const bool wantEncrypted = shareinfo["encryption"].asBool();
  const bool wantAuto = shareinfo["enc_auto_mount"].asBool();
  if (!encrypted) {
    // A normal share that is to stay normal has no automatic mount to change, so enc_auto_mount is
    // ignored.
    if (!wantEncrypted) return 1;
    MLOG_ERR("%s:%d can't change normal to encryption share");
    return 0;
  }
  if (!wantEncrypted) {
    MLOG_ERR("%s:%d can't change encryption share to normal share");
    return 0;
  }
  if (autoMount && !wantAuto) {
    // The flag is cleared first and the key file goes only once that has worked; the result of the
    // removal does not affect the answer.
    if (KLIBShareIsAutoDecryptSet(share, 0) < 0) return 0;
    TANEShareEncKeyFileUnlink(share);
    return 1;
  }
  if (!autoMount && wantAuto) {
    if (!shareinfo["eam_passwd"].isString()) {
      MLOG_ERR("%s:%d Missing parameter: shareinfo.eam_passwd");
      Fail(tane::module::kCodeBadParam);
      return 0;
    }
    const char* password = shareinfo["eam_passwd"].asCString();
    // The password is proved before the flag or the key is touched, so a wrong one changes
    // nothing.
    if (TANEShareEncKeyVerify(share, password) < 0) {
      MLOG_PLAT("%s:%d Failed to verify password of '%s' [0x%04X %s:%d]", share->szName.c_str());
      Fail(tane::module::kCodeWrongPassword);
      return 0;
    }
    if (KLIBShareIsAutoDecryptSet(share, 1) < 0) return 0;
    // Returning 0 here keeps UpdateShareAttribute from going on to TANEShareUpdate with a flag
    // that has no saved key.
    if (TANEShareEncKeySave(share, password) < 0) {
      MLOG_PLAT("%s:%d Failed to save key of '%s' [0x%04X %s:%d]", share->szName.c_str());
      return 0;
    }
  }
  // Also reached when the setting already is as requested; no password is needed then.
  return 1;
}

int ShareHandler::UpdateShareAttribute(Json::Value& shareinfo) {
  const std::string name = shareinfo["name"].asString();
  ShareOwner share;
  if (!MREAD_SHARE(name, share, tane::module::ShareReadLog::kPlatform)) return 0;
  if (shareinfo.isMember("enc_auto_mount") && !UpdateEncShare(shareinfo, share.get())) {
    MLOG_ERR("%s:%d failed to update encryption share status");
    return 0;
  }
  AppliedAttributes applied;
  if (!ApplyShareAttributes(shareinfo, share.get(), ShareWrite::kSet, &applied)) return 0;
  if (TANEShareUpdate(share.get()) < 0) {
    MapShareWriteError(ShareWrite::kSet, name, share->szPath);
    return 0;
  }
  if (applied.recycleChanged) {
    const bool on = shareinfo["enable_recycle_bin"].asBool();
    TANELogSet1(2, 1, on ? kEventRecycleOn : kEventRecycleOff, name.c_str(), nullptr, nullptr,
                nullptr);
  }
  if (BoolOfKey(shareinfo, "enable_recycle_bin") &&
      TANERecycleMkdirBinShare(name.c_str(), 1, BoolOfKey(shareinfo, "recycle_bin_admin_only"), 0,
                               0) < 0)
    MLOG_ERR("%s:%d mkdir recycle bin failed, share=%s", name.c_str());
  if (applied.unite && CheckShareIsAnonymousRoot(name) &&
      KLIBShareUserRightGet("ftp", share.get()) == TANE_RIGHT_NA)
    shareinfo["is_ftp_anonymous_chroot_conflict"] = true;
  return 1;
}
