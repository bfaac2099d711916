// ShareMigrationHandler: its construction, with the empty inherit-flagged ACL that SetInherit
// writes on the entries it converts.
#include "migration/migration_handler.h"

ShareMigrationHandler::ShareMigrationHandler(TANE::APIRequest* request, TANE::APIResponse* response)
    : HandlerFrame(request, response) {
  inheritAcl_.reset(TANEACLAlloc(0));
  if (!inheritAcl_) {
    MLOG_ERR("%s:%d TANEACLAlloc fail");
  } else {
    inheritAcl_->flags = TANE_ACL_FLAG_INHERIT;
  }
}
