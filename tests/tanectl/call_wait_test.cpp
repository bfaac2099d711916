// tanectl call --wait: the progress read from a task's status, and a real permission
// migration followed through the server to its end.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "cli/call_wait.h"
#include "e2e/module_server.h"
#include "support/json_text.h"
#include "tanectl/ctl_exec.h"
#include "support/root_fixture.h"
#include "support/share_record.h"
#include "tane/share/record.h"
#include "tane/fs/volume.h"

namespace {

using tane::host::ProgressLine;
using tane::host::TaskFraction;

// Tests how tanectl call --wait follows a task, first in-process and then as a real program. The
// first test hands status JSON straight to TaskFraction, ProgressLine and FindTaskMethods. The
// second stores a share in a test root, starts a server on that root and runs tanectl through Ctl,
// which keeps standard output and standard error in separate files so that JSON answers and
// progress text can be checked apart. Parse serves both tests.
Json::Value Parse(const std::string& text) { return tane_test::ParseJson(text); }

TEST(CallWait, ProgressOfEachStatusShape) {
  struct Case {
    const char* status;
    double fraction;
    bool finished;
  } cases[] = {
      {R"({"total": 4, "done": 1, "share": "docs"})", 0.25, false},         // migration
      {R"({"total": 4, "done": 4, "fail": {}, "finish": true})", 1, true},  // its end
      {R"({"total": 0, "done": 0})", -1, false},                            // nothing counted yet
      {R"({"finished": false, "progress": 0.5, "status": "PROCESSING"})", 0.5, false},  // move
      {R"({"finished": false, "progress": -1})", -1, false},  // a move before its total
      {R"({"finished": true, "progress": 1})", 1, true},
      {R"({"percent": 40, "status": "progressing"})", 0.4, false},
      {R"({"data": {"progress": 0.75}, "finish": false})", 0.75, false},  // an envelope inside
      {R"("text")", -1, false},
  };
  for (const Case& c : cases) {
    bool finished = true;
    EXPECT_DOUBLE_EQ(TaskFraction(Parse(c.status), &finished), c.fraction) << c.status;
    EXPECT_EQ(finished, c.finished) << c.status;
  }
  EXPECT_EQ(ProgressLine(Parse(R"({"total": 4, "done": 1, "share": "docs", "path": "docs/a"})"), 8),
            "[##......]  25%  docs  docs/a");
  EXPECT_EQ(ProgressLine(Parse(R"({"total": 2, "done": 2, "finish": true})"), 0), "100%  finished");
  EXPECT_EQ(ProgressLine(Parse("{}"), 4), "[....]   ?%");
}

using tane_test::CtlRun;

// Runs tanectl with the password in the environment; standard output and error apart.
CtlRun Ctl(const std::vector<std::string>& args, const std::string& password) {
  tane_test::CtlEnv env;
  env.password = password.c_str();
  env.account = "shareadmin";
  return tane_test::RunTanectl(args, env);
}

TEST(CallWait, FollowsAMigrationToItsEnd) {
  tane_test::TestRoot root;
  std::string vol;
  ASSERT_EQ(0, tane_test::AddShareOnNewVolume(root, "docs", &vol));
  for (const char* d : {"/a", "/b", "/c"}) mkdir((vol + "/docs" + d).c_str(), 0755);
  // Declared after root, so it is destroyed first and the directory outlives the server working in
  // it.
  tane_e2e::ModuleServer server;
  std::string error;
  ASSERT_TRUE(server.Start(root.path(), &error)) << error;
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port());

  CtlRun r = Ctl({"call", "TANE.Core.Share.Migration", "start", "--url", url, "--wait",
                  "polling=migrate", R"(shares=["docs"])", "migrate_method=0"},
                 server.password());
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err << server.ReadLog();
  // Two answers: the start's (the task id), then the final status.
  std::istringstream lines(r.out);
  std::string start, last;
  std::getline(lines, start);
  std::getline(lines, last);
  EXPECT_FALSE(Parse(start)["data"]["task_id"].asString().empty()) << r.out;
  Json::Value end = Parse(last);
  EXPECT_TRUE(end["success"].asBool()) << last;
  EXPECT_TRUE(end["data"]["finish"].asBool()) << last;
  // Checks that the final status was reached by counting everything, not only by the finish flag.
  EXPECT_EQ(end["data"]["done"], end["data"]["total"]) << last;
  // Not a terminal: plain progress lines, the last one finished.
  EXPECT_NE(r.err.find("progress "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("100%  finished"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find('\r'), std::string::npos) << r.err;

  // A method that starts no task, and --wait with --local, are refused.
  EXPECT_EQ(
      Ctl({"call", "TANE.Core.Share", "list", "--url", url, "--wait"}, server.password()).exitCode,
      2);
  EXPECT_EQ(
      Ctl({"call", "TANE.Core.Share.Migration", "start", "--local", "--wait"}, server.password())
          .exitCode,
      2);
}

}  // namespace
