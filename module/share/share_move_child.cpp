// ShareHandler: the move task's child: checks, the move or transform itself with its
// progress reports, and the end (services, reload, lock).
#include <ftw.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <csignal>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "share/share_handler.h"
#include "share/share_move_state.h"
#include "tane/base/file_lock.h"
#include "tane/service/service.h"
#include "tane/share/attr.h"
#include "tane/folder/move.h"
#include "tane/snapshot/snapshot.h"

using tane::ShareArgsOwner;
using tane::ShareOwner;

namespace share_move {

// One state per process, which the starting request fills and the child inherits. The progress
// callback gets byte counts and no context argument, so it finds the task, the totals and the
// response here.
MoveState& State() {
  static MoveState state;
  return state;
}

}  // namespace share_move

namespace {

volatile sig_atomic_t gStopSignalled = 0;

void OnStopSignal(int) { gStopSignalled = 1; }

// stop_move's SIGTERM, for the child's whole life: before the move it keeps the move from
// starting, during the copy the platform takes it over, after the switch it is too late; in
// every case the child goes on to its end, which resumes what set paused.
void CatchStopSignal() {
  struct sigaction stop {};
  stop.sa_handler = OnStopSignal;
  stop.sa_flags = SA_RESTART;  // the task's waits go on
  sigemptyset(&stop.sa_mask);
  sigaction(SIGTERM, &stop, nullptr);
}

// Sums of the walk of a folder that is to be encrypted (nftw has no context argument).
uint64_t gWalkSize = 0;
bool gWalkLongName = false;

// Adds up the sizes of regular files and notes any name, folders included, longer than 143 bytes.
// ftw->base is the offset of the last path component: for "/volume1/photo/a.jpg" it is 15, so
// strlen sees "a.jpg" and gives 5. Returning 0 keeps nftw walking, so the sum is complete even
// after a long name was found.
int SumForEncryption(const char* path, const struct stat* st, int flag, struct FTW* ftw) {
  if (strlen(path + ftw->base) > 143) gWalkLongName = true;
  if (flag == FTW_F && S_ISREG(st->st_mode)) gWalkSize += static_cast<uint64_t>(st->st_size);
  return 0;
}

}  // namespace

// Returns 1 when an id was found and 0 otherwise. A failed read is logged and treated like a share
// without a schedule, so it does not stop the move.
int ShareHandler::SchedIDGet(const char* name, char* buf, int size) {
  const int found = TANEShareSnapConfGet(name, "schedule_task_id", buf, size);
  if (found == -1) {
    MLOG_ERR("%s:%d Failed to get share(%s) schedule task id", name);
    return 0;
  }
  return found == 1 ? 1 : 0;
}

// Gives pollers an answer before the size check, which may have to walk the whole share.
void ShareHandler::WriteShareCheckingStart() {
  Json::Value answer(Json::objectValue);
  answer["percent"] = 0;
  answer["status"] = "checking";
  if (share_move::State().response) share_move::State().response->SetSuccess(answer);
}

// The total becomes the divisor of the progress ratio, so it must be set before the move reports
// its first bytes.
void ShareHandler::WriteShareCheckingEnd(uint64_t total) { share_move::State().total = total; }

int ShareHandler::CheckVolumeCapacityEnoughForShare(const std::string& name,
                                                    const std::string& path, bool encrypting,
                                                    uint64_t& size, int& errorCode,
                                                    Json::Value& errorData) {
  (void)errorData;
  if (name.empty() || path.empty()) return -1;
  size = 0;
  ShareOwner share;
  if (!MGET_SHARE(name.c_str(), share.addr(), &errorCode, tane::module::ShareReadLog::kBare))
    return -1;
  TANEVOLPATHINFO from, to;
  if (VolumePathParseEx(share->szPath.c_str(), &from) < 0) {
    MLOG_PLAT("%s:%d failed to get volume info of %s[0x%04X %s:%d]", share->szPath.c_str());
    return -1;
  }
  if (VolumePathParseEx(path.c_str(), &to) < 0) {
    MLOG_PLAT("%s:%d failed to get volume info of %s[0x%04X %s:%d]", path.c_str());
    return -1;
  }
  if (from.type == TANE_VOLTYPE_CLUSTER || to.type == TANE_VOLTYPE_CLUSTER) return 0;
  int rc = 0;
  if (share->fStatus & TANE_SHARE_ST_ENCRYPTED) {
    char entity[4096] = {0};
    rc = KLIBShareEncryptPathGet(share->szPath.c_str(), entity, sizeof(entity));
    if (rc == 0) rc = KLIBGetDirSize(entity, &size);
  } else if (!encrypting) {
    rc = KLIBGetDirSize(share->szPath.c_str(), &size);
  } else {
    gWalkSize = 0;
    gWalkLongName = false;
    if (nftw(share->szPath.c_str(), SumForEncryption, 64, FTW_PHYS | FTW_MOUNT) != 0) {
      MLOG_ERR("%s:%d ftw error when calculating directory size of %s", share->szPath.c_str());
      rc = -1;
    }
    size = gWalkSize;
    if (gWalkLongName) {
      KLIBCErrSet(TANE_ERR_HAS_MOUNT);
      rc = -1;
    }
  }
  if (rc < 0) {
    if (KLIBCErrGet() == TANE_ERR_HAS_MOUNT) errorCode = tane::module::kCodeLongNameInside;
    return -1;
  }
  struct statfs fs;
  if (statfs(path.c_str(), &fs) != 0) {
    MLOG_ERR("%s:%d Failed to statfs %s, errno=%m", path.c_str());
    return -1;
  }
  const uint64_t free = static_cast<uint64_t>(fs.f_bsize) * static_cast<uint64_t>(fs.f_bavail);
  if (free < size) {
    errorCode = tane::module::kCodeWriteFailed;
    return -1;
  }
  return 0;
}

void ShareHandler::MapMoveError(const std::string& name, const std::string& path, int& errorCode) {
  switch (KLIBCErrGet()) {
    case TANE_ERR_SHARE_NOT_FOUND:
      errorCode = tane::module::kCodeNoShare;
      MLOG_ERR("%s:%d Error: share [%s] is not exists.", name.c_str());
      break;
    case TANE_ERR_HAS_MOUNT:
      errorCode = tane::module::kCodeMoveMountInside;
      MLOG_ERR("%s:%d Error: share [%s] has mount point on it.", name.c_str());
      break;
    case TANE_ERR_VOL_NOT_FOUND:
      errorCode = tane::module::kCodeBadVolume;
      MLOG_ERR("%s:%d Error: volume [%s] not found.", path.c_str());
      break;
    case TANE_ERR_VOL_READ_ONLY:
      errorCode = tane::module::kCodeVolumeReadOnly;
      MLOG_ERR("%s:%d Error: volume [%s] not found.", path.c_str());
      break;
    case TANE_ERR_ACL_UNSUPPORTED_HERE:
      errorCode = tane::module::kCodeCannotCreateHere;
      MLOG_ERR("%s:%d Error: can't create share on this location %s", path.c_str());
      break;
    case TANE_ERR_ACL_UNSUPPORTED:
      errorCode = tane::module::kCodeAclUnsupported;
      MLOG_ERR("%s:%d Error: ACL is not support for this volume or share name %s.", name.c_str());
      break;
    case TANE_ERR_DEST_EXISTS:
      errorCode = tane::module::kCodeMoveDestExists;
      MLOG_ERR("%s:%d Error: new path already exist %s", path.c_str());
      break;
    case TANE_ERR_NOT_ENCRYPTED:
      errorCode = tane::module::kCodeNotMounted;
      MLOG_ERR("%s:%d Error: share [%s] is not mounted.", name.c_str());
      break;
    default:
      MLOG_PLAT("%s:%d Error: [0x%04X %s:%d]");
      // Busy (0x0400): another operation on the folder, or processes that kept it open,
      // named in the answer's data ("busy": "<program> (pid N)" each).
      if (KLIBCErrGet() == TANE_ERR_LOCKED) {
        std::vector<std::string> holders;
        if (TANEShareMoveHolders(name.c_str(), &holders) < 0) holders.clear();
        Json::Value& busy = share_move::State().busy;
        busy = Json::Value(Json::arrayValue);
        for (const std::string& h : holders) busy.append(h);
      }
      break;
  }
}

// Returns 1 on success and 0 on failure, unlike the capacity check, where 0 is the good result.
// The call lasts as long as the move, with WriteShareMovingFinishSize reporting on the way.
int ShareHandler::MoveShare(const std::string& name, const std::string& path, _TANESHAREARGS* args,
                            int& errorCode) {
  if (TANEShareMove(name.c_str(), path.c_str(), WriteShareMovingFinishSize, 0, args) >= 0) return 1;
  MapMoveError(name, path, errorCode);
  return 0;
}

int ShareHandler::TransformShare(const std::string& name, const std::string& path,
                                 _TANESHAREARGS* args, int& errorCode) {
  if (TANEShareTransform(name.c_str(), path.c_str(), WriteShareMovingFinishSize, 0, args) >= 0)
    return 1;
  MapMoveError(name, path, errorCode);
  return 0;
}

int ShareHandler::WriteShareMovingFinishSize(uint64_t bytes, uint64_t second) {
  (void)second;
  share_move::MoveState& st = share_move::State();
  st.copied += bytes;
  st.previousTime = time(nullptr);
  const uint64_t previous = st.previousCopied;
  st.previousCopied = st.copied;
  if (!st.task) return 0;
  st.task->reload();
  Json::Value data = st.task->getProperty("data");
  double ratio = -1;
  if (st.total > 0) ratio = std::min(1.0, static_cast<double>(st.copied) / st.total);
  data["total"] = static_cast<Json::UInt64>(st.total);
  data["progress"] = ratio;
  // What is copied again (a file written during the copy) counts on, but never past the
  // total the client was given.
  data["processed_size"] = static_cast<Json::UInt64>(std::min(st.copied, st.total));
  data["found_file_size"] = static_cast<Json::UInt64>(st.total);
  struct timespec now {};
  double rate = 0;
  if (clock_gettime(CLOCK_REALTIME, &now) == 0 && now.tv_sec != 0 &&
      now.tv_sec >= st.previousClock.tv_sec) {
    const double elapsed = static_cast<double>(now.tv_sec - st.previousClock.tv_sec) +
                           static_cast<double>(now.tv_nsec - st.previousClock.tv_nsec) * 1e-9;
    if (elapsed > 0) rate = static_cast<double>(st.copied - previous) / elapsed;
  }
  st.previousClock = now;
  data["transfer_rate"] = rate;
  if (st.task->isFinished() || st.copied == st.total) {
    data["status"] = "SUCCESS";
    data["finished"] = true;
  } else {
    data["status"] = st.copied == 0 ? "NOT_STARTED" : "PROCESSING";
  }
  if (!st.task->beginUpdate()) {
    MLOG_ERR("%s:%d Failed to write progress.");
  } else {
    st.task->setProperty("progress", ratio);
    st.task->setProperty("data", data);
    if (!st.task->endUpdate()) MLOG_ERR("%s:%d Failed to write progress.");
  }
  if (st.response) {
    Json::Value answer = data;
    answer["percent"] = st.total > 0 ? static_cast<int>(ratio * 100) : -100;
    answer["status"] = "progressing";
    st.response->SetSuccess(answer);
  }
  return 0;
}

void ShareHandler::ShareMoveChildFunc(TANE::APIRequest* request, TANE::APIResponse* response,
                                      void* arg) {
  // The child gets a handler of its own, bound to the request and response it was started with.
  ShareHandler handler(request, response);
  handler.RunMoveChild(*static_cast<Json::Value*>(arg));
}

// What one run of the move child works on and answers.
struct ShareHandler::MoveRun {
  explicit MoveRun(Json::Value& p) : params(p), info(p["shareInfo"]) {}
  Json::Value& params;
  Json::Value& info;  // the request's shareinfo, with the scheduled task's keys added
  std::string name, path, transform;
  int code = 3300;
  Json::Value errorData;
  Json::Value result;
  ShareArgsOwner args;
};

bool ShareHandler::PrepareMoveArgs(MoveRun& run) {
  Json::Value& info = run.info;
  char id[64] = {0};
  const bool hasTask = SchedIDGet(run.name.c_str(), id, sizeof(id)) == 1;
  info["HasSchedTask"] = hasTask;
  info["SchedTaskID"] = id;
  run.args.reset(TANEShareArgsAlloc());
  if (!run.args) return false;
  // Settings that were not taken would turn a conversion into "nothing to do".
  if (info["enable_share_cow"].isBool() &&
      TANEShareArgsSetNodatacow(run.args.get(), !info["enable_share_cow"].asBool()) < 0) {
    MLOG_PLAT("%s:%d Failed to set nodatacow[0x%04X %s:%d]");
    return false;
  }
  if (info["enable_share_compress"].isBool() &&
      TANEShareArgsSetCompression(run.args.get(), info["enable_share_compress"].asBool()) < 0) {
    MLOG_PLAT("%s:%d Failed to set compression[0x%04X %s:%d]");
    return false;
  }
  return true;
}

bool ShareHandler::CheckAndMarkMoveStart(MoveRun& run) {
  share_move::MoveState& st = share_move::State();
  uint64_t size = 0;
  WriteShareCheckingStart();
  if (CheckVolumeCapacityEnoughForShare(run.name, run.path, run.transform == "encryption", size,
                                        run.code, run.errorData) < 0)
    return false;
  WriteShareCheckingEnd(size);
  // The move task came with the process from the starting request.
  if (!st.task || !st.task->waitForDataReady("data", 300) || !st.task->beginUpdate()) {
    MLOG_ERR("%s:%d Failed to write progress[pid].");
    return false;
  }
  st.task->setProperty("pid", static_cast<int>(getpid()));
  if (!st.task->endUpdate()) {
    MLOG_ERR("%s:%d Failed to write progress[pid].");
    return false;
  }
  return true;
}

bool ShareHandler::CopyMovedShare(MoveRun& run) {
  if (run.transform.empty()) {
    if (MoveShare(run.name, run.path, run.args.get(), run.code)) return true;
    MLOG_ERR("%s:%d failed to move share to %s", run.path.c_str());
    return false;
  }
  if (!run.info["enc_passwd"].isString()) {
    MLOG_ERR("%s:%d failed to get encryption password");
    return false;
  }
  if (TANEShareArgsSetEncryptPassword(run.args.get(), run.info["enc_passwd"].asCString()) < 0) {
    MLOG_ERR("%s:%d failed to set encryption password");
    return false;
  }
  if (TransformShare(run.name, run.path, run.args.get(), run.code)) return true;
  MLOG_ERR("%s:%d failed to transform share to %s", run.path.c_str());
  return false;
}

void ShareHandler::RecordMoveSuccess(MoveRun& run) {
  share_move::MoveState& st = share_move::State();
  Json::Value& result = run.result;
  st.task->reload();
  result = st.task->getProperty("data");
  // The last report may have come before the end (or before a second pass): the record
  // says what the end is.
  result["total"] = static_cast<Json::UInt64>(st.total);
  result["processed_size"] = static_cast<Json::UInt64>(st.total);
  result["progress"] = st.total > 0 ? 1.0 : -1.0;
  result["status"] = "SUCCESS";
  result["finished"] = true;
  if (st.task->beginUpdate()) {
    st.task->setProperty("progress", result["progress"]);
    st.task->setProperty("data", result);
    if (!st.task->endUpdate()) MLOG_ERR("%s:%d Failed to write progress.");
  }
  result["percent"] = 100;
  result["status"] = "success";
  // A task that cannot be marked finished goes: move_status reports it ended either way.
  if (!st.task->finish()) st.task->remove();
  if (!UpdateBtrfsShareAttribute(run.info))
    MLOG_ERR("%s:%d Failed to update btrfs share attribute");
}

bool ShareHandler::RunMoveSteps(MoveRun& run) {
  if (!run.params["shareName"].isString() || !run.params["sharePath"].isString()) return false;
  if (!PrepareMoveArgs(run)) return false;
  run.transform = run.params["shareTransform"].asString();
  if (!CheckAndMarkMoveStart(run)) return false;
  if (gStopSignalled) return false;  // stopped before the move began: nothing was touched
  if (!CopyMovedShare(run)) return false;
  RecordMoveSuccess(run);
  return true;
}

void ShareHandler::RunMoveChild(Json::Value params) {
  share_move::MoveState& st = share_move::State();
  st.response = response_;
  CatchStopSignal();
  // Held shared from now on (the starting request held it exclusive): the writers (create,
  // delete, set, ...) stay refused while list and get, which take it shared, still answer
  // during a move of hours. A lock that cannot be held fails the move before it starts.
  tane::FileLock lock{tane::UniqueFd(params["fdLock"].asInt())};
  MoveRun run(params);
  run.name = params["shareName"].asString();
  run.path = params["sharePath"].asString();
  bool ok = false;
  if (lock.Take(false, tane::kLockWaitMs) != 0) {
    MLOG_ERR("%s:%d Failed to hold the share lock shared, errno=%m");
  } else {
    ok = RunMoveSteps(run);
  }
  // A move task that did not finish goes, whichever step failed: move_status then reports
  // the end instead of a task that never starts.
  if (!ok && st.task) st.task->remove();
  TANEServiceTypeReload(8);
  ResumeService(params["needResumeIndexd"].asBool(), params["needResumeMkthumbd"].asBool(),
                params["needResumeMkflvd"].asBool());
  lock.Unlock();
  if (!ok && st.busy.isArray()) {
    run.errorData = Json::Value(Json::objectValue);
    run.errorData["busy"] = st.busy;
  }
  if (ok) {
    response_->SetSuccess(run.result);
  } else {
    response_->SetError(run.code, run.errorData);
  }
}
