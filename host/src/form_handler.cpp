// ServerFormHandler: the handler's lock on its lock file, bounded waiting, form errors.
#include "tane_webapi/form_handler.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tane/conf.h"
#include "tane/root.h"
#include "tane_webapi/api_request.h"
#include "tane_webapi/module_table.h"

namespace {

constexpr long kDefaultLockTimeoutMs = 10000;

long LockTimeoutMs() {
  std::string text = TaneConf().Def("webapi_lock_timeout_ms", "");
  if (text.empty()) return kDefaultLockTimeoutMs;
  char* end = nullptr;
  long ms = std::strtol(text.c_str(), &end, 10);
  if (end == text.c_str() || *end != '\0' || ms < 0) return kDefaultLockTimeoutMs;
  return ms;
}

}  // namespace

ServerFormHandler::ServerFormHandler(const char* lockFile) {
  std::snprintf(lockPath_, sizeof(lockPath_), "%s", lockFile ? lockFile : "");
}

// Closing the lock (lock_) drops this descriptor's hold; a background child that inherited
// it keeps the lock until it ends, so no unlock here.
ServerFormHandler::~ServerFormHandler() = default;

bool ServerFormHandler::Process() { return false; }

void ServerFormHandler::HandleLoadAction() {}

void ServerFormHandler::HandleApplyAction() {}

bool ServerFormHandler::ExLock() { return TakeLock(true); }

bool ServerFormHandler::ShLock() { return TakeLock(false); }

bool ServerFormHandler::Authenticate() { return true; }

bool ServerFormHandler::TakeLock(bool exclusive) {
  if (lockPath_[0] != '/') return false;
  // On a held descriptor the lock is converted (shared <-> exclusive).
  if (lock_.held()) return lock_.Relock(exclusive, LockTimeoutMs()) == 0;
  return lock_.Lock(tane::RootPath(lockPath_), exclusive, LockTimeoutMs()) == 0;
}

void ServerFormHandler::SetFormErrInfo(const char* section, const char* key, int flags) {
  TANE::APIResponse* response = TANE::CurrentResponse();
  if (response) response->SetFormError(section ? section : "", key ? key : "");
}

int ServerFormHandler::LockFile(const char* path, bool exclusive, int* fd) {
  if (!path || path[0] != '/' || !fd) return 0;
  tane::FileLock lock;
  if (lock.Lock(tane::RootPath(path), exclusive, LockTimeoutMs()) != 0) return 0;
  *fd = lock.release();
  return 1;
}

void ServerFormHandler::UnlockFile(int fd) { tane::FileLock(tane::UniqueFd(fd)).Unlock(); }
