// SharePermission: "TANE.Core.Share.Permission": permission listing and setting.
// One object per request, built by the entry function; the operations answer the response.
#pragma once

#include <json/json.h>

#include "frame/log.h"
#include "tane_webapi/api_request.h"
#include "tane_webapi/form_handler.h"

#ifndef TANE_LOG_TAG
#define TANE_LOG_TAG "permission"
#endif

class SharePermission : public ServerFormHandler {
 public:
  SharePermission(TANE::APIRequest* request, TANE::APIResponse* response);
  ~SharePermission() override;
  void HandleLoadAction() override;
  void HandleApplyAction() override;

  // API methods (one per row of the method table).
  void ListSharePermission();
  void ListSharePermissionByUsr();
  void ListSharePermissionByGrp();
  void SetSharePermission();
  void SetSharePermissioniByUsrGrp();

 private:
  int errorCode_ = 3300;
  TANE::APIRequest* request_;
  TANE::APIResponse* response_;
};
