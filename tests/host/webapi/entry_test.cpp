// The answer of a request: the envelope, RunEntry's handling of exceptions, silence and
// form errors, and loading a module's table.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "tane_webapi/api_request.h"
#include "tane_webapi/form_handler.h"
#include "tane_webapi/module_table.h"

namespace {

using TANE::APIRequest;
using TANE::APIResponse;

// The least that gives FailsWithFormError an object to call SetFormErrInfo on.
class FormHandler : public ServerFormHandler {
 public:
  FormHandler() : ServerFormHandler("/tmp/sharelock") {}
};

void Succeeds(APIRequest*, APIResponse* r) { r->SetSuccess(Json::Value("ok")); }
// A null value counts as success without data: the envelope then has no "data" key, rather than
// "data":null.
void SucceedsEmpty(APIRequest*, APIResponse* r) { r->SetSuccess(Json::Value()); }
void FailsWithDetail(APIRequest*, APIResponse* r) {
  Json::Value d;
  d["warning_x"] = true;
  r->SetError(3311, d);
}
// The handler is never given the response and is gone when the entry returns, yet its section and
// key must reach the envelope. SetError passes a null detail, so the expected "errors" can only
// come from the form error.
void FailsWithFormError(APIRequest*, APIResponse* r) {
  FormHandler h;
  h.SetFormErrInfo("common", "error_apply_occupied", 0);
  r->SetError(3328, Json::Value());
}
void ThrowsStd(APIRequest*, APIResponse*) { throw std::runtime_error("boom"); }
// An int is no std::exception and has no what(), so the envelope reads "unknown exception".
void ThrowsOther(APIRequest*, APIResponse*) { throw 42; }
// The success is already set when the exception leaves the entry; the answer must still become the
// 3300 error, with nothing left of the data 1.
void AnswersThenThrows(APIRequest*, APIResponse* r) {
  r->SetSuccess(Json::Value(1));
  throw std::logic_error("late");
}
// Returning without an answer is itself an error: code 3300 with "errors" null.
void Silent(APIRequest*, APIResponse*) {}
// Also gives no answer, but turns output off first, which is what sets it apart from Silent.
void SilentDownload(APIRequest*, APIResponse* r) { r->SetEnableOutput(false); }

// Expected envelopes are compared as parsed values, so key order and spacing in the texts do not
// matter.
Json::Value Parse(const std::string& text) {
  Json::Value v;
  Json::CharReaderBuilder rb;
  std::unique_ptr<Json::CharReader> r(rb.newCharReader());
  std::string err;
  EXPECT_TRUE(r->parse(text.data(), text.data() + text.size(), &v, &err)) << text;
  return v;
}

TEST(RunEntry, AnswersInTheEnvelope) {
  static const struct {
    TANE::APIEntry entry;
    const char* envelope;
  } kCases[] = {
      {Succeeds, R"({"success":true,"data":"ok"})"},
      {SucceedsEmpty, R"({"success":true})"},
      {FailsWithDetail, R"({"success":false,"error":{"code":3311,"errors":{"warning_x":true}}})"},
      {FailsWithFormError,
       R"({"success":false,"error":{"code":3328,"errors":{"section":"common","key":"error_apply_occupied"}}})"},
      {ThrowsStd, R"({"success":false,"error":{"code":3300,"errors":{"exception":"boom"}}})"},
      {ThrowsOther,
       R"({"success":false,"error":{"code":3300,"errors":{"exception":"unknown exception"}}})"},
      {AnswersThenThrows,
       R"({"success":false,"error":{"code":3300,"errors":{"exception":"late"}}})"},
      {Silent, R"({"success":false,"error":{"code":3300,"errors":null}})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.envelope);
    APIRequest req("A", 1, "m", Json::Value(Json::objectValue), "admin");
    APIResponse res;
    TANE::RunEntry(c.entry, &req, &res);
    EXPECT_EQ(res.ToJson(), Parse(c.envelope));
    // Must be null again after each entry, the throwing ones included, since res is a local that
    // ends with this pass of the loop.
    EXPECT_EQ(TANE::CurrentResponse(), nullptr);
  }
}

TEST(RunEntry, DownloadThatTurnedOutputOffIsLeftUnanswered) {
  APIRequest req;
  APIResponse res;
  TANE::RunEntry(SilentDownload, &req, &res);
  // No 3300 error may be filled in here, as it is for Silent: the flag tells RunEntry that the
  // silence is meant.
  EXPECT_FALSE(res.IsAnswered());
  EXPECT_FALSE(res.IsOutputEnabled());
}

TEST(APIRequest, ParamsAndDefaults) {
  Json::Value params;
  params["name"] = "photo";
  // Stores the key with a null value, so HasParam below tests for presence and not for a value.
  params["nothing"] = Json::Value();
  APIRequest req("TANE.Core.Share", 2, "get", params, "admin");
  EXPECT_EQ(req.GetParam("name", Json::Value()), Json::Value("photo"));
  EXPECT_TRUE(req.HasParam("nothing"));
  EXPECT_FALSE(req.HasParam("missing"));
  EXPECT_EQ(req.GetParam("missing", 7), Json::Value(7));
  EXPECT_EQ(req.GetAPIVersion(), 2);
  EXPECT_EQ(req.GetLoginUserName(), "admin");
}

TEST(LoadModule, ReadsRowsUntilTheNullName) {
  std::string error;
  std::unique_ptr<TANE::LoadedModule> m(TANE::LoadModule(TANE_FIXTURE_MODULE_PATH, &error));
  ASSERT_TRUE(m) << error;
  // Tied to the fixture module's table: adding or removing a row there changes this number.
  EXPECT_EQ(m->count, 16);
  EXPECT_NE(m->Find("TANE.Test.Fixture", 2, "echo"), nullptr);
  EXPECT_EQ(m->Find("TANE.Test.Fixture", 2, "fail"), nullptr);
  EXPECT_TRUE(m->HasVersion("TANE.Test.Fixture", 2));
  EXPECT_FALSE(m->HasAPI("TANE.Other"));

  std::unique_ptr<TANE::LoadedModule> none(TANE::LoadModule("/nonexistent/module.so", &error));
  EXPECT_FALSE(none);
  EXPECT_FALSE(error.empty());
}

// What the host reads of a module beside its methods: its upload parameters and the methods
// that start a background task (tanectl call --wait follows them).
TEST(LoadModule, ReadsTheFactsTheModuleTells) {
  // One row per lookup of an api and method pair in a module, with the task facts expected for it.
  struct Case {
    const char* module;
    const char* api;
    const char* method;
    const char* status;  // null: starts no task
    const char* stop;
    const char* carried;
  };
  // "start" begins a task in TANE.Core.Share.Migration but not in TANE.Core.Share, so FindTask has
  // to match the api as well as the method. Migration's "status" is named by a task row, yet
  // starts no task itself.
  const Case cases[] = {
      {TANE_MODULE_PATH, "TANE.Core.Share.Migration", "start", "status", "stop", "polling"},
      {TANE_MODULE_PATH, "TANE.Core.Share", "set", "move_status", "stop_move", nullptr},
      {TANE_MODULE_PATH, "TANE.Core.Share", "list", nullptr, nullptr, nullptr},
      {TANE_MODULE_PATH, "TANE.Core.Share.Migration", "status", nullptr, nullptr, nullptr},
      {TANE_MODULE_PATH, "TANE.Core.Share", "start", nullptr, nullptr, nullptr},
      {TANE_FIXTURE_MODULE_PATH, "TANE.Test.Fixture", "poll_start", "poll_status", "poll_stop",
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.module) + " " + c.api + " " + c.method);
    std::string error;
    std::unique_ptr<TANE::LoadedModule> m(TANE::LoadModule(c.module, &error));
    ASSERT_TRUE(m) << error;
    const TANE::APITaskRow* task = m->FindTask(c.api, c.method);
    if (!c.status) {
      EXPECT_EQ(task, nullptr);
      continue;
    }
    // Fatal, because the row is dereferenced next.
    ASSERT_NE(task, nullptr);
    EXPECT_STREQ(task->status, c.status);
    EXPECT_STREQ(task->stop, c.stop);
    // A task may have no carried name; that is a null pointer, not an empty string, and so is
    // checked apart.
    if (c.carried) {
      EXPECT_STREQ(task->carried, c.carried);
    } else {
      EXPECT_EQ(task->carried, nullptr);
    }
  }

  struct Upload {
    const char* module;
    const char* name;
    bool upload;
  };
  // Names must match whole: "password_file" is only the beginning of "password_file_tmp" and is no
  // upload, and neither is the empty name.
  const Upload uploads[] = {
      {TANE_MODULE_PATH, "password_file_tmp", true},
      {TANE_MODULE_PATH, "share_password_file_tmp", true},
      {TANE_MODULE_PATH, "password", false},
      {TANE_MODULE_PATH, "password_file", false},
      {TANE_MODULE_PATH, "", false},
      {TANE_FIXTURE_MODULE_PATH, "password_file_tmp", true},
  };
  for (const Upload& u : uploads) {
    SCOPED_TRACE(std::string(u.module) + " " + u.name);
    std::string error;
    std::unique_ptr<TANE::LoadedModule> m(TANE::LoadModule(u.module, &error));
    ASSERT_TRUE(m) << error;
    EXPECT_EQ(m->IsUploadParam(u.name), u.upload);
  }
}

TEST(LoadModule, AModuleThatTellsNoFactsHasNoUploadsOrTasks) {
  TANE::LoadedModule none;  // as a module without GetAPIModuleFacts loads
  EXPECT_FALSE(none.IsUploadParam("password_file_tmp"));
  EXPECT_EQ(none.FindTask("TANE.Core.Share", "set"), nullptr);
  // The second way to tell nothing: the facts are there, but both their lists are null. The
  // lookups must cope with this as well as with a module that has no facts at all.
  const TANE::APIModuleFacts empty = {nullptr, nullptr};
  none.facts = &empty;
  EXPECT_FALSE(none.IsUploadParam("password_file_tmp"));
  EXPECT_EQ(none.FindTask("TANE.Core.Share", "set"), nullptr);
}

}  // namespace
