// ShareSnapshotHandler: "TANE.Core.Share.Snapshot": snapshots of a shared folder, their schedule and settings.
// One object per request, built by the entry function; the operations answer the response.
#pragma once

#include <json/json.h>

#include "frame/log.h"
#include "tane_webapi/api_request.h"
#include "tane_webapi/form_handler.h"

#ifndef TANE_LOG_TAG
#define TANE_LOG_TAG "snapshot"
#endif

class ShareSnapshotHandler : public ServerFormHandler {
 public:
  ShareSnapshotHandler(TANE::APIRequest* request, TANE::APIResponse* response);
  ~ShareSnapshotHandler() override;
  void HandleLoadAction() override;
  void HandleApplyAction() override;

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
  int errorCode_ = 3300;
  TANE::APIRequest* request_;
  TANE::APIResponse* response_;
};
