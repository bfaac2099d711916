// Reaches the private operations of a ShareHandler built on a test request.
#pragma once

#include <json/json.h>

#include "share/share_handler.h"

class ShareHandlerTestPeer {
 public:
  ShareHandlerTestPeer() : handler_(&request_, &response_) {}
  int UpdateBtrfsShareAttribute(Json::Value info) {
    return handler_.UpdateBtrfsShareAttribute(info);
  }
  int PauseService(const char* name) { return handler_.PauseService(name); }
  void ResumeService() const { handler_.ResumeService(); }
  // The services PauseService paused, as the move task is given them.
  void PausedInto(Json::Value& params) const {
    params["needResumeIndexd"] = handler_.needResumeIndexd;
    params["needResumeMkthumbd"] = handler_.needResumeMkthumbd;
    params["needResumeMkflvd"] = handler_.needResumeMkflvd;
  }
  // The exclusive lock of the share writers, as a set that starts a move holds it.
  int LockShares(int* fd) { return handler_.LockFile("/tmp/sharelock", true, fd); }
  // The move task's child, run in this process.
  static void RunMoveChild(TANE::APIRequest* request, TANE::APIResponse* response,
                           Json::Value* params) {
    ShareHandler::ShareMoveChildFunc(request, response, params);
  }

 private:
  TANE::APIRequest request_;
  TANE::APIResponse response_;
  ShareHandler handler_;
};
