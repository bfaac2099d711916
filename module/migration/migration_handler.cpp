#include "migration/migration_handler.h"

ShareMigrationHandler::ShareMigrationHandler(TANE::APIRequest* request, TANE::APIResponse* response)
    : ServerFormHandler("/tmp/sharelock"), request_(request), response_(response) {
  acl_ = TANEACLAlloc(0);
  if (!acl_) {
    MLOG_ERR("%s:%d TANEACLAlloc fail");
  } else {
    acl_->flags = 1;
  }
}

ShareMigrationHandler::~ShareMigrationHandler() {
  if (acl_) TANEACLFree(acl_);
  if (acl2_) TANEACLFree(acl2_);
}

void ShareMigrationHandler::HandleLoadAction() {}

void ShareMigrationHandler::HandleApplyAction() {}
