// APIPolling: long operations in the background. A task belongs to "@administrators" (group
// attribute "admin") and has the id "@administrators/<prefix><n>"; its record in the task
// manager holds "info" ({"param": the request's parameters, ...}), "body" (the child's last
// answer), "pid" and "finish".
#pragma once

#include <json/json.h>

#include <string>

namespace TANE {

class APIRequest;
class APIResponse;

typedef void (*APIPollingChild)(APIRequest* request, APIResponse* response, void* arg);

class APIPolling {
 public:
  APIPolling();
  explicit APIPolling(APIRequest* request);
  void SetRequest(APIRequest* request);
  void SetGroupAttr(const std::string& group);
  void SetRemoveAttr(bool remove);
  void SetPrefixAttr(const std::string& prefix);
  // Starts child(request, response, arg) in a detached process (double fork, own process
  // group) and answers response with {"task_id": id}. Nonzero on success.
  int Start(APIResponse* response, APIPollingChild child, void* arg);
  // The task's status: {"finished": bool, "data"/"error": the child's last answer, ...}.
  // Nonzero on success; GetError() 508 for an unknown task.
  int Status(const std::string& taskId, Json::Value& out);
  // Signals the task's process group and marks it finished; remove also drops the record.
  int Stop(const std::string& taskId, bool remove);
  // Every task whose id begins with prefix (filter: reserved); out is an array.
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
