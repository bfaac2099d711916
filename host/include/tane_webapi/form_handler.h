// ServerFormHandler: the base class of every module handler. It owns the handler's lock on
// its lock file (flock on the file resolved under the system root); the lock is held until
// the handler is destroyed. Waiting is bounded by the setting "webapi_lock_timeout_ms" of
// the system configuration (default 10000).
#pragma once

#include "tane/base/file_lock.h"

namespace TANE {
class APIRequest;
class APIResponse;
}  // namespace TANE

class ServerFormHandler {
 public:
  explicit ServerFormHandler(const char* lockFile);
  // Slot order is part of the host's interface: Process, HandleLoadAction,
  // HandleApplyAction, destructor, ExLock, ShLock, Authenticate.
  virtual bool Process();
  virtual void HandleLoadAction();
  virtual void HandleApplyAction();
  virtual ~ServerFormHandler();
  virtual bool ExLock();
  virtual bool ShLock();
  virtual bool Authenticate();

  // Records a form error (section, key) for the answer of the current request.
  void SetFormErrInfo(const char* section, const char* key, int flags);
  // An explicit lock on path (system path), exclusive or shared, waiting the bounded time.
  // Returns nonzero and sets *fd on success; 0 on failure.
  int LockFile(const char* path, bool exclusive, int* fd);
  void UnlockFile(int fd);

 private:
  ServerFormHandler(const ServerFormHandler&) = delete;
  ServerFormHandler& operator=(const ServerFormHandler&) = delete;
  bool TakeLock(bool exclusive);

  char lockPath_[256];
  tane::FileLock lock_;
};
