// The share task lock: a flock file per share under the root's run folder.
#include "share/task_hold.h"

#include <cerrno>
#include <mutex>
#include <set>

#include "base/dirs.h"
#include "tane/base/error.h"
#include "tane/base/root.h"

namespace tane {
namespace sharetask {
namespace {

std::mutex gMu;
std::set<std::string> gHeld;  // the shares whose task this process runs

std::string KeyOf(const TANESHARE& share) {
  return share.szUuid.empty() ? share.szName : share.szUuid;
}

bool HeldHere(const std::string& key) {
  std::lock_guard<std::mutex> lock(gMu);
  return gHeld.count(key) != 0;
}

// Opens and locks the share's task lock; 0x0400 or 0x0E00 set on failure.
bool Take(FileLock* lock, const std::string& key, bool exclusive, long waitMs) {
  const std::string dir = RootPath("/var/run/tane/sharetask");
  if (!MakeDirs(dir)) {
    KLIBCErrSet(TANE_ERR_IO);
    return false;
  }
  if (lock->Lock(dir + "/" + key + ".lock", exclusive, waitMs, 0600) == 0) return true;
  KLIBCErrSet(errno == EWOULDBLOCK ? TANE_ERR_LOCKED : TANE_ERR_IO);
  return false;
}

}  // namespace

TaskHold::TaskHold(const TANESHARE& share, long waitMs) : key_(KeyOf(share)) {
  if (!Take(&lock_, key_, true, waitMs)) return;
  std::lock_guard<std::mutex> lock(gMu);
  gHeld.insert(key_);
  held_ = true;
}

TaskHold::~TaskHold() {
  if (!held_) return;
  std::lock_guard<std::mutex> lock(gMu);
  gHeld.erase(key_);
}

UseHold::UseHold(const TANESHARE& share) {
  const std::string key = KeyOf(share);
  ok_ = HeldHere(key) || Take(&lock_, key, false, 0);
}

bool TaskRunning(const std::string& uuid) {
  if (HeldHere(uuid)) return false;
  FileLock probe;
  return !Take(&probe, uuid, false, 0) && KLIBCErrGet() == TANE_ERR_LOCKED;
}

}  // namespace sharetask
}  // namespace tane
