// ServerFormHandler: the handler's lock on its lock file, bounded waiting, form errors.
#include "tane_webapi/form_handler.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tane/base/conf.h"
#include "tane/base/root.h"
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

// Opens (making it when missing) a lock file. A symbolic link there is not followed, and a
// file that is not a regular one of this process's own user (root, on a system) is
// refused: whoever else could open it could hold the lock. -1 when refused.
tane::UniqueFd OpenLockFile(const char* systemPath) {
  std::string real = tane::RootPath(systemPath);
  tane::UniqueFd fd(open(real.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return fd;
  struct stat st;
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    errno = EPERM;
    return tane::UniqueFd();
  }
  // A file left readable by others (an older 0644 one) could be opened and flocked by them.
  if ((st.st_mode & 077) != 0) fchmod(fd.get(), st.st_mode & 0700);
  return fd;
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
  if (!lock_.held()) {
    tane::UniqueFd fd = OpenLockFile(lockPath_);
    if (!fd) return false;
    lock_ = tane::FileLock(std::move(fd));
  }
  // On a held descriptor the lock is converted (shared <-> exclusive). The time limit is read
  // from the settings only when the lock is not free at once.
  return lock_.Take(exclusive, 0) == 0 || lock_.Take(exclusive, LockTimeoutMs()) == 0;
}

void ServerFormHandler::SetFormErrInfo(const char* section, const char* key, int flags) {
  TANE::APIResponse* response = TANE::CurrentResponse();
  if (response) response->SetFormError(section ? section : "", key ? key : "");
}

int ServerFormHandler::LockFile(const char* path, bool exclusive, int* fd) {
  if (!path || path[0] != '/' || !fd) return 0;
  tane::UniqueFd lockFd = OpenLockFile(path);
  if (!lockFd) return 0;
  tane::FileLock lock(std::move(lockFd));
  if (lock.Take(exclusive, 0) != 0 && lock.Take(exclusive, LockTimeoutMs()) != 0) return 0;
  *fd = lock.release();
  return 1;
}

void ServerFormHandler::UnlockFile(int fd) { tane::FileLock(tane::UniqueFd(fd)).Unlock(); }
