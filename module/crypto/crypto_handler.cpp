#include "crypto/crypto_handler.h"

#include "tane/conf.h"

ShareCryptoHandler::ShareCryptoHandler(TANE::APIRequest* request, TANE::APIResponse* response)
    : ServerFormHandler("/tmp/sharelock"), request_(request), response_(response) {}

ShareCryptoHandler::~ShareCryptoHandler() {}

void ShareCryptoHandler::HandleLoadAction() {}

void ShareCryptoHandler::HandleApplyAction() {}

// Refuses at once while an encryption job holds the system (the module only tests the file).
bool ShareCryptoHandler::ExLock() {
  if (KLIBCFileExist("/tmp/enc.share.lock") == 1) {
    SetFormErrInfo("common", "error_apply_occupied", 0);
    return false;
  }
  return ServerFormHandler::ExLock();
}
