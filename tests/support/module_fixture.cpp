// ModuleEnv: calls through the module's gTable with the host's runner, log capture.
#include "support/module_fixture.h"

#include "tane_webapi/api_request.h"

// The support library is shared with the platform and host tests, which do not see the
// module's folders; only module tests (which link the module's objects) use this file.
#include "api/api_table.h"
#include "frame/log.h"

namespace tane_test {

ModuleEnv::ModuleEnv() {
  tane::module::SetLogSink([this](int priority, const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(line);
    priorities_.push_back(priority);
  });
}

ModuleEnv::~ModuleEnv() { tane::module::SetLogSink(nullptr); }

const TANE::APITableRow* ModuleEnv::FindRow(const std::string& api, int version,
                                            const std::string& method) {
  for (const TANE::APITableRow* row = gTable; row->api != nullptr; ++row) {
    if (row->version == version && api == row->api && method == row->method) return row;
  }
  return nullptr;
}

Json::Value ModuleEnv::Call(const std::string& api, int version, const std::string& method,
                            const Json::Value& params, const std::string& user) {
  const TANE::APITableRow* row = FindRow(api, version, method);
  if (!row) {
    ADD_FAILURE() << "no row " << api << " v" << version << " " << method << " in gTable";
    return Json::Value();
  }
  return CallEntry(row->entry, api, version, method, params, user);
}

Json::Value ModuleEnv::CallEntry(TANE::APIEntry entry, const std::string& api, int version,
                                 const std::string& method, const Json::Value& params,
                                 const std::string& user) {
  TANE::APIRequest request(api, version, method,
                           params.isNull() ? Json::Value(Json::objectValue) : params, user);
  TANE::APIResponse response;
  TANE::RunEntry(entry, &request, &response);
  return response.ToJson();
}

bool ModuleEnv::HasLog(const std::string& substring) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const std::string& line : lines_) {
    if (line.find(substring) != std::string::npos) return true;
  }
  return false;
}

void ModuleEnv::ClearLogs() {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.clear();
  priorities_.clear();
}

}  // namespace tane_test
