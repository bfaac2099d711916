// ShareCryptoHandler: "TANE.Core.Share.Crypto", ".CryptoFile", ".Crypto.Key": lock, unlock, key
// export and verify. One object per request, built by the entry function; the operations answer the
// response.
#pragma once

#include <json/json.h>

#include "frame/handler_frame.h"
#include "frame/log.h"

#ifndef TANE_LOG_TAG
#define TANE_LOG_TAG "crypto"
#endif

class ShareCryptoHandler : public tane::module::HandlerFrame {
 public:
  ShareCryptoHandler(TANE::APIRequest* request, TANE::APIResponse* response);
  ~ShareCryptoHandler() override;
  bool ExLock() override;

  // API methods (one per row of the method table).
  void UnmountShare();
  void PreActionUnmountShare();
  void MountShareByPassword();
  void MountShareByFile();
  void ExportEncKEy();
  void VerifyEncKey();

 private:
};
