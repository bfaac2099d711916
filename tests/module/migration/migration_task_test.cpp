// The background tasks: progress steps, the final status, the suggestion, status/list/stop,
// and the faults (a killed or stopped task, a permission change during the walk, a fault at
// every platform call of a conversion).
#include <string>
#include <vector>

#include "migration_fixture.h"
#include "tane/base/error.h"
#include "tane/base/testing.h"
#include "tane_webapi/form_handler.h"

namespace {

using tane_test::Ace;
using tane_test::MigrationTest;

class MigrationTaskTest : public MigrationTest {
 protected:
  void SetUp() override {
    MigrationTest::SetUp();
    for (const char* u : {"ann", "bob", "dan"}) AddUser(u);
  }
  // Each answer a progress status: keys, done at most total and growing; the first step and
  // the last are published.
  static void ExpectProgress(const std::vector<Json::Value>& answers) {
    int last = 0;
    ASSERT_FALSE(answers.empty());
    EXPECT_EQ(1, answers.front()["done"].asInt());
    EXPECT_EQ(answers.back()["total"], answers.back()["done"]);
    for (const Json::Value& a : answers) {
      if (a.isMember("fail")) continue;
      ASSERT_TRUE(a.isMember("share") && a.isMember("path") && a.isMember("shares"))
          << a.toStyledString();
      EXPECT_LE(a["done"].asInt(), a["total"].asInt());
      EXPECT_LT(last, a["done"].asInt());
      last = a["done"].asInt();
      EXPECT_EQ(0u, a["path"].asString().find(a["share"].asString() + "/"));
    }
  }
  Json::Value SetRight(const char* share, const char* who) {
    Json::Value p(Json::objectValue);
    p["name"] = share;
    p["user_group_type"] = "local_user";
    p["permissions"]["name"] = who;
    p["permissions"]["is_writable"] = true;
    return Call("set", p);
  }
  Json::Value List(const char* polling) {
    Json::Value p(Json::objectValue);
    p["polling"] = polling;
    return Api("list", p, "TANE.Core.Share.Migration.Task");
  }
  Json::Value Stop(const char* polling) {
    Json::Value p(Json::objectValue);
    p["polling"] = polling;
    return Api("stop", p);
  }
  // Converted (ACL mode, empty lists, nothing kept, the tree inherits) or untouched for
  // every reader (plain with its lists).
  void ExpectConvertedOrPlain(const std::string& share, const std::string& rw) {
    const Record r = ReadRecord(share);
    if (r.aclMode) {
      EXPECT_EQ("", r.na + r.rw + r.ro) << share;
      EXPECT_FALSE(r.kept) << share;
    } else {
      EXPECT_EQ(rw, r.rw) << share;
    }
  }
};

TEST_F(MigrationTaskTest, RootOnlyCountsOneStepPerFolder) {
  AddShare("a", "", "bob", "");
  AddShare("b", "ann", "", "");
  MakeTree("a", 2, 1);
  std::vector<Json::Value> answers;
  Json::Value last = RunMigrate(Shares({"a", "b"}), 1, &answers);
  EXPECT_EQ(2, last["done"].asInt()) << last.toStyledString();
  EXPECT_EQ(2, last["total"].asInt());
  EXPECT_FALSE(last.isMember("fail"));
  EXPECT_EQ(Shares({"a", "b"}), last["shares"]);
  ExpectProgress(answers);
  EXPECT_TRUE(ReadAcl(PathOf("a")).present);
  EXPECT_FALSE(ReadAcl(PathOf("a") + "/d0").present);  // only the roots are written
  EXPECT_FALSE(ReadAcl(PathOf("a") + "/d0/f0").present);
  EXPECT_TRUE(ReadRecord("a").aclMode);
  EXPECT_TRUE(ReadRecord("b").aclMode);
}

TEST_F(MigrationTaskTest, WalkCountsTheRootAndEachTopLevelDirectory) {
  AddShare("a", "", "bob", "");
  AddShare("b", "", "bob", "");
  MakeTree("a", 3, 2);
  MakeFile("a", "loose");
  MakeDir("a", "#recycle");
  MakeTree("b", 2, 0);
  std::vector<Json::Value> answers;
  Json::Value last = RunMigrate(Shares({"a", "b"}), 0, &answers);
  EXPECT_EQ(9, last["total"].asInt()) << last.toStyledString();  // (1 + 3 + 1) + (1 + 2 + 1)
  EXPECT_EQ(9, last["done"].asInt());
  ExpectProgress(answers);
  EXPECT_EQ("a/", answers.front()["path"].asString());  // the root ACL of the first folder
  EXPECT_EQ("b/", answers.back()["path"].asString());   // the root of the last, walked last
}

TEST_F(MigrationTaskTest, FailuresAreAlwaysPublished) {
  AddShare("acl", "", "", "", true);
  AddShare("web", "", "bob", "");
  AddShare("ok", "", "bob", "");
  MakeTree("web", 2, 1);
  // A folder failing the check while every counted step is done.
  Json::Value last = RunMigrate(Shares({"acl", "ok"}), 0);
  EXPECT_EQ(last["total"], last["done"]);
  EXPECT_EQ(Shares({"acl"}), last["fail"]["fail_shares"]) << last.toStyledString();
  EXPECT_EQ(Shares({"acl"}), last["fail"]["migrated_before"]);
  // "web" is converted at its root only; its counted directories leave done below total.
  last = RunMigrate(Shares({"web"}), 0);
  EXPECT_LT(last["done"].asInt(), last["total"].asInt());
  EXPECT_TRUE(last.isMember("fail")) << last.toStyledString();
  EXPECT_TRUE(ReadRecord("web").aclMode);
  EXPECT_TRUE(ReadAcl(PathOf("web")).present);
  EXPECT_FALSE(ReadAcl(PathOf("web") + "/d0").present);
}

TEST_F(MigrationTaskTest, Suggestion) {
  const struct {
    const char* what;
    const char* share;
    int want;
  } kCases[] = {
      {"plain modes", "plain", 0},
      {"walk-written ACLs", "walked", 0},
      {"a file others cannot read", "private", 1},
      {"an entry with entries of its own", "own", 1},
      {"the folder named web", "web", 1},
  };
  for (const auto& c : kCases) {
    AddShare(c.share, "", "bob", "");
    MakeTree(c.share, 2, 2);
  }
  RunMigrate(Shares({"walked"}), 0);
  chmod((PathOf("private") + "/d1/f1").c_str(), 0640);
  WriteAcl(PathOf("own") + "/d0/f1", {Ace(1, Uid("bob"), 0x75, 1)}, 1);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    Json::Value a = RunSuggestion(Shares({c.share}));
    EXPECT_EQ(c.want, a["suggestion"].asInt()) << a.toStyledString();
  }
  // As a background task; folders failing the check are reported with it.
  const std::string id = StartTask("suggestion", Shares({"plain", "nosuch"}));
  ASSERT_FALSE(id.empty());
  Json::Value s = WaitTask(id);
  EXPECT_EQ(1, s["data"]["suggestion"].asInt()) << s.toStyledString();
  EXPECT_EQ(Shares({"nosuch"}), s["data"]["other"]);
  EXPECT_EQ(0, RunSuggestion(Shares({"plain"}))["suggestion"].asInt());
  EXPECT_EQ(1, RunSuggestion(Json::Value(Json::arrayValue))["suggestion"].asInt());
  // Without shares: 1, and both lines of a failed parameter.
  env_.ClearLogs();
  EXPECT_EQ(1, RunChild(ShareMigrationHandler::SuggestionChildFunc, Json::Value(Json::objectValue),
                        nullptr)["suggestion"]
                   .asInt());
  EXPECT_TRUE(env_.HasLog("loass parameter: shares"));
  EXPECT_TRUE(env_.HasLog("failed to check parameter shares"));
}

TEST_F(MigrationTaskTest, BackgroundConversionStatusAndCodes) {
  AddShare("docs", "", "bob", "");
  MakeTree("docs", 300, 3);
  Json::Value bad(Json::objectValue);
  bad["polling"] = "Migrate";
  bad["shares"] = Shares({"docs"});
  bad["migrate_method"] = 0;
  EXPECT_FALSE(Api("start", bad)["success"].asBool());
  EXPECT_TRUE(env_.HasLog("polling parm:[Migrate]"));
  EXPECT_TRUE(List("migrate")["data"].isNull());  // nothing started

  TANETestAnswer("TANEACLSet.delay_us", 500);  // a walk long enough to be seen
  const std::string id = StartTask("migrate", Shares({"docs"}));
  ASSERT_FALSE(id.empty());
  Json::Value mid;
  EXPECT_TRUE(WaitProgress(id, [&](const Json::Value& d) {
    if (!d.isMember("share") || d["done"].asInt() < 3) return false;
    mid = d;
    return true;
  }));
  EXPECT_EQ("docs", mid["share"].asString());
  EXPECT_EQ(0u, mid["path"].asString().find("docs/")) << mid.toStyledString();
  EXPECT_LE(mid["done"].asInt(), mid["total"].asInt());
  Json::Value s = WaitTask(id);
  EXPECT_EQ(302, s["data"]["total"].asInt()) << s.toStyledString();
  EXPECT_EQ(302, s["data"]["done"].asInt());
  EXPECT_TRUE(ReadRecord("docs").aclMode);

  EXPECT_EQ(114, Api("status", Json::Value(Json::objectValue))["error"]["code"].asInt());
  Json::Value p(Json::objectValue);
  p["task_id"] = "@administrators/MigrateShare999";
  Json::Value unknown = Api("status", p);
  EXPECT_EQ(117, unknown["error"]["code"].asInt());
  EXPECT_EQ(508, unknown["error"]["errors"].asInt()) << unknown.toStyledString();
}

TEST_F(MigrationTaskTest, ListSkipsFinishedTasksAndStopEndsTheKind) {
  std::ofstream(env_.root().Path("/etc/taneinfo.conf")) << "webapi_lock_timeout_ms=30000\n";
  AddShare("a", "", "bob", "");
  AddShare("b", "", "bob", "");
  const std::string first = StartTask("migrate", Shares({"a"}));
  WaitTask(first);
  // The second waits for the share lock that this test holds.
  ServerFormHandler holder("/tmp/sharelock");
  int fd = -1;
  ASSERT_NE(0, holder.LockFile("/tmp/sharelock", true, &fd));
  const std::string second = StartTask("migrate", Shares({"b"}));
  ASSERT_FALSE(second.empty());
  Json::Value listed = List("migrate");
  EXPECT_EQ(second, listed["data"]["admin"].asString()) << listed.toStyledString();
  EXPECT_FALSE(listed["data"]["finish"].asBool());
  EXPECT_TRUE(List("suggestion")["data"].isNull());
  EXPECT_TRUE(Stop("migrate")["success"].asBool());
  EXPECT_TRUE(List("migrate")["data"].isNull());
  Json::Value p(Json::objectValue);
  p["task_id"] = second;
  EXPECT_EQ(117, Api("status", p)["error"]["code"].asInt());  // stopped and removed
  holder.UnlockFile(fd);
  const Record b = ReadRecord("b");
  EXPECT_FALSE(b.aclMode);
  EXPECT_EQ("bob", b.rw);
}

// A task killed (SIGKILL of its group) or stopped mid-walk: every folder converted or plain;
// a list member added afterwards is kept; a re-run gives the roots of an uninterrupted run.
TEST_F(MigrationTaskTest, InterruptedThenRerun) {
  for (const bool kill_ : {true, false}) {
    SCOPED_TRACE(kill_ ? "SIGKILL" : "stop");
    const std::string a = kill_ ? "ka" : "sa", b = kill_ ? "kb" : "sb";
    const std::string ra = "r" + a, rb = "r" + b;
    for (const std::string& s : {a, ra}) {
      AddShare(s, "ann", "bob", "");
      MakeTree(s, 400, 2);
    }
    for (const std::string& s : {b, rb}) {
      AddShare(s, "", "bob", "");
      MakeTree(s, 3, 1);
    }
    TANETestAnswer("TANEACLSet.delay_us", 1000);
    const std::string id = StartTask("migrate", Shares({a.c_str(), b.c_str()}));
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(WaitProgress(id, [&](const Json::Value& d) {
      return d["share"].asString() == a && d["done"].asInt() >= 5;
    }));
    if (kill_) {
      const int pid = TaskPid(id);
      ASSERT_GT(pid, 0);
      ASSERT_EQ(0, kill(-pid, SIGKILL));
      WaitTask(id);
    } else {
      EXPECT_TRUE(Stop("migrate")["success"].asBool());
    }
    TANETestReset();
    EXPECT_TRUE(List("migrate")["data"].isNull());
    ExpectConvertedOrPlain(a, "bob");
    ExpectConvertedOrPlain(b, "bob");
    EXPECT_FALSE(ReadRecord(a).aclMode);  // stopped inside its walk
    // Meanwhile a member is added, to the twins as well.
    for (const std::string& s : {a, ra})
      ASSERT_TRUE(SetRight(s.c_str(), "dan")["success"].asBool());
    RunMigrate(Shares({ra.c_str(), rb.c_str()}), 0);
    Json::Value last = RunMigrate(Shares({a.c_str(), b.c_str()}), 0);
    EXPECT_FALSE(last.isMember("fail")) << last.toStyledString();
    for (const auto& pair : {std::make_pair(a, ra), std::make_pair(b, rb)}) {
      EXPECT_TRUE(ReadRecord(pair.first).aclMode);
      EXPECT_EQ(Text(ReadAcl(PathOf(pair.second)).aces), Text(ReadAcl(PathOf(pair.first)).aces));
      EXPECT_TRUE(Inherits(ReadAcl(PathOf(pair.first) + "/d0/f0")));
    }
    EXPECT_EQ(3u, ReadAcl(PathOf(a)).aces.size());  // ann, bob, dan
  }
}

// The share lock is not held while a folder's tree is walked: get and list of any folder
// answer during the walk (they waited for the whole walk, then answered 3328).
TEST_F(MigrationTaskTest, CallsAnswerWhileAFolderConverts) {
  std::ofstream(env_.root().Path("/etc/taneinfo.conf")) << "webapi_lock_timeout_ms=1000\n";
  AddShare("docs", "", "bob", "");
  AddShare("other", "", "bob", "");
  MakeTree("docs", 400, 2);
  TANETestAnswer("TANEACLSet.delay_us", 5000);  // a walk of several seconds
  const std::string id = StartTask("migrate", Shares({"docs"}));
  TANETestReset();
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(WaitProgress(id, [&](const Json::Value& d) { return d["done"].asInt() >= 3; }));
  Json::Value p(Json::objectValue);
  for (const char* name : {"docs", "other"}) {
    SCOPED_TRACE(name);
    p["name"] = name;
    const auto started = std::chrono::steady_clock::now();
    Json::Value got = Api("get", p, "TANE.Core.Share");
    EXPECT_TRUE(got["success"].asBool()) << got;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(900));
  }
  Json::Value listed = Api("list", Json::Value(Json::objectValue), "TANE.Core.Share");
  EXPECT_TRUE(listed["success"].asBool()) << listed;
  EXPECT_FALSE(Status(id)["finish"].asBool()) << "the calls ran during the walk";
  Json::Value s = WaitTask(id);
  EXPECT_FALSE(s["data"].isMember("fail")) << s.toStyledString();
  EXPECT_TRUE(ReadRecord("docs").aclMode);
  EXPECT_TRUE(Inherits(ReadAcl(PathOf("docs") + "/d399/f1")));
}

TEST_F(MigrationTaskTest, PermissionSetDuringTheWalkIsKept) {
  AddShare("docs", "", "bob", "");
  MakeTree("docs", 400, 2);
  TANETestAnswer("TANEACLSet.delay_us", 1000);
  const std::string id = StartTask("migrate", Shares({"docs"}));
  TANETestReset();  // the task has its own copy of the answer
  ASSERT_TRUE(WaitProgress(id, [&](const Json::Value& d) { return d["done"].asInt() >= 3; }));
  ASSERT_TRUE(SetRight("docs", "dan")["success"].asBool());
  WaitTask(id);
  EXPECT_TRUE(ReadRecord("docs").aclMode);
  std::vector<std::string> root = Text(ReadAcl(PathOf("docs")).aces);
  EXPECT_NE(root.end(), std::find(root.begin(), root.end(), EntryText(1, Uid("dan"), 0x7FF, 1)))
      << ::testing::PrintToString(root);
  EXPECT_NE(root.end(), std::find(root.begin(), root.end(), EntryText(1, Uid("bob"), 0x7FF, 1)));
}

// Every platform call of a one-folder conversion fails in turn: the folder is converted or
// plain, and a clean re-run gives the root of a run without faults.
TEST_F(MigrationTaskTest, FaultAtEveryCallOfAConversion) {
  AddShare("ref", "ann", "bob", "");
  MakeTree("ref", 2, 2);
  RunMigrate(Shares({"ref"}), 0);
  const std::vector<std::string> want = Text(ReadAcl(PathOf("ref")).aces);
  for (int n = 1;; ++n) {
    SCOPED_TRACE(n);
    const std::string name = "f" + std::to_string(n);
    AddShare(name, "ann", "bob", "");
    MakeTree(name, 2, 2);
    TANETestReset();
    TANETestFailNth(n, TANE_ERR_IO);
    Json::Value last = RunMigrate(Shares({name.c_str()}), 0);
    const bool fired = TANETestFaultFired();
    TANETestReset();
    ExpectConvertedOrPlain(name, "bob");
    // A folder left plain is reported, unless the task ended before its first step.
    if (!ReadRecord(name).aclMode) {
      EXPECT_TRUE(last.isMember("fail") || last.isNull()) << last;
    }
    if (!fired) {
      EXPECT_TRUE(ReadRecord(name).aclMode);
      EXPECT_EQ(want, Text(ReadAcl(PathOf(name)).aces));
      break;
    }
    RunMigrate(Shares({name.c_str()}), 0);
    EXPECT_TRUE(ReadRecord(name).aclMode);
    EXPECT_EQ(want, Text(ReadAcl(PathOf(name)).aces));
    EXPECT_TRUE(Inherits(ReadAcl(PathOf(name) + "/d1/f1")));
    ASSERT_LT(n, 400);
  }
}

}  // namespace
