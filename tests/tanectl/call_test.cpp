// tanectl call against the real server: the password comes from the environment or
// standard input, never from the command line.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "e2e/server_fixture.h"
#include "support/json_text.h"
#include "tanectl/ctl_exec.h"

namespace tane_e2e {
namespace {

using Tanectl = ServerFixture;

using tane_test::CtlRun;

// Runs tanectl with args; env adds TANECTL_PASSWORD when given; input goes to its stdin.
// uid >= 0: tanectl runs as that user.
CtlRun Tane(const std::vector<std::string>& args, const char* envPassword, const std::string& input,
            int uid = -1) {
  tane_test::CtlEnv env;
  env.password = envPassword;
  env.uid = uid;
  return tane_test::RunTanectl(args, env, input);
}

TEST_F(Tanectl, CallsWithThePasswordFromEnvironmentOrStdin) {
  std::vector<std::string> args = {"call",      "TANE.Test.Fixture", "echo",  "--url",
                                   url(),       "--account",         "admin", "name=photo",
                                   "list=[1,2]"};
  static const struct {
    bool fromEnv;
    bool right;
    int exitCode;
  } kCases[] = {{true, true, 0}, {false, true, 0}, {true, false, 1}, {false, false, 1}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << "env " << c.fromEnv << " right " << c.right);
    std::string password = c.right ? adminPassword_ : "wrong";
    CtlRun r = Tane(args, c.fromEnv ? password.c_str() : nullptr, c.fromEnv ? "" : password + "\n");
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out;
    if (c.exitCode == 0) {
      Json::Value v;
      ASSERT_TRUE(tane::ParseJson(r.out, &v)) << r.out;
      EXPECT_EQ(v["data"]["params"]["name"].asString(), "photo");
      EXPECT_EQ(v["data"]["params"]["list"][1].asInt(), 2);
    }
  }
  // A method error is a failing exit code with the envelope printed.
  CtlRun fail =
      Tane({"call", "TANE.Test.Fixture", "fail", "--url", url(), "--account", "admin", "code=3305"},
           adminPassword_.c_str(), "");
  EXPECT_EQ(fail.exitCode, 1);
  EXPECT_NE(fail.out.find("3305"), std::string::npos) << fail.out;
}

Json::Value ParseOut(const std::string& out) { return tane_test::ParseJson(out); }

// name=@- takes the value from standard input as text; --output gets a file only for a
// download that answered bytes.
TEST_F(Tanectl, ValueFromStdinAndDownloadOutput) {
  const std::vector<std::string> head = {"call", "--url", url(), "--account", "admin"};
  auto args = [&head](std::vector<std::string> tail) {
    std::vector<std::string> all = {head[0], "TANE.Test.Fixture"};
    all.insert(all.end(), tail.begin(), tail.begin() + 1);
    all.insert(all.end(), head.begin() + 1, head.end());
    all.insert(all.end(), tail.begin() + 1, tail.end());
    return all;
  };
  static const struct {
    const char* input;
    const char* value;
  } kValues[] = {{"12345\n", "12345"},
                 {"true", "true"},
                 {" two words \r\n", " two words "},
                 {"line\n\n", "line\n"},
                 {"quo\"te\\\n", "quo\"te\\"}};
  for (const auto& c : kValues) {
    SCOPED_TRACE(c.input);
    CtlRun r = Tane(args({"echo", "secret=@-"}), adminPassword_.c_str(), c.input);
    ASSERT_EQ(r.exitCode, 0) << r.out;
    Json::Value v = ParseOut(r.out)["data"]["params"]["secret"];
    EXPECT_TRUE(v.isString()) << v;
    EXPECT_EQ(c.value, v.asString());
  }
  // Standard input holds the value: the login password must come from the environment.
  EXPECT_EQ(2, Tane(args({"echo", "secret=@-"}), nullptr, adminPassword_ + "\n").exitCode);
  EXPECT_EQ(2, Tane(args({"echo", "a=@-", "b=@-"}), adminPassword_.c_str(), "x").exitCode);

  const std::string file = root_->Path("/tmp/out.key");
  CtlRun none = Tane(args({"silent_download", "--output", file}), adminPassword_.c_str(), "");
  EXPECT_NE(0, none.exitCode);
  EXPECT_NE(std::string::npos, none.out.find("110")) << none.out;
  EXPECT_NE(0, access(file.c_str(), F_OK));
  CtlRun failed = Tane(args({"fail", "--output", file}), adminPassword_.c_str(), "");
  EXPECT_NE(0, failed.exitCode);
  EXPECT_NE(0, access(file.c_str(), F_OK));
  CtlRun got = Tane(args({"download", "--output", file}), adminPassword_.c_str(), "");
  EXPECT_EQ(0, got.exitCode) << got.out;
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(11u, bytes.size());
  // A download is for its owner only: created 0600 whatever the umask, and a file that was
  // there readable by others is narrowed before the bytes go in.
  struct stat st;
  ASSERT_EQ(0, stat(file.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 07777);
  ASSERT_EQ(0, chmod(file.c_str(), 0644));
  got = Tane(args({"download", "--output", file}), adminPassword_.c_str(), "");
  EXPECT_EQ(0, got.exitCode) << got.out;
  ASSERT_EQ(0, stat(file.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 07777);
}

// --local: the call runs in a worker of this machine on TANE_ROOT, without server or login.
TEST_F(Tanectl, LocalCallsRunTheWorkerAsRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "local calls need root";
  const std::vector<std::string> local = {"--local", "--module", TANE_FIXTURE_MODULE_PATH};
  auto args = [&local](std::vector<std::string> head, std::vector<std::string> tail) {
    head.insert(head.end(), local.begin(), local.end());
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  CtlRun echo = Tane(
      args({"call", "TANE.Test.Fixture", "echo", "--version", "2"}, {"name=photo", "list=[1,2]"}),
      nullptr, "");
  ASSERT_EQ(echo.exitCode, 0) << echo.out;
  Json::Value v = ParseOut(echo.out);
  EXPECT_EQ(v["data"]["params"]["name"].asString(), "photo");
  EXPECT_EQ(v["data"]["params"]["list"][1].asInt(), 2);
  EXPECT_EQ(v["data"]["user"].asString(), "root");
  EXPECT_EQ(v["data"]["version"].asInt(), 2);

  // The form error reaches the answer as through the server.
  CtlRun formError = Tane(args({"call", "TANE.Test.Fixture", "form_error"}, {}), nullptr, "");
  EXPECT_EQ(formError.exitCode, 1);
  EXPECT_EQ(ParseOut(formError.out)["error"]["errors"]["key"].asString(), "error_apply_occupied");

  // The worker works on TANE_ROOT: a task record it starts is one of this test's root.
  CtlRun start = Tane(args({"call", "TANE.Test.Fixture", "poll_start"}, {"steps=1", "sleep_ms=1"}),
                      nullptr, "");
  ASSERT_EQ(start.exitCode, 0) << start.out;
  std::string id = ParseOut(start.out)["data"]["task_id"].asString();
  ASSERT_EQ(id.rfind("@administrators/", 0), 0u) << id;
  EXPECT_EQ(access(root_->Path("/var/run/tane/tasks/" + id + ".json").c_str(), F_OK), 0) << id;

  static const struct {
    const char* method;
    const char* version;
    int code;
  } kErrors[] = {{"nothing", "1", 103}, {"echo", "3", 104}, {"fail", "1", 3301}};
  for (const auto& c : kErrors) {
    SCOPED_TRACE(c.method);
    CtlRun r = Tane(args({"call", "TANE.Test.Fixture", c.method, "--version", c.version}, {}),
                    nullptr, "");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(ParseOut(r.out)["error"]["code"].asInt(), c.code) << r.out;
  }

  // A download is written as the method streamed it.
  const std::string keyFile = root_->path() + "/photo.key";
  CtlRun download =
      Tane(args({"call", "TANE.Test.Fixture", "download", "--output", keyFile}, {"name=photo"}),
           nullptr, "");
  EXPECT_EQ(download.exitCode, 0) << download.out;
  std::ifstream in(keyFile, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  static const unsigned char kBytes[] = {0, 1, 2, '\r', '\n', '\n', 255, 'k', 'e', 'y', 0};
  EXPECT_EQ(bytes, std::string(reinterpret_cast<const char*>(kBytes), sizeof(kBytes)));

  // An upload parameter takes a file (its path reaches the module), never a plain value.
  const std::string passFile = root_->path() + "/pass.txt";
  std::ofstream(passFile) << "pass\nword\n";
  CtlRun upload =
      Tane(args({"call", "TANE.Test.Fixture", "read_upload"}, {"password_file_tmp=@" + passFile}),
           nullptr, "");
  ASSERT_EQ(upload.exitCode, 0) << upload.out;
  EXPECT_EQ(ParseOut(upload.out)["data"]["content"].asString(), "pass\nword\n");
  CtlRun plain =
      Tane(args({"call", "TANE.Test.Fixture", "read_upload"}, {"password_file_tmp=" + passFile}),
           nullptr, "");
  EXPECT_EQ(plain.exitCode, 2) << plain.out;

  // Anyone but root is refused.
  CtlRun user = Tane(args({"call", "TANE.Test.Fixture", "echo"}, {}), nullptr, "", 65534);
  EXPECT_EQ(user.exitCode, 2) << user.out;
  EXPECT_EQ(user.out, "");
}

}  // namespace
}  // namespace tane_e2e
