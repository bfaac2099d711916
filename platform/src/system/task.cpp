// The task manager: one JSON file per task, "<run>/tasks/<owner>/<id>.json", written by
// rename so readers always see a whole record; updates are serialised with a FileLock on a
// companion "<id>.lock" file.
#include "tane/system/task.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/dirs.h"
#include "tane/base/error.h"
#include "tane/base/json.h"
#include "tane/base/root.h"
#include "tane/base/testing.h"
#include "tane/base/unique_fd.h"
#include "tane/base/write_all.h"

namespace VUK {
namespace {

bool SafeName(const std::string& s) {
  return !s.empty() && s.find('/') == std::string::npos && s != "." && s != "..";
}

std::string OwnerDir(const std::string& owner) {
  return tane::RootPath("/var/run/tane/tasks/" + owner);
}

bool ReadJson(const std::string& file, Json::Value* out) {
  std::ifstream in(file);
  if (!in) return false;
  Json::CharReaderBuilder rb;
  std::string errs;
  return Json::parseFromStream(rb, in, out, &errs) && out->isObject();
}

bool WriteJson(const std::string& file, const Json::Value& v) {
  std::string text = tane::CompactJson(v);
  std::string tmp = file + ".tmp." + std::to_string(getpid());
  tane::UniqueFd fd(open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd) return false;
  bool ok = tane::fs::WriteAll(fd.get(), text.data(), text.size());
  ok = fd.Close() == 0 && ok;
  if (!ok || rename(tmp.c_str(), file.c_str()) != 0) {
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

}  // namespace

Task::Task(std::string owner, std::string id) : owner_(std::move(owner)), id_(std::move(id)) {}

Task::~Task() { lock_.Unlock(); }

std::string Task::file() const { return OwnerDir(owner_) + "/" + id_ + ".json"; }

bool Task::reload() {
  Json::Value v;
  if (!SafeName(id_) || !ReadJson(file(), &v)) return false;
  record_ = v;
  return true;
}

Json::Value Task::getProperty(const std::string& key) const {
  const Json::Value& props = record_["property"];
  return props.isObject() && props.isMember(key) ? props[key] : Json::Value();
}

bool Task::hasProperty(const std::string& key) const {
  const Json::Value& props = record_["property"];
  return props.isObject() && props.isMember(key);
}

bool Task::beginUpdate() {
  TANE_FAULT_POINT_RET("VUK::Task::beginUpdate", false);
  if (lock_.held() || !SafeName(id_)) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return false;
  }
  std::string base = OwnerDir(owner_) + "/" + id_;
  tane::FileLock lock;
  if (lock.Lock(base + ".lock", true, tane::kLockWaitMs) != 0) {
    KLIBCErrSet(TANE_ERR_IO);
    return false;
  }
  // Under the lock, the record must still be there (remove() may have won the race).
  if (!reload()) {
    lock.Unlock();
    KLIBCErrSet(TANE_ERR_NOT_FOUND);
    return false;
  }
  lock_ = std::move(lock);
  return true;
}

void Task::setProperty(const std::string& key, const Json::Value& value) {
  if (!record_["property"].isObject()) record_["property"] = Json::Value(Json::objectValue);
  record_["property"][key] = value;
}

bool Task::endUpdate() {
  if (!lock_.held()) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return false;
  }
  bool ok = WriteJson(file(), record_);
  lock_.Unlock();
  if (!ok) KLIBCErrSet(TANE_ERR_WRITE);
  return ok;
}

bool Task::waitForDataReady(const std::string& key, int seconds) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds > 0 ? seconds : 0);
  for (;;) {
    if (reload() && hasProperty(key)) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

int Task::getCreatePid() const {
  const Json::Value& pid = record_["pid"];
  return pid.isInt() ? pid.asInt() : 0;
}

void Task::setCreatePid(int pid) { record_["pid"] = pid; }

bool Task::isFinished() const {
  const Json::Value& f = record_["finish"];
  return f.isBool() && f.asBool();
}

bool Task::finish() {
  TANE_FAULT_POINT_RET("VUK::Task::finish", false);
  if (!beginUpdate()) return false;
  record_["finish"] = true;
  return endUpdate();
}

bool Task::remove() {
  TANE_FAULT_POINT_RET("VUK::Task::remove", false);
  if (!SafeName(id_)) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return false;
  }
  std::string base = OwnerDir(owner_) + "/" + id_;
  if (!lock_.held()) lock_.Lock(base + ".lock", true, tane::kLockWaitMs);
  bool ok = unlink((base + ".json").c_str()) == 0 || errno == ENOENT;
  unlink((base + ".lock").c_str());
  lock_.Unlock();
  if (!ok) KLIBCErrSet(TANE_ERR_IO);
  return ok;
}

TaskMgr::TaskMgr(std::string owner) : owner_(std::move(owner)) {}

std::vector<std::string> TaskMgr::getAllTaskId(const std::string& prefix) const {
  std::vector<std::pair<int64_t, std::string>> found;
  if (!SafeName(owner_)) return {};
  std::string dir = OwnerDir(owner_);
  tane::UniqueDir d(opendir(dir.c_str()));
  if (!d) return {};
  while (dirent* e = readdir(d.get())) {
    std::string n = e->d_name;
    if (n.size() <= 5 || n.compare(n.size() - 5, 5, ".json") != 0) continue;
    std::string id = n.substr(0, n.size() - 5);
    if (id.compare(0, prefix.size(), prefix) != 0) continue;
    Json::Value v;
    if (!ReadJson(dir + "/" + n, &v)) continue;
    found.emplace_back(v["seq"].isInt64() ? v["seq"].asInt64() : 0, id);
  }
  d.reset();
  std::sort(found.begin(), found.end());
  std::vector<std::string> ids;
  for (auto& f : found) ids.push_back(f.second);
  return ids;
}

std::shared_ptr<Task> TaskMgr::getTask(const std::string& id) const {
  if (!SafeName(owner_) || !SafeName(id)) return nullptr;
  auto task = std::make_shared<Task>(owner_, id);
  if (!task->reload()) return nullptr;
  return task;
}

std::string TaskMgr::getUniqueTaskId(const std::string& prefix) {
  TANE_FAULT_POINT_RET("VUK::TaskMgr::getUniqueTaskId", "");
  if (!SafeName(owner_) || prefix.find('/') != std::string::npos) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return "";
  }
  std::string dir = OwnerDir(owner_);
  if (!tane::MakeDirs(dir)) {
    KLIBCErrSet(TANE_ERR_IO);
    return "";
  }
  // The owner's sequence number only grows, so an id is never handed out twice.
  tane::FileLock lock;
  if (lock.Lock(dir + "/.seq", true, tane::kLockWaitMs) != 0) {
    KLIBCErrSet(TANE_ERR_IO);
    return "";
  }
  const int fd = lock.fd();
  char buf[32] = {0};
  ssize_t r = pread(fd, buf, sizeof(buf) - 1, 0);
  int64_t seq = r > 0 ? std::atoll(buf) : 0;
  std::string id;
  do {
    ++seq;
    id = prefix + std::to_string(seq);
  } while (access((dir + "/" + id + ".json").c_str(), F_OK) == 0);
  Json::Value rec(Json::objectValue);
  rec["pid"] = static_cast<int>(getpid());
  rec["finish"] = false;
  rec["seq"] = static_cast<Json::Int64>(seq);
  rec["property"] = Json::Value(Json::objectValue);
  std::string text = std::to_string(seq);
  bool ok = ftruncate(fd, 0) == 0 &&
            pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()) &&
            WriteJson(dir + "/" + id + ".json", rec);
  lock.Unlock();
  if (!ok) {
    KLIBCErrSet(TANE_ERR_WRITE);
    return "";
  }
  return id;
}

}  // namespace VUK
