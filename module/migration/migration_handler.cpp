#include "migration/migration_handler.h"

ShareMigrationHandler::ShareMigrationHandler(TANE::APIRequest* request, TANE::APIResponse* response)
    : HandlerFrame(request, response) {
  inheritAcl_ = TANEACLAlloc(0);
  if (!inheritAcl_) {
    MLOG_ERR("%s:%d TANEACLAlloc fail");
  } else {
    inheritAcl_->flags = TANE_ACL_FLAG_INHERIT;
  }
}

ShareMigrationHandler::~ShareMigrationHandler() {
  if (inheritAcl_) TANEACLFree(inheritAcl_);
  if (webDefaultAcl_) TANEACLFree(webDefaultAcl_);
  if (mountList_) KLIBCSzListFree(mountList_);
}
