// ShareKeyManagerHandler: the "TANE.Core.Share.KeyManager.*" APIs: key store, keys, machine key,
// automatic-mount keys. One object per request, built by the entry function; the operations answer
// the response.
#pragma once

#include <json/json.h>

#include "frame/handler_frame.h"
#include "frame/log.h"

#ifndef TANE_LOG_TAG
#define TANE_LOG_TAG "keymanager"
#endif

class ShareKeyManagerHandler : public tane::module::HandlerFrame {
 public:
  ShareKeyManagerHandler(TANE::APIRequest* request, TANE::APIResponse* response);
  ~ShareKeyManagerHandler() override;

  // API methods (one per row of the method table).
  void KeyManagerExplore();
  void KeyManagerInit();
  void KeyManagerInitByPath();
  void KeyManagerVerify();
  void KeyManagerChangePassphrase();
  void KeyManagerChangeLocation();
  void ConfigGet();
  void ConfigSet();
  void KeyList();
  void KeyAdd();
  void KeyAddByFile();
  void KeySet();
  void KeyDelete();
  void KeyMount();
  void KeyExport();
  void MachineKeyGet();
  void KeyManagerClone();
  void AutoKeyList();
  void AutoKeyMigrate();

 private:
};
