// Error codes that the host itself answers (the module's codes are its own).
#pragma once

namespace TANE {

enum : int {
  kHostErrInternal = 100,       // the request could not be run (no worker, unreadable answer)
  kHostErrBadRequest = 101,     // malformed request: missing or invalid api, version, method
  kHostErrNoSuchAPI = 102,      // no loaded module serves the API name
  kHostErrNoSuchMethod = 103,   // the API has no such method in that version
  kHostErrBadVersion = 104,     // the API has no such version
  kHostErrNotPermitted = 105,   // the logged-in user is not an administrator
  kHostErrNoSession = 106,      // no session: log in first
  kHostErrWorkerCrashed = 107,  // the worker ended abnormally
  kHostErrWorkerTimeout = 108,  // the worker ran past the time limit and was killed
  kHostErrRefusedParam = 109,   // a parameter that only the server may fill (an upload)
  kHostErrNoAnswer = 110,       // the method turned output off and wrote nothing
  kHostErrCrossSite = 111,      // a browser sent the request from another site's page
  kHostErrLoginBackoff = 407,   // login: too many failed logins (or logins at once); wait
  kHostErrWrongPassword = 400,  // login: unknown account or wrong password
  kHostErrTooLarge = 413,       // the request exceeds the size limit
};

// A short English text for a host error code (the "reason" of an error detail).
inline const char* HostErrorText(int code) {
  switch (code) {
    case kHostErrInternal:
      return "internal error";
    case kHostErrBadRequest:
      return "malformed request";
    case kHostErrNoSuchAPI:
      return "no such API";
    case kHostErrNoSuchMethod:
      return "no such method";
    case kHostErrBadVersion:
      return "no such version";
    case kHostErrNotPermitted:
      return "not permitted";
    case kHostErrNoSession:
      return "no session";
    case kHostErrWorkerCrashed:
      return "worker crashed";
    case kHostErrWorkerTimeout:
      return "worker timed out";
    case kHostErrRefusedParam:
      return "parameter refused";
    case kHostErrNoAnswer:
      return "no answer";
    case kHostErrCrossSite:
      return "cross-site request refused";
    case kHostErrLoginBackoff:
      return "too many login attempts: try again later";
    case kHostErrWrongPassword:
      return "wrong account or password";
    case kHostErrTooLarge:
      return "request too large";
    default:
      return "error";
  }
}

}  // namespace TANE
