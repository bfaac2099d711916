// The worker protocol: where a call goes among several modules (and why not), the version
// check, the request's round trip and what a worker's CGI-style answer says.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tane/base/json.h"
#include "tane_webapi/api_request.h"
#include "tane_webapi/host_errors.h"
#include "tane_webapi/module_table.h"
#include "tane_webapi/worker_protocol.h"

namespace {

// Fills the entry column of the rows. The tests compare rows and never call it.
void Entry(TANE::APIRequest*, TANE::APIResponse*) {}

// "A.One" is split over both tables, versions 1 and 2 here and 3 in the next, so a search must go
// on past a module that knows the API but lacks the version.
const TANE::APITableRow kFirst[] = {{"A.One", 1, "get", Entry}, {"A.One", 2, "list", Entry}};
const TANE::APITableRow kSecond[] = {{"A.One", 3, "get", Entry}, {"B.Two", 1, "set", Entry}};

// The module only borrows the rows, which must outlive it. The constant arrays above do.
TANE::LoadedModule Table(const TANE::APITableRow* rows, int count) {
  TANE::LoadedModule m;
  m.rows = rows;
  m.count = count;
  return m;
}

TEST(WorkerProtocol, FindRowPicksTheServingModuleOrTellsWhyNot) {
  const TANE::LoadedModule first = Table(kFirst, 2), second = Table(kSecond, 2);
  // The position in this list is the index FindRow reports: 0 for first, 1 for second.
  const std::vector<const TANE::LoadedModule*> modules = {&first, &second};
  struct Case {
    const char* api;
    int version;
    const char* method;
    int code;
    size_t index;
  } cases[] = {
      {"A.One", 1, "get", 0, 0},
      {"A.One", 3, "get", 0, 1},
      {"B.Two", 1, "set", 0, 1},
      {"A.One", 1, "set", TANE::kHostErrNoSuchMethod, 0},   // the version exists
      {"A.One", 3, "list", TANE::kHostErrNoSuchMethod, 0},  // in the second module only
      {"A.One", 9, "get", TANE::kHostErrBadVersion, 0},
      {"B.Two", 2, "set", TANE::kHostErrBadVersion, 0},
      {"C.None", 1, "get", TANE::kHostErrNoSuchAPI, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.api) + " v" + std::to_string(c.version) + " " + c.method);
    // Neither start value is expected by a successful case, so a FindRow that leaves index or code
    // unset is noticed there.
    size_t index = 99;
    int code = -1;
    const TANE::APITableRow* row =
        tane::host::FindRow(modules, c.api, c.version, c.method, &index, &code);
    EXPECT_EQ(c.code, code);
    // The row and the code must agree: a row comes back exactly when the code is 0.
    EXPECT_EQ(c.code == 0, row != nullptr);
    // The index is checked only along with a row; the 0 in the failing cases is just a filler.
    if (row) {
      EXPECT_EQ(c.index, index);
      EXPECT_STREQ(c.method, row->method);
      EXPECT_EQ(c.version, row->version);
    }
  }
}

TEST(WorkerProtocol, VersionIsADecimalFromOneToAMillion) {
  // Both ends of the range are accepted and their neighbours 0 and 1000001 refused. A sign, an
  // empty text or trailing letters refuse the whole text, so "2x" is not read as 2.
  const struct {
    const char* text;
    bool ok;
    int version;
  } cases[] = {{"1", true, 1},   {"1000000", true, 1000000},
               {"0", false, 0},  {"1000001", false, 0},
               {"-1", false, 0}, {"", false, 0},
               {"2x", false, 0}, {"x", false, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    int version = 0;
    EXPECT_EQ(c.ok, tane::host::ParseVersion(c.text, &version));
    // What a refused text leaves in version is not fixed by this test.
    if (c.ok) {
      EXPECT_EQ(c.version, version);
    }
  }
}

TEST(WorkerProtocol, RequestRoundTripsAndMissingFieldsAreRefused) {
  tane::host::WorkerRequest in;
  in.api = "A.One";
  in.version = 2;
  in.method = "list";
  in.params["name"] = "docs";
  in.user = "admin";
  in.module = "/m.so";
  tane::host::WorkerRequest out;
  std::string reason;
  // Writes the request as text and reads it back into an empty one, so each field compared below
  // must have travelled through the text.
  ASSERT_TRUE(tane::host::ParseWorkerRequest(tane::host::WorkerRequestText(in), &out, &reason));
  EXPECT_EQ(in.api, out.api);
  EXPECT_EQ(in.version, out.version);
  EXPECT_EQ(in.method, out.method);
  EXPECT_EQ(in.params, out.params);
  EXPECT_EQ(in.user, out.user);
  EXPECT_EQ(in.module, out.module);

  // The text is valid JSON but an array, which gets its own reason, different from that for
  // missing fields.
  EXPECT_FALSE(tane::host::ParseWorkerRequest("[1]", &out, &reason));
  EXPECT_EQ("request is not a JSON object", reason);
  // All four required names are present, but version is the string "1" instead of a number. A
  // wrong type is thus refused with the same reason as a missing field.
  EXPECT_FALSE(tane::host::ParseWorkerRequest(R"({"api":"A","version":"1","method":"m",)"
                                              R"("module":"/m.so"})",
                                              &out, &reason));
  EXPECT_EQ("api, version, method and module are required", reason);
}

TEST(WorkerProtocol, AnswerHeadersAndStatus) {
  tane::host::CgiAnswer a;
  ASSERT_TRUE(tane::host::ParseCgiAnswer(tane::host::CgiJsonAnswer(Json::Value(1)), &a));
  EXPECT_EQ("application/json", a.Header("content-type"));
  // The body is the JSON text followed by a line feed, which callers comparing bodies must count
  // in.
  EXPECT_EQ("1\n", a.body);
  EXPECT_EQ(200, a.Status());
  // The leading number counts and the words after it are ignored. 199 and 600 lie just outside the
  // accepted range and fall back to 200, as does a text that is no number.
  const struct {
    const char* status;
    int want;
  } cases[] = {{"404 Not Found", 404}, {"599", 599}, {"600", 200}, {"199", 200}, {"x", 200}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // The same answer object is parsed into on each pass, so values from the pass before must be
    // replaced.
    ASSERT_TRUE(tane::host::ParseCgiAnswer(
        std::string("Status: ") + c.status + "\r\nContent-Type: text/plain\r\n\r\nbody", &a));
    EXPECT_EQ(c.want, a.Status());
    EXPECT_EQ("body", a.body);
  }
  // Both texts lack headers: the first has no blank line to end a block, the second starts with
  // the blank line.
  EXPECT_FALSE(tane::host::ParseCgiAnswer("no header block", &a));
  EXPECT_FALSE(tane::host::ParseCgiAnswer("\n\nbody", &a));
}

// The answer's text written straight from the response is the compact text of its envelope,
// whatever the answer holds.
TEST(WorkerProtocol, CompactAnswerTextIsTheEnvelopesText) {
  // Picks values where two writers could differ: a non-ASCII letter, a quote and control
  // characters, keys added out of sorted order, a gap at index 1 that reads as null, and a key
  // named "errors" like the envelope's own.
  Json::Value nested(Json::objectValue);
  nested["zeta"] = "\u00e9\"\n\x01";
  nested["alpha"][0] = 1.5;
  nested["alpha"][2] = Json::Value(Json::objectValue);
  nested["errors"] = -7;
  const struct {
    const char* what;
    bool success;
    int code;
    Json::Value data;
    bool formError;
  } cases[] = {
      {"success without data", true, 0, Json::Value(), false},
      {"success with data", true, 0, nested, false},
      {"success with a list", true, 0, Json::Value(Json::arrayValue), false},
      {"error without detail", false, 3300, Json::Value(), false},
      {"error with the form error", false, 3328, Json::Value(), true},
      {"error with detail", false, -1, nested, true},
      {"error with text detail", false, 402, Json::Value("name"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TANE::APIResponse response;
    // The form error is set before the answer and occurs both with and without detail data, so
    // both writers must make the same choice between the two.
    if (c.formError) response.SetFormError("common", "error_apply_occupied");
    if (c.success) {
      response.SetSuccess(c.data);
    } else {
      response.SetError(c.code, c.data);
    }
    EXPECT_EQ(tane::CompactJson(response.ToJson()), response.ToCompactText());
  }
}

// Data given as text answers as if given as a tree: the same envelope text, whole or in
// pieces, and the same data when read back; a later answer replaces it.
TEST(WorkerProtocol, DataGivenAsTextAnswersAsTheTree) {
  Json::Value data(Json::objectValue);
  data["shares"][0]["name"] = "docs \u00e9";
  data["shares"][1]["size"] = 1.25;
  data["total"] = 2;
  const std::string text = tane::CompactJson(data);
  TANE::APIResponse tree, given;
  tree.SetSuccess(data);
  // Counts the hook's calls. Giving the data as text must run it once, just as an answer has been
  // made.
  int hooked = 0;
  given.SetAnswerHook([&hooked](const TANE::APIResponse&) { ++hooked; });
  given.SetSuccessText(text);
  EXPECT_EQ(1, hooked);
  EXPECT_TRUE(given.IsSuccess());
  // The text forms are compared before GetData asks for a tree, while the response has been given
  // nothing but text.
  EXPECT_EQ(tree.ToCompactText(), given.ToCompactText());
  std::string pieces;
  // The pieces are appended by length, and how the text is cut is left open; only their sum must
  // match.
  given.WriteCompactText([&pieces](const char* p, size_t n) { pieces.append(p, n); });
  EXPECT_EQ(tree.ToCompactText(), pieces);
  EXPECT_EQ(data, given.GetData());
  EXPECT_EQ(tree.ToJson(), given.ToJson());
  EXPECT_EQ(data, given.GetBody());
  // An answer given later must push out the text: the envelope shows only the error, and GetData
  // is null instead of the old shares.
  given.SetError(3300, Json::Value());
  EXPECT_EQ("{\"error\":{\"code\":3300,\"errors\":null},\"success\":false}", given.ToCompactText());
  EXPECT_TRUE(given.GetData().isNull());
}

}  // namespace
