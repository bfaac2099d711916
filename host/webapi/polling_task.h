// Shared pieces of APIPolling: the task manager owner, task id parsing, process checks and
// one-update property writes.
#pragma once

#include <json/json.h>

#include <memory>
#include <string>

#include "tane/system/task.h"

namespace tane {
namespace host {

extern const char kPollingOwner[];  // "@administrators"

// "@administrators/<name>" -> name; "" when the id is not one of ours.
std::string TaskNameOf(const std::string& taskId);
std::string TaskIdOf(const std::string& name);

// The task record, or null.
std::shared_ptr<VUK::Task> FindTask(const std::string& taskId);

// Writes key = value in one update. false on failure.
bool SetTaskProperty(VUK::Task& task, const std::string& key, const Json::Value& value);

// Marks the task finished: the "finish" property and the record's flag.
bool MarkTaskFinished(VUK::Task& task);

// true while process pid exists and is not a zombie.
bool ProcessRunning(int pid);
// true while any process of process group pgid exists that is not a zombie.
bool GroupRunning(int pgid);

}  // namespace host
}  // namespace tane
