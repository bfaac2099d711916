#include "share/share_handler.h"

ShareHandler::ShareHandler(TANE::APIRequest* request, TANE::APIResponse* response)
    : ServerFormHandler("/tmp/sharelock"), request_(request), response_(response) {}

ShareHandler::~ShareHandler() {}

void ShareHandler::HandleLoadAction() {}

void ShareHandler::HandleApplyAction() {}

// Refuses at once while an encryption job holds the system (the module only tests the file).
bool ShareHandler::ExLock() {
  if (KLIBCFileExist("/tmp/enc.share.lock") == 1) {
    SetFormErrInfo("common", "error_apply_occupied", 0);
    return false;
  }
  return ServerFormHandler::ExLock();
}
