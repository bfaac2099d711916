// ShareHandler: "TANE.Core.Share": list, get, create, clone, delete, restore, edit and move of shared folders.
// One object per request, built by the entry function; the operations answer the response.
#pragma once

#include <json/json.h>

#include <string>

#include "tane/conf.h"
#include "tane/share.h"

#include "frame/log.h"
#include "tane_webapi/api_request.h"
#include "tane_webapi/form_handler.h"

#ifndef TANE_LOG_TAG
#define TANE_LOG_TAG "share"
#endif

class ShareHandler : public ServerFormHandler {
 public:
  ShareHandler(TANE::APIRequest* request, TANE::APIResponse* response);
  ~ShareHandler() override;
  void HandleLoadAction() override;
  void HandleApplyAction() override;
  bool ExLock() override;

  // API methods (one per row of the method table).
  void CreateShare();
  void UpdateShare();
  void PreActionUpdateShare();
  void ListShare();
  void GetShare();
  void DeleteShare();
  void PreActionDeteleteShare();
  void MoveShareStatus();
  void MoveShareStop();
  void RestoreShare();
  void CloneShare();

 private:
  TaneConf conf_;
  TANE::APIRequest* request_;
  TANE::APIResponse* response_;
  bool needResumeIndexd = false;
  bool needResumeMkthumbd = false;
  bool needResumeMkflvd = false;
  int errorCode_ = 3300;

  // List and get (share_list.cpp).
  bool FillGetShareParam(Json::Value& flags);
  // The enumeration callback of ListShare: 0 keeps the share, 1 leaves it out.
  static int ListShareEnumCallback(_tag_TANESHARE* share, void* flags);

  // Share record to JSON (share_json.cpp).
  static void ShareStrctToJson(_tag_TANESHARE* share, Json::Value* flags, Json::Value& out);
  static void FillSnapshotList(_tag_TANESHARE* share, Json::Value& out);
  static void FillSnapshotSchedule(_tag_TANESHARE* share, Json::Value& out);
  static bool IsShareMoving(const char* name, std::string& taskId);
  // 3 SD card, 1 USB, 2 eSATA, 0 internal.
  static int CheckIsExternalShare(std::string name);
  bool IsSupportEncryption();
};
