// Calls through the real server and worker: decoding, envelope, unknown names, failures
// of the worker, malformed and oversized requests, uploads and the API listing.
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "server_fixture.h"
#include "server_process.h"
#include "support/json_text.h"

namespace tane_e2e {
namespace {

using Calls = AdminServerFixture;

// Expected JSON is parsed as well, so comparisons go by value and type; spacing and the order of
// an object's keys play no part.
Json::Value Parse(const std::string& text) { return tane_test::ParseJson(text); }

// The echo method hands back the parameters as the module received them. Text that is JSON as a
// whole keeps its type, so 12 returns as a number; text that fails to parse, such as "[1," or "1
// 2", returns unchanged as a string. Hence photo with and without quotes gives the same value.
TEST_F(Calls, ParametersAreDecodedAsJsonOrText) {
  static const struct {
    const char* sent;
    const char* decoded;
  } kCases[] = {
      {"photo", "\"photo\""},
      {"\"photo\"", "\"photo\""},
      {"12", "12"},
      {"true", "true"},
      {"[1,\"a\"]", "[1,\"a\"]"},
      {"{\"a\":{}}", "{\"a\":{}}"},
      {"", "\"\""},
      {"[1,", "\"[1,\""},
      {"1 2", "\"1 2\""},
      {"/*c*/5", "\"/*c*/5\""},
      {"Ünïcödé", "\"Ünïcödé\""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.sent);
    auto res = Fixture("echo", {{"value", c.sent}});
    ASSERT_TRUE(res);
    Json::Value body = Body(res);
    ASSERT_TRUE(body["success"].asBool()) << res->body;
    EXPECT_EQ(body["data"]["params"]["value"], Parse(c.decoded));
  }
  // A GET with the query string is the same call.
  auto get = client_->Get("/webapi/entry.cgi?api=TANE.Test.Fixture&version=2&method=echo&n=5",
                          Session(cookie_));
  ASSERT_TRUE(get);
  EXPECT_EQ(Body(get)["data"]["params"]["n"].asInt(), 5);
  // Version 2 has an echo of its own, so the answer shows that the version in the query string
  // chose the method.
  EXPECT_EQ(Body(get)["data"]["version"].asInt(), 2);
}

TEST_F(Calls, ModuleAnswersInTheEnvelope) {
  static const struct {
    const char* method;
    httplib::Params params;
    // The whole body expected, compared as one value: a missing or additional member fails the
    // row, so "errors":null must be present and not merely absent.
    const char* envelope;
  } kCases[] = {
      {"fail",
       {{"code", "3311"}, {"detail", "{\"warning_x\":true}"}},
       R"({"success":false,"error":{"code":3311,"errors":{"warning_x":true}}})"},
      {"form_error",
       {},
       R"({"success":false,"error":{"code":3328,"errors":{"section":"common","key":"error_apply_occupied"}}})"},
      {"throw",
       {},
       R"({"success":false,"error":{"code":3300,"errors":{"exception":"fixture failure"}}})"},
      {"silent", {}, R"({"success":false,"error":{"code":3300,"errors":null}})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.method);
    auto res = Fixture(c.method, c.params);
    ASSERT_TRUE(res);
    // All four rows are failures, yet the status stays 200: once the module has been reached, its
    // error travels in the envelope alone. The server's own refusals, tested below, use 4xx and
    // 5xx.
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(Body(res), Parse(c.envelope)) << res->body;
  }
}

// The codes tell which step failed: 102 for the API, 104 for its version, 103 for the method, 101
// for a field that is missing, empty or not a usable number. Methods belong to a version: fail
// exists in version 1, so asking for it in version 2 gives 103.
TEST_F(Calls, UnknownNamesAndMalformedRequests) {
  static const struct {
    httplib::Params form;
    int status;
    int code;
  } kCases[] = {
      {{{"api", "TANE.No.Such"}, {"version", "1"}, {"method", "echo"}}, 404, 102},
      {{{"api", "TANE.Test.Fixture"}, {"version", "3"}, {"method", "echo"}}, 404, 104},
      {{{"api", "TANE.Test.Fixture"}, {"version", "2"}, {"method", "fail"}}, 404, 103},
      {{{"api", "TANE.Test.Fixture"}, {"version", "1"}, {"method", "nothing"}}, 404, 103},
      {{{"version", "1"}, {"method", "echo"}}, 400, 101},
      {{{"api", "TANE.Test.Fixture"}, {"method", "echo"}}, 400, 101},
      {{{"api", "TANE.Test.Fixture"}, {"version", "x"}, {"method", "echo"}}, 400, 101},
      {{{"api", "TANE.Test.Fixture"}, {"version", "-1"}, {"method", "echo"}}, 400, 101},
      {{{"api", "TANE.Test.Fixture"}, {"version", "1"}, {"method", ""}}, 400, 101},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.status << " " << c.code);
    auto res = Call(cookie_, c.form);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    Json::Value body = Body(res);
    EXPECT_FALSE(body["success"].asBool()) << res->body;
    EXPECT_EQ(body["error"]["code"].asInt(), c.code) << res->body;
  }

  // The value alone is one byte past the limit, so the form is too large whatever the other fields
  // add.
  auto big = Fixture("echo", {{"value", std::string(kMaxRequestBytes + 1, 'a')}});
  ASSERT_TRUE(big);
  EXPECT_EQ(big->status, 413);
  EXPECT_EQ(Body(big)["error"]["code"].asInt(), 413) << big->body;

  // The body opens with the right boundary but has no header field and no closing boundary, so no
  // part can be read from it. It gets the same 101 as a missing field.
  auto garbage = client_->Post("/webapi/entry.cgi", Session(cookie_), "--x\r\nno headers here",
                               "multipart/form-data; boundary=x");
  ASSERT_TRUE(garbage);
  EXPECT_EQ(garbage->status, 400);
  EXPECT_EQ(Body(garbage)["error"]["code"].asInt(), 101) << garbage->body;

  // Sent without session headers: an unknown path is answered 404, not 401.
  auto path = client_->Get("/webapi/nothing.cgi");
  ASSERT_TRUE(path);
  EXPECT_EQ(path->status, 404);
  EXPECT_FALSE(Body(path)["success"].asBool());
}

TEST_F(Calls, CrashingAndHangingWorkersGiveErrorsAndTheServerGoesOn) {
  static const struct {
    const char* method;
    int status;
    int code;
  } kCases[] = {{"crash", 502, 107}, {"hang", 504, 108}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.method);
    auto res = Fixture(c.method);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(Body(res)["error"]["code"].asInt(), c.code) << res->body;
    // An echo after each failure, through the same server, shows that the lost worker did not take
    // later calls with it.
    auto after = Fixture("echo");
    ASSERT_TRUE(after);
    EXPECT_TRUE(Body(after)["success"].asBool());
  }
  EXPECT_NE(ReadLog().find("killed after"), std::string::npos);
}

TEST_F(Calls, ACallPastItsTimeLeavesNoProcessBehind) {
  const std::string pidFile = root_->path() + "/hang-child.pid";
  auto res = Fixture("hang_with_child", {{"pid_file", pidFile}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 504);
  std::ifstream in(pidFile);
  int child = 0;
  ASSERT_TRUE(in >> child) << "the call wrote no pid";
  // A pid of 0 has no entry in /proc and would pass as dead; 1 is the init process and would count
  // as alive.
  ASSERT_GT(child, 1);
  // The call's whole process group is killed: its child is gone (or a zombie being reaped).
  auto alive = [child]() {
    // The line starts like "4321 (name) S", so the third word is the state, provided the name
    // holds no blank. When the process is gone the file does not open, the reads fail and the
    // result is false.
    std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
    std::string pid, name, state;
    return static_cast<bool>(stat >> pid >> name >> state) && state != "Z";
  };
  // The answer may arrive before the system has finished ending the child, so this polls for up to
  // 100 x 50 ms = 5 s and stops as soon as the child is dead.
  for (int i = 0; i < 100 && alive(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_FALSE(alive()) << "process " << child << " outlived its call";
}

// A server told to stop does not wait for a call that would run for a minute more.
class LongCalls : public AdminServerFixture {
 protected:
  // Far longer than the 5 s allowed for the stop, so a call that ends in time was ended by the
  // stop and not by its own limit.
  std::vector<std::string> ExtraArgs() const override { return {"--worker-timeout", "60"}; }
};

TEST_F(LongCalls, AStoppingServerStopsItsCalls) {
  const std::string pidFile = root_->path() + "/hang-child.pid";
  // The call blocks until it is answered or cut off, so it needs its own thread. That thread holds
  // a reference to pidFile and must be joined before the test returns.
  std::thread call([this, &pidFile]() { Fixture("hang_with_child", {{"pid_file", pidFile}}); });
  // The pid file shows that the call is really running; a stop sent earlier could meet an idle
  // server. The wait lasts at most 200 x 20 ms = 4 s, and a file that never came fails the read
  // below.
  for (int i = 0; i < 200 && access(pidFile.c_str(), F_OK) != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const auto start = std::chrono::steady_clock::now();
  // An EXPECT, not an ASSERT: returning here would destroy a thread not yet joined, which
  // terminates the whole test program.
  EXPECT_TRUE(StopProcess(pid_)) << "the server did not end on SIGTERM within 5 s";
  // The number no longer names the server and the system may give it to another process, so the
  // fixture must not keep it.
  pid_ = -1;
  call.join();
  // Taken after the join, so the time covers both the server's end and the client's return.
  RecordProperty("stop_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 std::chrono::steady_clock::now() - start)
                                                 .count()));
  std::ifstream in(pidFile);
  int child = 0;
  ASSERT_TRUE(in >> child);
  // No polling here, unlike the test above: the child must already be dead when the server has
  // ended.
  std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
  std::string pid, name, state;
  EXPECT_FALSE(static_cast<bool>(stat >> pid >> name >> state) && state != "Z")
      << "the call's process outlived the server";
}

TEST_F(Calls, UploadsComeOnlyFromTheServersOwnFiles) {
  httplib::MultipartFormDataItems items{
      {"api", "TANE.Test.Fixture", "", ""},
      {"version", "1", "", ""},
      {"method", "read_upload", "", ""},
      {"password_file_tmp", std::string("key\0bytes\n", 10), "share.key",
       "application/octet-stream"},
  };
  auto res = client_->Post("/webapi/entry.cgi", Session(cookie_), items);
  ASSERT_TRUE(res);
  Json::Value body = Body(res);
  ASSERT_TRUE(body["success"].asBool()) << res->body;
  // The length 10 is given because the content has a zero byte after "key"; a plain C string would
  // end there and compare three bytes only.
  EXPECT_EQ(body["data"]["content"].asString(), std::string("key\0bytes\n", 10));
  std::string stored = body["data"]["path"].asString();
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(stored.rfind(root_->Path("/tmp/tane-webapi-upload."), 0), 0u) << stored;
  EXPECT_NE(access(stored.c_str(), F_OK), 0);  // removed after the request

  // A path named by the client is refused, whatever it names.
  for (const char* name : {"password_file_tmp", "share_password_file_tmp"}) {
    SCOPED_TRACE(name);
    auto refused = Fixture("read_upload", {{name, "/etc/passwd"}});
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400);
    // Malformed requests are also answered 400, but with 101; the code 109 shows that the path
    // itself was refused.
    EXPECT_EQ(Body(refused)["error"]["code"].asInt(), 109);
    // The same value as a multipart field without a file name.
    httplib::MultipartFormDataItems field{{"api", "TANE.Test.Fixture", "", ""},
                                          {"version", "1", "", ""},
                                          {"method", "read_upload", "", ""},
                                          {name, "/etc/passwd", "", ""}};
    auto plain = client_->Post("/webapi/entry.cgi", Session(cookie_), field);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->status, 400);
    EXPECT_EQ(Body(plain)["error"]["code"].asInt(), 109) << plain->body;
  }
}

TEST_F(Calls, QueryListsTheLoadedApis) {
  // Only a logged-in client may list the APIs.
  auto anonymous = client_->Get("/webapi/query.cgi");
  ASSERT_TRUE(anonymous);
  EXPECT_EQ(anonymous->status, 401);
  EXPECT_EQ(Body(anonymous)["error"]["code"].asInt(), 106) << anonymous->body;

  auto res = client_->Get("/webapi/query.cgi", Session(cookie_));
  ASSERT_TRUE(res);
  Json::Value api = Body(res)["data"]["TANE.Test.Fixture"];
  EXPECT_EQ(api["minVersion"].asInt(), 1);
  EXPECT_EQ(api["maxVersion"].asInt(), 2);
  // Methods are listed under their version, written as a string key.
  EXPECT_EQ(api["methods"]["2"], Parse("[\"echo\"]"));
  // The count covers the fixture module's version 1 methods, so adding or removing one there means
  // changing it here.
  EXPECT_EQ(api["methods"]["1"].size(), 15u);
}

}  // namespace
}  // namespace tane_e2e
