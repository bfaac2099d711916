// ShareMigrationHandler: "TANE.Core.Share.Migration" and ".Migration.Task": conversion of permission lists to ACLs.
// One object per request, built by the entry function; the operations answer the response.
#pragma once

#include <json/json.h>
#include "tane/acl.h"

#include "frame/log.h"
#include "tane_webapi/api_request.h"
#include "tane_webapi/form_handler.h"

#ifndef TANE_LOG_TAG
#define TANE_LOG_TAG "migration"
#endif

class ShareMigrationHandler : public ServerFormHandler {
 public:
  ShareMigrationHandler(TANE::APIRequest* request, TANE::APIResponse* response);
  ~ShareMigrationHandler() override;
  void HandleLoadAction() override;
  void HandleApplyAction() override;

  // API methods (one per row of the method table).
  void CheckShareACL();
  void MigrateStart();
  void MigrateStatus();
  void MigrateStop();
  void MigrateList();

 private:
  int errorCode_ = 3300;
  int count_ = 0;
  int total_ = 0;
  int current_ = 0;
  Json::Value result_;
  TANE_ACL* acl_ = nullptr;
  TANE_ACL* acl2_ = nullptr;
  TANE::APIRequest* request_;
  TANE::APIResponse* response_;
};
