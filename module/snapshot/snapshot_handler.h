// ShareSnapshotHandler: "TANE.Core.Share.Snapshot": snapshots of a shared folder, their schedule
// and settings. One object per request, built by the entry function; the operations answer the
// response.
#pragma once

#include <json/json.h>

#include <string>

#include "frame/handler_frame.h"
#include "frame/log.h"
#include "tane/base/list.h"
#include "tane/system/sched.h"
#include "tane/share/record.h"

#ifndef TANE_LOG_TAG
#define TANE_LOG_TAG "snapshot"
#endif

class ShareSnapshotHandler : public tane::module::HandlerFrame {
 public:
  ShareSnapshotHandler(TANE::APIRequest* request, TANE::APIResponse* response);

  // API methods (one per row of the method table).
  void SnapshotCreate();
  void SnapshotList();
  void SnapshotDelete();
  void SnapshotEdit();
  void ScheduleSnapshotSet();
  void ScheduleSnapshotGet();
  void CheckRestoreShareConfig();
  void SnapshotShareConfSet();
  void SnapshotShareConfGet();

 private:
  // Copies snapinfo's "desc" (string) and "lock" (boolean) into the attribute hash; false
  // when the hash could not take them (then nothing may be stored as if they were).
  bool SnapFillSetParam(const Json::Value& snapinfo, PKLIBSZHASH* hash);
  // The steps `create` and `set` begin with: a new attribute hash, the share (read as `list`
  // reads it) and "snapinfo" copied into the hash. False with the code set (and logged).
  bool ReadShareAndSnapinfo(const std::string& name, tane::ShareOwner& share,
                            tane::HashOwner& hash);
  // Adds the attributes named in additional to entry, in their JSON form.
  static void SnapFillGetParam(const Json::Value& additional, Json::Value& entry, PKLIBSZHASH hash);
  // The collecting selector: pages one snapshot into the list context (arg); answers 1.
  static int SnapCollect(const char* time, PKLIBSZHASH attrs, void* arg);
  // Lists the share's snapshots into the list context; 0 success, -1 failure.
  int SnapSelectorProcess(PTANESHARE share, Json::Value& context);
  // Maps the platform error code to the error-code member.
  void SnapErrorCodeSet();
  // What StoreScheduleTask saved before a step failed: a new task's id, or that the existing
  // task was saved changed.
  struct ScheduleSave {
    long newId = -1;
    bool existing = false;
  };
  // The steps of set_schedule after the checks, in this order: the task's state, schedule
  // and (new task) fields, its save, and its id stored in the folder's snapshot settings.
  // False (logged) at the first that fails, saved telling what to undo.
  bool StoreScheduleTask(PTANESCHEDTASK task, long taskId, const std::string& name,
                         tane::HashOwner& hash, ScheduleSave& saved);
};

// The scheduled snapshot task's command line and name for a shared folder; the name is
// placed in the command as one double-quoted word, with '"', '\\', '$' and '`' escaped.
// Each is at most 1023 characters.
std::string SnapSchedCommand(const std::string& shareName);
std::string SnapSchedTaskName(const std::string& shareName);
