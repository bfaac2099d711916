// ShareCryptoHandler: "TANE.Core.Share.Crypto", ".CryptoFile", ".Crypto.Key": lock, unlock, key
// export and verify. One object per request, built by the entry function; the operations answer the
// response.
#pragma once

#include <json/json.h>

#include <string>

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
  // Unlocks share name with a password or key string under the exclusive lock and asks for
  // the share path to be indexed. False with the error code set (unchanged for null
  // arguments and unmapped platform errors).
  bool MountShare(const char* name, const char* key);
  // Checks password against share name without mounting. False with 402, 3308, or the code
  // left as it was (logged).
  bool VerifyPassword(std::string name, std::string password);
  // The share's services and feasibility conflicts of an unmount, into result (see
  // PreActionUnmountShare). False with the code left at 3300 (logged).
  bool AddPauseServices(const std::string& name, Json::Value& result);
  bool AddUnmountConflicts(const std::string& name, Json::Value& result);
  // Streams the key file at path (a system path) as the download of share name; logs and
  // writes nothing when it cannot.
  void SendKeyFile(const std::string& name, const char* path);
};
