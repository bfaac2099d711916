// ShareHandler: restore, a shared folder rolled back to one of its snapshots (optionally
// with the settings saved with it). The platform does the roll-back; the module refuses an
// unlocked encrypted folder, maps the platform's refusals and writes the event.
#include <cstdlib>

#include "frame/handler_frame.h"
#include "share/share_handler.h"
#include "tane/system/eventlog.h"
#include "tane/fs/fs.h"
#include "tane/share/attr.h"
#include "tane/snapshot/snapshot.h"

using tane::ShareOwner;
using tane::module::kTypeString;
using tane::module::Rules;

namespace {

enum : unsigned int {
  kEventRestoreOk = 0x13C00005,
  kEventRestoreFailed = 0x13C00006,
};

}  // namespace

// The steps between reading the parameters and the event; message gets the platform's
// read-only reason when there is one.
bool ShareHandler::RestoreShareSteps(const std::string& name, const std::string& snapshot,
                                     bool restoreConfig, std::string& message) {
  ShareOwner share;
  if (!MREAD_SHARE(name, share, tane::module::ShareReadLog::kLockAware)) return false;
  int encrypted = 0;
  if (KLIBShareIsEncryptionGet(share.get(), &encrypted) != -1 && encrypted &&
      TANEFSDirIsMntPoint(share->szPath.c_str()) == 1)
    return Fail(tane::module::kCodeEncryptedUnlocked);
  if (TANEShareSnapRestore(share.get(), snapshot.c_str(), restoreConfig ? 1 : 0) >= 0) return true;
  switch (KLIBCErrGet()) {
    case TANE_ERR_REFUSED:
      return Fail(tane::module::kCodeSnapBusy);
    case TANE_ERR_READ_ONLY: {
      char* reason = nullptr;
      const int can = TANEShareAttrReadOnlyCanReg(name.c_str(), 0, &reason);
      if (reason) {
        message = reason;
        free(reason);
      }
      if (can != 0) return Fail(tane::module::kCodeSnapBusy);
      if (KLIBCErrGet() == TANE_ERR_READ_ONLY && !message.empty()) {
        Json::Value data(Json::objectValue);
        data["errMsg"] = message;
        return Fail(tane::module::kCodeReadOnlyReason, data);
      }
      MLOG_PLAT("%s:%d Fail to get err message of read-only attr. [0x%04X %s:%d]");
      return false;
    }
    case TANE_ERR_HAS_MOUNT:
      MLOG_ERR("%s:%d Error: share [%s] has mount point on it.", name.c_str());
      return Fail(tane::module::kCodeHasMountPoint);
    case TANE_ERR_SHARE_CONF_RESTORE:
      MLOG_ERR("%s:%d Error: share [%s] cann't restore share config.", name.c_str());
      return Fail(tane::module::kCodeConfRestore);
    default:
      MLOG_PLAT("%s:%d Error: Share[%s] restore to snapshot[%s] failed. [0x%04X %s:%d]",
                name.c_str(), snapshot.c_str());
      return false;
  }
}

// Answers null. A request that fails the rule set gets no answer from the module (the host
// answers it, as any method that answers nothing).
void ShareHandler::RestoreShare() {
  Answer([&](Json::Value&) {
    if (!CheckRules(Rules()
                        .Add("name", kTypeString, true)
                        .Add("snapshot", kTypeString, true)
                        .Add("restore_config", tane::module::kTypeBool, false))) {
      Streamed();
      return false;
    }
    const std::string name = StringParam("name");
    const std::string snapshot = StringParam("snapshot");
    const Json::Value config = Param("restore_config");
    const bool restoreConfig = config.isBool() && config.asBool();
    std::string message;
    const bool ok = RestoreShareSteps(name, snapshot, restoreConfig, message);
    if (!name.empty() && !snapshot.empty()) {
      TANELogSet1(TANE_LOG_CAT_SHARE, ok ? TANE_LOG_INFO : TANE_LOG_ERROR,
                  ok ? kEventRestoreOk : kEventRestoreFailed, name.c_str(), snapshot.c_str(),
                  ok || message.empty() ? nullptr : message.c_str(), nullptr);
    }
    return ok;
  });
}
