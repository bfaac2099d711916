// What the share JSON of list and get reads of the request's flags object, read once per
// request instead of once per share, and what a listing reads once for all its shares.
#pragma once

#include <json/json.h>

#include <memory>
#include <string>
#include <vector>

#include "tane/system/task.h"

namespace tane::module {

// The flags that FillGetShareParam sets, as booleans: `On` a flag present and true, `Present`
// a flag present whatever its value.
struct ShareJsonFlags {
  explicit ShareJsonFlags(const Json::Value& flags);

  bool showHidden, showAdvPriv, showRecyclebin, showAdvSetting;
  bool showEnc, knowsSupportEnc, supportEnc;
  bool aclMode, needMigrate, serviceShare, disableList, disableModify, disableDownload;
  bool unitePermission, supportAcl, syncShare, knowsSupportS2S, supportS2S;
  bool forceReadonly, forceReadonlyReason, forceReadonlySubscriber, shareMoving;
  bool snapshotBrowsing, shareQuota, snapshotInfo, snapshotList, snapshotSchedule;
  bool lastSnapshot, snapshotCount, cowPresent, compressPresent, supportSnapshot;
  bool clusterShare, exfatShare, coldStorageShare;
  bool wantsSnapshotKeys;  // some flag asks for a key of snapshot-capable shares only
};

// The share-move tasks of "@administrators", read on the first share that asks and used for
// the others of the same request.
class MoveTasks {
 public:
  // Whether a live move task names the share (its id "@administrators/<id>" in taskId); a
  // task whose process is gone is removed on the way, as the share it names is asked.
  bool IsMoving(const char* name, std::string& taskId);

 private:
  struct Entry {
    std::shared_ptr<VUK::Task> task;  // null: unreadable, the search ends there
    std::string id;
    bool hasName = false;
    std::string name;
    bool removed = false;
  };
  bool loaded_ = false;
  std::vector<Entry> entries_;
};

// One request's pass over its shares: the flags and what is read once.
struct ShareJsonPass {
  explicit ShareJsonPass(const Json::Value& flags) : flags(flags) {}
  ShareJsonFlags flags;
  MoveTasks moves;
};

}  // namespace tane::module
