// `set_schedule`, `get_schedule`, `check_shareconf`, `set_share_conf`, `get_share_conf`.
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>

#include "module/snapshot/snapshot_fixture.h"
#include "snapshot/snapshot_handler.h"
#include "tane/base/error.h"
#include "tane/base/exec.h"
#include "tane/base/list.h"
#include "tane/system/sched.h"
#include "tane/base/testing.h"

namespace {

using tane_test::SnapshotModuleTest;

// Sends schedule and share-setting requests to the snapshot module and compares each answer with
// what is really stored: the scheduler's tasks, the share's snapshot configuration and the files
// on disk. A task id goes from set_schedule into the share's schedule_task_id key, StoredTaskId
// reads it back, and TANESchedTaskLoad then shows the task itself. TaskCount shows that a refused
// request left no task behind. Failures are armed with TANETestFailNext just before the call that
// has to meet them.
int TaskCount() {
  tane::ListOwner ids(KLIBCSzListAlloc(8));
  int n = TANESchedTaskEnum(ids.addr());
  return n;
}

// Anything but a result of 1 becomes -1, the same value a request uses for "no task yet", so an
// absent key and a failed read look alike here. Text that is not a number gives 0 through atol,
// which the check for an id above 0 also catches.
long StoredTaskId(const char* share) {
  char buf[64] = {0};
  return TANEShareSnapConfGet(share, "schedule_task_id", buf, sizeof(buf)) == 1 ? atol(buf) : -1;
}

// Selects all seven days, 0 to 6, so that the later size check of 7 notices a lost day. Nothing is
// checked for range here.
Json::Value Schedule(int hour, int minute, int repeat) {
  Json::Value s(Json::objectValue);
  for (int d = 0; d < 7; ++d) s["week_days"].append(d);
  s["hour"] = hour;
  s["minute"] = minute;
  s["repeat_minutes"] = repeat;
  return s;
}

TEST_F(SnapshotModuleTest, SetScheduleMakesTheTaskAndGetScheduleReadsIt) {
  Json::Value p = Params();
  // -1 asks for a new task. Its id is then read from the share's configuration and not from the
  // answer, which proves that the link from share to task was stored.
  p["task_id"] = -1;
  p["enable_snapshot_schedule"] = true;
  p["schedule"] = Schedule(3, 15, 0);
  Json::Value answer = Call("set_schedule", p);
  ASSERT_TRUE(answer["success"].asBool()) << answer;
  long id = StoredTaskId("docs");
  ASSERT_GT(id, 0);
  TANESCHEDTASK task;
  ASSERT_EQ(0, TANESchedTaskLoad(&task, id));
  // The name stands in double quotes so that it stays one word when the command is split.
  EXPECT_EQ("/usr/tane/bin/tanesnapschedtask.sh local share \"docs\"", task.command);
  EXPECT_EQ("Share [docs] Snapshot", task.name);
  EXPECT_EQ("TANE.WBT.Share.Snapshot", task.app);
  EXPECT_EQ("#share:share#", task.appName);
  EXPECT_EQ("#iscsilun:snapshot#", task.action);
  EXPECT_EQ(1, task.canRunAppSameTime);
  EXPECT_EQ(1, task.canRunTaskSameTime);
  EXPECT_EQ(1, task.canRunFromUI);
  EXPECT_EQ(0, task.owner);
  EXPECT_EQ(0, task.canEditName);
  EXPECT_EQ(0, task.canEditOwner);
  EXPECT_EQ(0, task.canEditFromUI);
  EXPECT_EQ(1, task.enabled);
  EXPECT_EQ(3, task.hour);

  Json::Value got = Call("get_schedule", Params());
  ASSERT_TRUE(got["success"].asBool()) << got;
  EXPECT_EQ(id, got["data"]["task_id"].asInt());
  EXPECT_TRUE(got["data"]["enable_snapshot_schedule"].asBool());
  EXPECT_EQ(15, got["data"]["schedule"]["minute"].asInt());
  EXPECT_EQ(7u, got["data"]["schedule"]["week_days"].size());

  // An existing task: only its state and schedule change.
  ASSERT_EQ(0, TANESchedCTaskSetCommand(&task, "/bin/true custom"));
  // Stores a command other than the one set_schedule writes. If the update built the task anew
  // instead of changing it, this text would be lost and the check below would fail.
  ASSERT_EQ(0, TANESchedTaskSave(&task));
  // The cast names one Json::Value constructor; a plain long can be ambiguous where Int64 is a
  // different type.
  p["task_id"] = static_cast<Json::Int64>(id);
  p["enable_snapshot_schedule"] = false;
  p["schedule"] = Schedule(5, 0, 30);
  ASSERT_TRUE(Call("set_schedule", p)["success"].asBool());
  ASSERT_EQ(0, TANESchedTaskLoad(&task, id));
  EXPECT_EQ("/bin/true custom", task.command);
  EXPECT_EQ("Share [docs] Snapshot", task.name);
  EXPECT_EQ("TANE.WBT.Share.Snapshot", task.app);
  EXPECT_EQ(0, task.enabled);
  EXPECT_EQ(30, task.repeatMinutes);
  // A second task here would mean that the change by id had added one, and both would run.
  EXPECT_EQ(1, TaskCount());
  EXPECT_FALSE(Call("get_schedule", Params())["data"]["enable_snapshot_schedule"].asBool());
}

TEST_F(SnapshotModuleTest, SetScheduleFailuresLeaveNoTask) {
  Json::Value p = Params();
  p["task_id"] = -1;
  p["enable_snapshot_schedule"] = true;
  // The write that links the task to the share fails, so the count of 0 below means that no task
  // stays behind without a share that knows its id.
  TANETestFailNext("TANEShareSnapConfUpdate", 0x0B00);
  Json::Value answer = Call("set_schedule", p);
  EXPECT_EQ(3300, answer["error"]["code"].asInt()) << answer;
  EXPECT_TRUE(env_.HasLog("Failed to add schedule config for share(docs)"));
  EXPECT_EQ(0, TaskCount());
  EXPECT_EQ(-1, StoredTaskId("docs"));

  // Each row spoils one member of the request p. A schedule of the wrong kind is refused with 403,
  // while an hour of 25 has the right kind and fails only in the conversion, with 3300. A null log
  // means that only the code is checked.
  static const struct {
    const char* what;
    const char* key;
    Json::Value value;
    int code;
    const char* log;
  } kCases[] = {
      {"bad schedule", "schedule", Json::Value("x"), 403, nullptr},
      {"hour 25", "hour", Json::Value(25), 3300, "Convert task from json (schedule) failed."},
      {"unknown task", "task_id", Json::Value(4242), 3300, "Failed to load task id(4242)"},
      {"no share", "name", Json::Value("nosuch"), 402, "Error: Share[nosuch] is not exists."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    Json::Value q = p;
    // The hour lies inside the schedule object, so it needs a whole valid schedule around it; the
    // other keys are members of the request itself.
    if (!strcmp(c.key, "hour")) {
      q["schedule"] = Schedule(0, 0, 0);
      q["schedule"]["hour"] = c.value;
    } else {
      q[c.key] = c.value;
    }
    EXPECT_EQ(c.code, Call("set_schedule", q)["error"]["code"].asInt());
    if (c.log) {
      EXPECT_TRUE(env_.HasLog(c.log));
    }
    EXPECT_EQ(0, TaskCount());
  }
  // The enabled state is required, whereas the schedule may be left out, as the first request of
  // this test does.
  Json::Value noState = Params();
  noState["task_id"] = -1;
  EXPECT_EQ(403, Call("set_schedule", noState)["error"]["code"].asInt());
  EXPECT_TRUE(Call("get_schedule", Params())["success"].asBool());
  // A folder without a task is a success with no task_id member, not an error, so a caller has to
  // test for the member.
  EXPECT_FALSE(Call("get_schedule", Params())["data"].isMember("task_id"));
  EXPECT_EQ(402, Call("get_schedule", Params("nosuch"))["error"]["code"].asInt());
}

// The command of a folder whose name holds shell characters names that folder literally,
// both for the scheduler's own word splitting and for a real shell.
TEST_F(SnapshotModuleTest, CommandTakesAStrangeNameLiterally) {
  // Holds a double quote, both forms of command substitution, a backslash and a variable, which
  // all keep a meaning inside double quotes in a shell.
  const std::string name = "a\"b $(touch pwned) `touch pwned2` \\ $HOME";
  other_ = AddRawShare(name);
  ASSERT_NE(nullptr, other_);
  Json::Value p = Params(name);
  p["task_id"] = -1;
  p["enable_snapshot_schedule"] = true;
  ASSERT_TRUE(Call("set_schedule", p)["success"].asBool());
  TANESCHEDTASK task;
  ASSERT_EQ(0, TANESchedTaskLoad(&task, StoredTaskId(name.c_str())));
  EXPECT_EQ(SnapSchedCommand(name), task.command);

  std::vector<std::string> words;
  ASSERT_EQ(0, TANESchedCommandSplit(task.command.c_str(), &words));
  // The script, "local", "share" and the name make four words; a fifth would mean that a space had
  // split the name.
  ASSERT_EQ(4u, words.size());
  EXPECT_EQ(name, words[3]);

  // The same word through /bin/sh: printf prints it back unchanged and runs nothing.
  std::string word = task.command.substr(task.command.find('"'));
  std::string out;
  std::string dir = env_.root().MakeDir("sh");
  // The directory is new, so a substitution that ran would leave its file where the last two
  // checks look. The %s format keeps the backslash as data and adds no newline, so the output can
  // equal the name exactly.
  ASSERT_EQ(0, KLIBCExecIO({"/bin/sh", "-c", "cd '" + dir + "' && printf '%s' " + word}, "", &out));
  EXPECT_EQ(name, out);
  EXPECT_NE(0, access((dir + "/pwned").c_str(), F_OK));
  EXPECT_NE(0, access((dir + "/pwned2").c_str(), F_OK));
}

TEST_F(SnapshotModuleTest, ShareSnapshotSettings) {
  std::string name = Take();
  Json::Value check = Params();
  check["snapshot"] = name;
  Json::Value answer = Call("check_shareconf", check);
  ASSERT_TRUE(answer["success"].asBool()) << answer;
  EXPECT_TRUE(answer["data"]["result"].asBool());
  TakeNamed("foreign");
  check["snapshot"] = "foreign";
  EXPECT_FALSE(Call("check_shareconf", check)["data"]["result"].asBool());
  check["snapshot"] = "GMT+0000-2001.01.01-00.00.00";
  EXPECT_EQ(3339, Call("check_shareconf", check)["error"]["code"].asInt());
  // The snapshot asked for is still the missing one, so 402 instead of 3339 shows that the missing
  // share is reported first.
  check["name"] = "nosuch";
  EXPECT_EQ(402, Call("check_shareconf", check)["error"]["code"].asInt());
  // The share exists but its lookup fails, which must not be reported as a missing share.
  TANETestFailNext("TANEShareGet", 0x400);
  check["name"] = "docs";
  EXPECT_EQ(3328, Call("check_shareconf", check)["error"]["code"].asInt());

  Json::Value get = Params();
  get["additional"].append("enable_snapshot_browsing");
  get["additional"].append("snapshot_local_time_format");
  Json::Value before = Call("get_share_conf", get);
  ASSERT_TRUE(before["success"].asBool()) << before;
  EXPECT_FALSE(before["data"]["sharesnapinfo"]["enable_snapshot_browsing"].asBool());
  EXPECT_FALSE(before["data"]["sharesnapinfo"]["snapshot_local_time_format"].asBool());

  Json::Value set = Params();
  set["sharesnapinfo"]["enable_snapshot_browsing"] = true;
  set["sharesnapinfo"]["snapshot_local_time_format"] = true;
  ASSERT_TRUE(Call("set_share_conf", set)["success"].asBool());
  struct stat st;
  // lstat looks at the entry itself and does not follow a link, so this asks only whether the
  // snapshot's name appears.
  EXPECT_EQ(0, lstat((share_->szPath + "/#snapshot/" + name).c_str(), &st));
  Json::Value after = Call("get_share_conf", get);
  EXPECT_TRUE(after["data"]["sharesnapinfo"]["enable_snapshot_browsing"].asBool());
  EXPECT_TRUE(after["data"]["sharesnapinfo"]["snapshot_local_time_format"].asBool());

  set["sharesnapinfo"]["enable_snapshot_browsing"] = false;
  // A member left out keeps its stored value: local time format stays true below while browsing
  // goes off.
  set["sharesnapinfo"].removeMember("snapshot_local_time_format");
  ASSERT_TRUE(Call("set_share_conf", set)["success"].asBool());
  EXPECT_NE(0, lstat((share_->szPath + "/#snapshot").c_str(), &st));
  after = Call("get_share_conf", get);
  EXPECT_FALSE(after["data"]["sharesnapinfo"]["enable_snapshot_browsing"].asBool());
  EXPECT_TRUE(after["data"]["sharesnapinfo"]["snapshot_local_time_format"].asBool());

  Json::Value missing = set;
  missing["name"] = "nosuch";
  EXPECT_EQ(402, Call("set_share_conf", missing)["error"]["code"].asInt());
  EXPECT_TRUE(env_.HasLog("Error: Share[nosuch] does not exist."));
  get["name"] = "nosuch";
  EXPECT_EQ(402, Call("get_share_conf", get)["error"]["code"].asInt());
  EXPECT_EQ(403, Call("get_share_conf", Params())["error"]["code"].asInt());

  // The request holds only the browsing setting, so the failed bind mount alone accounts for the
  // 3300.
  other_ = tane_test::MakeSnapShare(env_.root().MakeDir("plainvol"), "plain");
  Json::Value plain = set;
  plain["name"] = "plain";
  plain["sharesnapinfo"]["enable_snapshot_browsing"] = true;
  EXPECT_EQ(3300, Call("set_share_conf", plain)["error"]["code"].asInt());
  EXPECT_TRUE(env_.HasLog("Failed to bind mount share(plain) snapshot directory"));
}

}  // namespace
