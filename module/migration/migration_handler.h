// ShareMigrationHandler: "TANE.Core.Share.Migration" and ".Migration.Task": conversion of
// permission lists to ACLs. One object per request, built by the entry function; the operations
// answer the response.
#pragma once

#include <json/json.h>
#include "tane/acl.h"
#include "tane/list.h"

#include "frame/handler_frame.h"
#include "frame/log.h"

#ifndef TANE_LOG_TAG
#define TANE_LOG_TAG "migration"
#endif

class ShareMigrationHandler : public tane::module::HandlerFrame {
 public:
  ShareMigrationHandler(TANE::APIRequest* request, TANE::APIResponse* response);
  ~ShareMigrationHandler() override;

  // API methods (one per row of the method table).
  void CheckShareACL();
  void MigrateStart();
  void MigrateStatus();
  void MigrateStop();
  void MigrateList();

 private:
  int total_ = 0;                    // progress steps of the running task
  int done_ = 0;                     // steps reported so far, at most total_
  PKLIBSZLIST mountList_ = nullptr;  // mount points of the mount configuration, loaded once
  Json::Value shares_;               // the "shares" array of the running task
  TANE_ACL* inheritAcl_ = nullptr;   // allocated by the constructor, flag word 1
  TANE_ACL* webDefaultAcl_ = nullptr;
};
