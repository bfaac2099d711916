// HandlerFrame: what every handler of the module shares. It sits between the host's
// ServerFormHandler and the six handler classes and holds the request, the response, the
// request's error code (3300 until a failing step overwrites it) and the error data.
//
// Every method has one shape: its body is a lambda given to Answer, which runs it once and
// answers once. Each step that can fail sets the code (and logs) and returns false; the body
// returns false at once, or true with the success data filled in:
//
//   void ShareSnapshotHandler::CheckRestoreShareConfig() {
//     Answer([&](Json::Value& data) {
//       if (!CheckRules(Rules().Add("name", kTypeString, true)...)) return false;  // 403
//       ShareOwner share;
//       if (!MREAD_SHARE(StringParam("name"), share, ShareReadLog::kLockAware)) return false;
//       const int has = TANEShareSnapHasShareInfoFile(share.get(), snapshot.c_str());
//       if (has < 0) return Fail(kCodeSnapNoShareInfo);                           // 3339
//       data["result"] = has == 1;
//       return true;
//     });
//   }
//
// Platform records are held by the owners of tane/base/owners.h so that every early return
// releases them. A method that streams its own answer (a download) calls Streamed() and
// returns true: Answer then writes nothing.
//
// Adding a method (docs/architecture.md, "Adding a method", says the same):
//   1. the handler: a public member `void VerbNoun();` under "API methods" in
//      <folder>/<folder>_handler.h, its body (the shape above) in the folder's source file
//      of its group; steps that need a lock held say so in a "REQUIRES:" line;
//   2. the entry: `void Entry(TANE::APIRequest*, TANE::APIResponse*)` in api/entries.h and
//      api/entries.cpp, the handler on its stack and one call;
//   3. the row: {"TANE.Core.Share...", version, "method", Entry} in gTable
//      (api/api_table.cpp) before the all-zero row, with the counts of rows and entries in
//      api_table.cpp's comment and tests/module/frame_test.cpp (MethodTable) brought along;
//   4. the source list: a new source file in TANE_MODULE_SRC (module/CMakeLists.txt);
//      scripts/check_sources refuses one that is missing;
//   5. the fault sweep: a method that reads or changes state gets a SweepCase row (setup,
//      call, success and failure checks) in tests/module/fault_sweep_<family>_cases.cpp; a
//      new family declares its list in fault_sweep_case.h and joins AllCases() of
//      fault_sweep_test.cpp;
//   6. the test: tests/module/<folder>_<group>_test.cpp (listed in tests/CMakeLists.txt),
//      calling the row through tane_test::ModuleEnv, the main paths, errors and edge cases
//      as a table; a method taking many parameters also gets a row in
//      tests/fuzz/method_fuzz.cmake.
#pragma once

#include <json/json.h>

#include <string>
#include <utility>

#include "frame/codes.h"
#include "frame/rules.h"
#include "frame/share_get.h"
#include "tane/base/json.h"
#include "tane/share/record.h"
#include "tane_webapi/api_request.h"
#include "tane_webapi/form_handler.h"

namespace tane::module {

// The compact text of a list answer, {"shares":[...],"total":n}, made row by row (the
// members in the order the compact writer gives them), so that only one row's object lives
// at a time. Given to HandlerFrame::SucceedWithText.
class SharesText {
 public:
  // Adds one row. expected (when known) is how many rows come: the first reserves room for
  // them at about its size (with some to spare: pages never written take no memory), so
  // that the text is not copied as it grows.
  void Add(const Json::Value& row, size_t expected = 0) {
    const std::string t = CompactJson(row);
    if (rows_ == 0 && expected)
      text_.reserve(text_.size() + (t.size() + 1) * expected * 3 / 2 + 64);
    if (rows_++) text_ += ',';
    text_ += t;
  }
  // The whole text, with total as its "total".
  std::string Finish(const Json::Value& total) {
    text_ += "],\"total\":" + CompactJson(total) + "}";
    return std::move(text_);
  }

 private:
  std::string text_ = "{\"shares\":[";
  size_t rows_ = 0;
};

class HandlerFrame : public ServerFormHandler {
 public:
  HandlerFrame(TANE::APIRequest* request, TANE::APIResponse* response);
  ~HandlerFrame() override;
  void HandleLoadAction() override {}
  void HandleApplyAction() override {}

 protected:
  // Runs body(data) once; answers SetSuccess(data) when it returns true, SetError(errorCode_,
  // errorData_) when it returns false, nothing when the body called Streamed().
  template <typename Body>
  void Answer(Body&& body) {
    Json::Value data;
    const bool ok = body(data);
    if (streamed_) return;
    if (ok) {
      response_->SetSuccess(std::move(data));
    } else {
      response_->SetError(errorCode_, errorData_);
    }
  }

  // Sets the error code (and its data) of the answer; always false, so a step can
  // `return Fail(code);`.
  bool Fail(int code, Json::Value data = Json::Value()) {
    errorCode_ = code;
    errorData_ = std::move(data);
    return false;
  }
  // Marks the answer as written by the method itself (a download).
  void Streamed() { streamed_ = true; }
  // Answers success with the data given as its compact JSON text (a long list made row by
  // row, never as one tree); Answer then writes nothing more. Always true.
  bool SucceedWithText(std::string compactData) {
    response_->SetSuccessText(std::move(compactData));
    streamed_ = true;
    return true;
  }

  // The request's parameters against a rule set: false with 403 when a rule fails.
  bool CheckRules(const Rules& rules);
  // The handler's shared or exclusive lock: false with 3328 (logged "ShLock failed." /
  // "ExLock failed.") when it is not obtained.
  bool TakeShLock(const char* tag, int line);
  bool TakeExLock(const char* tag, int line);
  // ExLock for the handlers that refuse writers while an encryption job holds the system:
  // the form error ("common", "error_apply_occupied") and false while "/tmp/enc.share.lock"
  // exists (the module only tests the file), else the host's exclusive lock.
  bool ExLockUnlessEncrypting();

  // Reads share `name` into `share` with the logging and codes of `log` (frame/share_get.h):
  // false when it cannot, the code set.
  bool ReadShare(const char* tag, int line, const std::string& name, ShareOwner& share,
                 ShareReadLog log);

  // A parameter as sent (null when absent), and its text (empty unless a string or a form
  // value typed as text, see TextParam).
  Json::Value Param(const char* name) const;
  std::string StringParam(const char* name) const;
  bool HasParam(const char* name) const;
  // A parameter read as a string: a string, or the text a form value was typed as when it
  // was decoded to a number, a boolean or null ("12345678"); false when it is neither.
  bool TextParam(const char* name, std::string* text) const;

  TANE::APIRequest* request_;
  TANE::APIResponse* response_;
  int errorCode_ = kCodeDefault;
  Json::Value errorData_;

 private:
  bool streamed_ = false;
};

}  // namespace tane::module

// The steps that log carry the folder's tag and the calling line, as MLOG_ERR does.
#define MREAD_SHARE(name, owner, log) ReadShare(TANE_LOG_TAG, __LINE__, (name), (owner), (log))
#define MTAKE_SHLOCK() TakeShLock(TANE_LOG_TAG, __LINE__)
#define MTAKE_EXLOCK() TakeExLock(TANE_LOG_TAG, __LINE__)
