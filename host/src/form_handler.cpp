// ServerFormHandler: the handler's flock on its lock file, bounded waiting, form errors.
#include "tane_webapi/form_handler.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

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

// flock with LOCK_NB, retried until the configured time has passed. true when taken.
bool FlockBounded(int fd, bool exclusive) {
  const int op = (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(LockTimeoutMs());
  auto pause = std::chrono::milliseconds(2);
  for (;;) {
    if (flock(fd, op) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    std::this_thread::sleep_for(std::min(pause, left));
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

// Opens (making it when missing) a lock file. A symbolic link there is not followed, and a
// file that is not a regular one of this process's own user (root, on a system) is
// refused: whoever else could open it could hold the lock. -1 when refused.
int OpenLockFile(const char* systemPath) {
  std::string real = tane::RootPath(systemPath);
  int fd = open(real.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    close(fd);
    errno = EPERM;
    return -1;
  }
  // A file left readable by others (an older 0644 one) could be opened and flocked by them.
  if ((st.st_mode & 077) != 0) fchmod(fd, st.st_mode & 0700);
  return fd;
}

}  // namespace

ServerFormHandler::ServerFormHandler(const char* lockFile) {
  std::snprintf(lockPath_, sizeof(lockPath_), "%s", lockFile ? lockFile : "");
}

ServerFormHandler::~ServerFormHandler() {
  // Closing drops this descriptor's hold; a background child that inherited it keeps the
  // lock until it ends, so no LOCK_UN here.
  if (lockFd_ >= 0) close(lockFd_);
}

bool ServerFormHandler::Process() { return false; }

void ServerFormHandler::HandleLoadAction() {}

void ServerFormHandler::HandleApplyAction() {}

bool ServerFormHandler::ExLock() { return TakeLock(true); }

bool ServerFormHandler::ShLock() { return TakeLock(false); }

bool ServerFormHandler::Authenticate() { return true; }

bool ServerFormHandler::TakeLock(bool exclusive) {
  if (lockPath_[0] != '/') return false;
  if (lockFd_ < 0) {
    lockFd_ = OpenLockFile(lockPath_);
    if (lockFd_ < 0) return false;
  }
  // On a held descriptor flock converts the lock (shared <-> exclusive).
  return FlockBounded(lockFd_, exclusive);
}

void ServerFormHandler::SetFormErrInfo(const char* section, const char* key, int flags) {
  TANE::APIResponse* response = TANE::CurrentResponse();
  if (response) response->SetFormError(section ? section : "", key ? key : "");
}

int ServerFormHandler::LockFile(const char* path, bool exclusive, int* fd) {
  if (!path || path[0] != '/' || !fd) return 0;
  int lockFd = OpenLockFile(path);
  if (lockFd < 0) return 0;
  if (!FlockBounded(lockFd, exclusive)) {
    close(lockFd);
    return 0;
  }
  *fd = lockFd;
  return 1;
}

void ServerFormHandler::UnlockFile(int fd) {
  if (fd < 0) return;
  flock(fd, LOCK_UN);
  close(fd);
}
