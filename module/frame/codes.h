// API error codes the module answers, by name. The values are the web client's; each method's
// comment says which it sets. Platform error codes are in tane/error.h (TANE_ERR_...).
#pragma once

namespace tane::module {

enum ApiCode : int {
  kCodeDefault = 3300,     // any failure without a code of its own
  kCodeBadParam = 403,     // a parameter rule failed
  kCodeNoShare = 402,      // the named folder does not exist
  kCodeLockFailed = 3328,  // the handler lock or the share's lock was not obtained
  kCodeNoTaskId = 114,     // a task method without its task id
  kCodeTaskQuery = 117,    // the polling facility failed to list tasks or read a status
};

}  // namespace tane::module
