// In-process module tests: a fresh system root, the module's log lines, and calls of the
// module's entry functions as the host makes them.
//
//   tane_test::ModuleEnv env;                       // fresh root; log capture on
//   Json::Value answer = env.Call("TANE.Core.Share", 1, "get", {{"name", "photo"}});
//   EXPECT_EQ(402, answer["error"]["code"].asInt());
//   EXPECT_TRUE(env.HasLog("Share[photo] is not exists."));
//
// Call finds the row (api, version, method) in the module's gTable and runs its entry with
// TANE::RunEntry, the host's own runner: the handler's form error reaches the answer, an
// exception becomes error 3300, a method that answers nothing gives 3300. The answer is
// the envelope {"success": true, "data": ...} or
// {"success": false, "error": {"code": N, "errors": ...}}. A row that is not in the table
// fails the test and gives a null value.
//
// One ModuleEnv at a time: the log sink of the module is process-wide. Lines are kept as
// formatted ("share:123 Error: ..."), in order, with their syslog priorities.
#pragma once

#include <json/json.h>

#include <mutex>
#include <string>
#include <vector>

#include "support/root_fixture.h"
#include "tane_webapi/module_table.h"

namespace tane_test {

class ModuleEnv {
 public:
  ModuleEnv();
  ~ModuleEnv();
  ModuleEnv(const ModuleEnv&) = delete;
  ModuleEnv& operator=(const ModuleEnv&) = delete;

  TestRoot& root() { return root_; }

  // The row of the module's table, or null.
  static const TANE::APITableRow* FindRow(const std::string& api, int version,
                                          const std::string& method);

  // Runs the method of row (api, version, method) for user; the response envelope.
  Json::Value Call(const std::string& api, int version, const std::string& method,
                   const Json::Value& params, const std::string& user = "admin");
  // Runs entry with a request of the given names (tests of entries that are not in the table).
  Json::Value CallEntry(TANE::APIEntry entry, const std::string& api, int version,
                        const std::string& method, const Json::Value& params,
                        const std::string& user = "admin");

  // Captured log lines, oldest first, and the priority of each.
  const std::vector<std::string>& Logs() const { return lines_; }
  const std::vector<int>& LogPriorities() const { return priorities_; }
  // Whether a captured line contains substring.
  bool HasLog(const std::string& substring) const;
  void ClearLogs();

 private:
  TestRoot root_;
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  std::vector<int> priorities_;
};

}  // namespace tane_test
