// The task manager: named background-task records with JSON properties, a creator process
// id and a finished flag, kept between requests as one JSON file per task under the root's
// run folder ("/var/run/tane/tasks/<owner>/<id>.json"), changed under flock.
#pragma once

#include <json/json.h>

#include <memory>
#include <string>
#include <vector>

#include "tane/base/file_lock.h"

namespace VUK {

class Task {
 public:
  Task(std::string owner, std::string id);
  ~Task();  // releases a lock still held by an unfinished update
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  const std::string& getId() const { return id_; }
  const std::string& getOwner() const { return owner_; }
  // Re-reads the record from its file; false when it is gone.
  bool reload();
  // Property value (null when absent), as last read.
  Json::Value getProperty(const std::string& key) const;
  bool hasProperty(const std::string& key) const;
  // An update: beginUpdate locks and re-reads the record, setProperty changes it in
  // memory, endUpdate writes it and unlocks. false on failure (error state set).
  bool beginUpdate();
  // REQUIRES: an update begun (beginUpdate: the record's lock held).
  void setProperty(const std::string& key, const Json::Value& value);
  bool endUpdate();
  // Polls the record until it has property key, at most seconds; true when it has.
  bool waitForDataReady(const std::string& key, int seconds);
  int getCreatePid() const;
  // Names pid as the creating process, inside an update (between beginUpdate and
  // endUpdate): a record handed to a background process follows that process.
  // REQUIRES: an update begun (beginUpdate: the record's lock held).
  void setCreatePid(int pid);
  bool isFinished() const;
  // Marks the task finished (one update).
  bool finish();
  // Removes the record.
  bool remove();

 private:
  std::string file() const;
  std::string owner_;
  std::string id_;
  Json::Value record_;   // {"pid": creator, "finish": bool, "seq": n, "property": {...}}
  tane::FileLock lock_;  // held between beginUpdate and endUpdate
};

class TaskMgr {
 public:
  // owner: a user name or "@administrators".
  explicit TaskMgr(std::string owner);
  // Ids of the owner's tasks that begin with prefix, oldest first.
  std::vector<std::string> getAllTaskId(const std::string& prefix) const;
  // The task, or null when there is no such record.
  std::shared_ptr<Task> getTask(const std::string& id) const;
  // Makes a new task record "<prefix><n>" owned by this process and returns its id ("" on
  // failure).
  std::string getUniqueTaskId(const std::string& prefix);

 private:
  std::string owner_;
};

}  // namespace VUK
