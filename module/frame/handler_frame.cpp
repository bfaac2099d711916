// HandlerFrame: the steps every method shares (the rule check, the handler's locks with their
// log lines and 3328, the logged share read) and the request's parameters.
#include "frame/handler_frame.h"

#include "frame/log.h"
#include "tane/share/record.h"
#include "tane/base/conf.h"

namespace tane::module {

HandlerFrame::HandlerFrame(TANE::APIRequest* request, TANE::APIResponse* response)
    : ServerFormHandler(TANE_SHARE_LOCK), request_(request), response_(response) {}

HandlerFrame::~HandlerFrame() = default;

bool HandlerFrame::CheckRules(const Rules& rules) {
  return rules.Check(request_) || Fail(kCodeBadParam);
}

bool HandlerFrame::TakeShLock(const char* tag, int line) {
  if (ShLock()) return true;
  tane::module::LogLine(LOG_ERR, "%s:%d ShLock failed.", tag, line);
  return Fail(kCodeLockFailed);
}

bool HandlerFrame::TakeExLock(const char* tag, int line) {
  if (ExLock()) return true;
  tane::module::LogLine(LOG_ERR, "%s:%d ExLock failed.", tag, line);
  return Fail(kCodeLockFailed);
}

bool HandlerFrame::ExLockUnlessEncrypting() {
  if (KLIBCFileExist("/tmp/enc.share.lock") == 1) {
    SetFormErrInfo("common", "error_apply_occupied", 0);
    return false;
  }
  return ServerFormHandler::ExLock();
}

bool HandlerFrame::ReadShare(const char* tag, int line, const std::string& name, ShareOwner& share,
                             ShareReadLog log) {
  // Passes the address of errorCode_, so a failure that has no code of its own keeps the value
  // already there, 3300 unless a step has changed it.
  return ShareGetLogged(tag, line, name.c_str(), share.addr(), &errorCode_, log);
}

Json::Value HandlerFrame::Param(const char* name) const {
  return request_->GetParam(name, Json::Value());
}

std::string HandlerFrame::StringParam(const char* name) const {
  // One buffer, handed on: a password read here leaves no copy behind.
  std::string text;
  if (!TextParam(name, &text)) text.clear();
  return text;
}

bool HandlerFrame::HasParam(const char* name) const { return request_->HasParam(name); }

bool HandlerFrame::TextParam(const char* name, std::string* text) const {
  return request_->GetTextParam(name, text);
}

}  // namespace tane::module
