// The background tasks: `start` (a conversion or a suggestion as a polling child), the
// children, their progress status, and `status`, `stop` and task `list`.
#include <strings.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "migration/migration_dir.h"
#include "migration/migration_handler.h"
#include "tane/share/record.h"
#include "tane/service/service.h"
#include "tane/fs/tree_walk.h"
#include "tane_webapi/polling.h"

using tane::ShareOwner;
using tane::migration::SkippedByWalk;
using tane::module::kCodeNoTaskId;
using tane::module::kCodeTaskQuery;
using tane::module::ShareReadLog;

namespace {

enum : int { kKindSuggestion = 1, kKindMigrate = 2 };  // the "polling" parameter
constexpr int kMethodRootOnly = 1;
constexpr const char* kShareLock = TANE_SHARE_LOCK;
constexpr std::chrono::milliseconds kProgressInterval(100);

// The prefix ties tasks to their kind: MigrateStart sets it and TaskIdsOfKind lists by it, so both
// have to take it from here.
const char* PrefixOf(int kind) {
  return kind == kKindMigrate ? "MigrateShare" : "MigrateSuggestion";
}

Json::Value AdminFilter() {
  Json::Value filter(Json::arrayValue);
  filter.append("admin");
  return filter;
}

}  // namespace

// Answers the task id (set by the polling facility).
void ShareMigrationHandler::MigrateStart() {
  Answer([&](Json::Value&) {
    int kind = 0, method = 0;
    Json::Value shares;
    if (!ReadPollingParam(kind)) {
      MLOG_ERR("%s:%d failed to check parameter %s", "polling");
      return false;
    }
    if (!ReadSharesParam(shares)) {
      MLOG_ERR("%s:%d failed to check parameter %s", "shares");
      return false;
    }
    // Checked here only to answer a bad request at once; the child reads the parameters again from
    // its own request. A suggestion needs no method.
    if (kind == kKindMigrate && !ReadIntParam("migrate_method", method)) {
      MLOG_ERR("%s:%d failed to check parameter %s", "migrate_method");
      return false;
    }
    TANE::APIPolling polling;
    polling.SetRequest(request_);
    polling.SetGroupAttr("admin");
    polling.SetRemoveAttr(false);
    polling.SetPrefixAttr(PrefixOf(kind));
    polling.Start(response_, kind == kKindMigrate ? MigrateChildFunc : SuggestionChildFunc,
                  nullptr);
    Streamed();  // the polling facility answered (task id or its error)
    return true;
  });
}

void ShareMigrationHandler::MigrateChildFunc(TANE::APIRequest* request, TANE::APIResponse* response,
                                             void*) {
  ShareMigrationHandler handler(request, response);
  handler.Migrate();
}

void ShareMigrationHandler::SuggestionChildFunc(TANE::APIRequest* request,
                                                TANE::APIResponse* response, void*) {
  ShareMigrationHandler handler(request, response);
  handler.CheckSuggestion();
}

int ShareMigrationHandler::CountProgressTotal(const Json::Value& shares, int method,
                                              Json::Value& detail) {
  int total = 0;
  for (const Json::Value& nameValue : shares) {
    const std::string name = ShareNameText(nameValue);
    if (!CheckShareCanMigrate(nameValue, detail)) {
      MLOG_ERR("%s:%d CheckShareCanMigrate [%s] fail", name.c_str());
      continue;
    }
    ShareOwner share;
    if (!MREAD_SHARE(name, share, ShareReadLog::kPlatform)) return -1;
    ++total;  // the root ACL
    if (method == kMethodRootOnly) continue;
    tane::TreeVisitor count;  // one per top-level directory the walk enters
    count.before = [&](const tane::TreeEntry& e) {
      if (e.depth == 0) return tane::TreeStep::kEnter;
      if (S_ISDIR(e.st.st_mode) && !SkippedByWalk(e.name)) ++total;
      return tane::TreeStep::kSkip;
    };
    if (tane::TreeWalk(share->szPath, tane::kTreeSkipMounts | tane::kTreeSubvolumes, count) < 0) {
      MLOG_ERR("%s:%d Failed to read %s", share->szPath.c_str());
      return -1;
    }
    ++total;  // the root at the end of the walk
  }
  return total;
}

void ShareMigrationHandler::Migrate() {
  Json::Value shares;
  int method = 0;
  if (!ReadSharesParam(shares)) {
    MLOG_ERR("%s:%d failed to check parameter %s", "shares");
    return;
  }
  if (!ReadIntParam("migrate_method", method)) {
    MLOG_ERR("%s:%d failed to check parameter %s", "migrate_method");
    return;
  }
  shares_ = shares;
  total_ = done_ = 0;
  Json::Value detail(Json::objectValue);
  detail["fail_shares"] = Json::Value(Json::arrayValue);
  total_ = CountProgressTotal(shares, method, detail);
  if (total_ < 0) return;
  for (const Json::Value& name : shares) MigrateOne(name, method, detail);
  TANEServiceTypeReload(8);
  EndProgress(detail);
}

bool ShareMigrationHandler::UnderShareLock(const std::string& name,
                                           const std::function<bool()>& step) {
  int lockFd = -1;
  if (!LockFile(kShareLock, true, &lockFd)) {
    MLOG_ERR("%s:%d Failed to lock share [%s]", name.c_str());
    return false;
  }
  struct Unlock {
    ShareMigrationHandler* self;
    int fd;
    ~Unlock() { self->UnlockFile(fd); }
  } unlock{this, lockFd};
  return step();
}

void ShareMigrationHandler::MigrateOne(const Json::Value& nameValue, int method,
                                       Json::Value& detail) {
  const std::string name = ShareNameText(nameValue);
  currentPath_.clear();
  // The share lock is held only while the record is read and written (the check and the
  // root, then the switch), never for the walk of the tree: other calls answer meanwhile.
  // A change of the folder by another request in between is found by the switch (its
  // lists, its path) instead of being lost.
  bool checked = true;
  const bool rooted = UnderShareLock(name, [&] {
    if (!CheckShareCanMigrate(nameValue, detail)) {
      MLOG_ERR("%s:%d CheckShareCanMigrate [%s] fail", name.c_str());
      checked = false;
      return false;
    }
    return ConvertShare(name.c_str());
  });
  if (!checked) return;
  if (!rooted) {
    AddFail(detail, nullptr, name);
    MLOG_ERR("%s:%d ConvertShare [%s] fail", name.c_str());
    return;
  }
  UpdateProgress(name.c_str(), "");
  if (strcasecmp(name.c_str(), "web") != 0 && method != kMethodRootOnly &&
      !ReplaceShare(name.c_str())) {
    AddFail(detail, nullptr, name);
    MLOG_ERR("%s:%d ReplaceShare [%s] fail", name.c_str());
    return;
  }
  if (!UnderShareLock(name, [&] { return SetShareStatus(name.c_str()); })) {
    AddFail(detail, nullptr, name);
    MLOG_ERR("%s:%d SetShareStatus [%s] fail", name.c_str());
  }
}

void ShareMigrationHandler::UpdateProgress(const char* share, const std::string& path) {
  if (!share || total_ <= done_) return;
  ++done_;
  // The path from the folder's name on ("docs/a/b"); the name and "/" for the root.
  const std::string name = share;
  std::string shown = name + "/";
  // The match must end at a path boundary, or "/v1/docs2" would pass for a path inside "/v1/docs".
  if (!currentPath_.empty() && path.compare(0, currentPath_.size(), currentPath_) == 0 &&
      (path.size() == currentPath_.size() || path[currentPath_.size()] == '/')) {
    // With currentPath_ "/v1/docs" (8 characters), "/v1/docs/a/b" becomes "docs" + "/a/b". At size
    // 8 or 9 the path is the root, perhaps with a trailing slash, and "docs/" stands.
    if (path.size() > currentPath_.size() + 1) shown = name + path.substr(currentPath_.size());
  } else {
    // When currentPath_ does not fit, the folder name is searched for in the path; an empty path,
    // as MigrateOne passes after the root ACL, shows just "docs/".
    const size_t at = path.find(name + "/");
    if (at != std::string::npos) shown = path.substr(at);
  }
  const auto now = std::chrono::steady_clock::now();
  // A skipped step is not lost: done_ has already grown, so the next published status includes it.
  // The steady clock keeps the interval free of wall clock changes.
  if (published_ && done_ < total_ && now - lastPublished_ < kProgressInterval) return;
  published_ = true;
  lastPublished_ = now;
  Json::Value status(Json::objectValue);
  status["shares"] = shares_;
  status["share"] = name;
  status["path"] = shown;
  status["total"] = total_;
  status["done"] = done_;
  response_->SetSuccess(status);
}

// Replaces the last status only when steps are missing or a folder failed; otherwise a reader
// would see a count that stops short, or looks complete, with no word of the failure.
void ShareMigrationHandler::EndProgress(const Json::Value& detail) {
  const bool failed = detail["fail_shares"].isArray() && !detail["fail_shares"].empty();
  if (total_ <= done_ && !failed) return;  // the last progress status stands
  Json::Value status(Json::objectValue);
  status["total"] = total_;
  status["done"] = done_;
  status["fail"] = detail;
  response_->SetSuccess(status);
}

void ShareMigrationHandler::CheckSuggestion() {
  Json::Value answer(Json::objectValue);
  int suggestion = 1;
  Json::Value shares;
  const bool read = ReadSharesParam(shares);
  if (!read) MLOG_ERR("%s:%d failed to check parameter %s", "shares");
  if (read && !shares.empty()) {
    shares_ = shares;
    total_ = done_ = 0;
    total_ = CountProgressTotal(shares, 0, answer);
    if (total_ >= 0) {
      suggestion = 0;
      for (const Json::Value& nameValue : shares) {
        // A folder that cannot be read answers 1, whichever folder it is.
        ShareOwner share;
        if (!nameValue.isString() ||
            !MREAD_SHARE(nameValue.asString(), share, ShareReadLog::kPlatform)) {
          suggestion = 1;
          break;
        }
        const std::string name = nameValue.asString();
        if (name == "web") {
          suggestion = 1;
          break;
        }
        currentPath_ = share->szPath;
        UpdateProgress(name.c_str(), share->szPath);
        if (GetSuggestion(name.c_str(), share->szPath) == 1) {
          suggestion = 1;
          break;
        }
      }
    }
  }
  answer["suggestion"] = suggestion;
  response_->SetSuccess(answer);
}

int ShareMigrationHandler::GetSuggestion(const char* share, const std::string& path) {
  if (!share) return 1;
  // 1 when an entry is not plain: below the root only an ACL that inherits and has no
  // entries of its own is, or without ACLs a mode readable by all (0x1A4).
  auto plain = [&](const tane::TreeEntry& e) {
    if (TANEACLIsSupport(e.path->c_str(), e.fd, 2) == 1) {
      unsigned int bits = 0;
      if (TANEACLArchiveGet(e.path->c_str(), e.fd, &bits) != 0) return false;
      return e.depth == 0 ||
             (bits & (TANE_ACL_ARCHIVE_INHERIT | TANE_ACL_ARCHIVE_OWN)) == TANE_ACL_ARCHIVE_INHERIT;
    }
    const mode_t kReadable = S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH;
    return (e.st.st_mode & kReadable) == kReadable;
  };
  tane::TreeVisitor visit;
  visit.before = [&](const tane::TreeEntry& e) {
    if (e.depth > 0 && SkippedByWalk(e.name)) return tane::TreeStep::kSkip;
    if (S_ISDIR(e.st.st_mode)) return tane::TreeStep::kEnter;
    if (!S_ISREG(e.st.st_mode)) {
      MLOG_ERR("%s:%d [%s] not dir or regular file. skip migration!", e.path->c_str());
      return tane::TreeStep::kSkip;
    }
    return plain(e) ? tane::TreeStep::kSkip : tane::TreeStep::kFail;
  };
  visit.after = [&](const tane::TreeEntry& e) {  // folders, after their entries
    if (!plain(e)) return false;
    if (e.depth <= 1) UpdateProgress(share, *e.path);
    return true;
  };
  // A folder that cannot be walked answers 1, as one that is not plain.
  return tane::TreeWalk(path, tane::kTreeOpenFiles | tane::kTreeSkipMounts | tane::kTreeSubvolumes,
                        visit) == 0
             ? 0
             : 1;
}

void ShareMigrationHandler::MigrateStatus() {
  Answer([&](Json::Value& data) {
    const Json::Value id = Param("task_id");
    const std::string taskId = id.isString() ? id.asString() : "";
    if (taskId.empty()) return Fail(kCodeNoTaskId);
    TANE::APIPolling polling;
    if (!polling.Status(taskId, data)) {
      MLOG_ERR("%s:%d Internal error task_id=%s", taskId.c_str());
      return Fail(kCodeTaskQuery, Json::Value(polling.GetError()));
    }
    return true;
  });
}

bool ShareMigrationHandler::TaskIdsOfKind(TANE::APIPolling& polling,
                                          std::vector<std::string>* ids) {
  int kind = 0;
  if (!ReadPollingParam(kind)) {
    MLOG_ERR("%s:%d failed to check parameter %s", "polling");
    return false;
  }
  Json::Value tasks;
  if (!polling.List(PrefixOf(kind), AdminFilter(), tasks)) return Fail(kCodeTaskQuery);
  // Ids come in groups; they are joined into one list in the order given, and anything of another
  // shape is passed over.
  for (const Json::Value& group : tasks) {
    if (!group.isArray()) continue;
    for (const Json::Value& id : group) {
      if (id.isString()) ids->push_back(id.asString());
    }
  }
  return true;
}

// Answers null once every task of the kind was stopped.
void ShareMigrationHandler::MigrateStop() {
  Answer([&](Json::Value&) {
    TANE::APIPolling polling;
    std::vector<std::string> ids;
    if (!TaskIdsOfKind(polling, &ids)) return false;
    for (const std::string& id : ids) polling.Stop(id, true);
    return true;
  });
}

// Answers the status of the first unfinished task of the kind (with `admin` its id), or null.
void ShareMigrationHandler::MigrateList() {
  Answer([&](Json::Value& data) {
    TANE::APIPolling polling;
    std::vector<std::string> ids;
    if (!TaskIdsOfKind(polling, &ids)) return false;
    for (const std::string& id : ids) {
      Json::Value status;
      if (!polling.Status(id, status)) {
        MLOG_ERR("%s:%d Internal error task_id=%s", id.c_str());
        return Fail(kCodeTaskQuery, Json::Value(polling.GetError()));
      }
      // A status without a boolean finish counts as unfinished, so such a task is answered rather
      // than passed over.
      if (status["finish"].isBool() && status["finish"].asBool()) continue;
      status["admin"] = id;
      data = status;
      return true;
    }
    return true;
  });
}
