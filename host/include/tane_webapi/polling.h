// APIPolling: long operations in the background. A task belongs to the task manager's owner
// "@administrators", carries a group attribute ("admin") and has the id
// "@administrators/<prefix><n>"; its record holds the properties "info" ({"param": the
// request's parameters, "group", "prefix", "remove", "api", "method", "version", "user"}),
// "body" (the child's last answer, in the envelope form), "pid" (the child, leader of its
// own process group) and "finish".
#pragma once

#include <json/json.h>

#include <string>

namespace TANE {

class APIRequest;
class APIResponse;

typedef void (*APIPollingChild)(APIRequest* request, APIResponse* response, void* arg);

// Polling error codes (GetError).
enum : int {
  kPollingErrCreate = 507,  // the task record cannot be made or written
  kPollingErrNoTask = 508,  // no such task
  kPollingErrStart = 509,   // the child process cannot be started
};

class APIPolling {
 public:
  APIPolling();
  explicit APIPolling(APIRequest* request);
  void SetRequest(APIRequest* request);
  void SetGroupAttr(const std::string& group);
  // true (the default): the record is dropped by the first Status that reports it finished.
  void SetRemoveAttr(bool remove);
  void SetPrefixAttr(const std::string& prefix);
  // Starts child(request copy, response of its own, arg) in a detached process (double
  // fork, own session and process group, standard input and output on /dev/null) and
  // answers response with {"task_id": id}; the child's response starts with that body and
  // each of its answers becomes the task's "body". Nonzero on success; on failure response
  // carries the polling error.
  int Start(APIResponse* response, APIPollingChild child, void* arg);
  // out = the task's last answer ({"success": ..., "data"/"error": ...}) plus "finish"
  // (true once the child ended, was stopped or is gone). Nonzero on success; GetError()
  // 508 for an unknown task.
  int Status(const std::string& taskId, Json::Value& out);
  // Ends the task: SIGTERM to its process group, SIGKILL after a grace period; marks it
  // finished; remove also drops the record. Nonzero on success (508 for an unknown task).
  int Stop(const std::string& taskId, bool remove);
  // out = {"<group>": [task ids ...], ...} for the tasks whose name begins with prefix, oldest
  // first; filter: an array of group names to keep (each named group is present, maybe
  // empty); any other filter keeps every group. Nonzero on success.
  int List(const std::string& prefix, const Json::Value& filter, Json::Value& out);
  int GetError() const { return error_; }

 private:
  APIRequest* request_ = nullptr;
  std::string group_ = "admin";
  bool remove_ = true;
  std::string prefix_;
  int error_ = 0;
};

}  // namespace TANE
