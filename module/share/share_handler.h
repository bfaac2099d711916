// ShareHandler: "TANE.Core.Share": list, get, create, clone, delete, restore, edit and move of shared folders.
// One object per request, built by the entry function; the operations answer the response.
#pragma once

#include <json/json.h>

#include "tane/conf.h"

#include "frame/log.h"
#include "tane_webapi/api_request.h"
#include "tane_webapi/form_handler.h"

#ifndef TANE_LOG_TAG
#define TANE_LOG_TAG "share"
#endif

class ShareHandler : public ServerFormHandler {
 public:
  ShareHandler(TANE::APIRequest* request, TANE::APIResponse* response);
  ~ShareHandler() override;
  void HandleLoadAction() override;
  void HandleApplyAction() override;
  bool ExLock() override;

  // API methods (one per row of the method table).
  void CreateShare();
  void UpdateShare();
  void PreActionUpdateShare();
  void ListShare();
  void GetShare();
  void DeleteShare();
  void PreActionDeteleteShare();
  void MoveShareStatus();
  void MoveShareStop();
  void RestoreShare();
  void CloneShare();

 private:
  TaneConf conf_;
  TANE::APIRequest* request_;
  TANE::APIResponse* response_;
  bool needResumeIndexd = false;
  bool needResumeMkthumbd = false;
  bool needResumeMkflvd = false;
  int errorCode_ = 3300;
};
