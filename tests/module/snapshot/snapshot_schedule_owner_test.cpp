// set_schedule changes only the folder's own task: another folder's task id is refused with
// 403 and left as it was; -1 on a folder that has a task replaces it and removes the old
// one; a schedule object with a member it does not know or of the wrong kind is refused with
// 403 instead of becoming "every day".
#include <cstdlib>
#include <string>

#include "module/snapshot/snapshot_fixture.h"
#include "tane/system/sched.h"

namespace {

using tane_test::SnapshotModuleTest;

long TaskOf(const char* share) {
  char buf[64] = {0};
  return TANEShareSnapConfGet(share, "schedule_task_id", buf, sizeof(buf)) == 1 ? atol(buf) : -1;
}

bool TaskExists(long id) {
  TANESCHEDTASK task;
  return TANESchedTaskLoad(&task, id) == 0;
}

Json::Value Set(const char* share, Json::Int64 taskId, const Json::Value& schedule) {
  Json::Value p(Json::objectValue);
  p["name"] = share;
  p["task_id"] = taskId;
  p["enable_snapshot_schedule"] = true;
  p["schedule"] = schedule;
  return p;
}

Json::Value Daily(int hour) {
  Json::Value s(Json::objectValue);
  s["week_days"].append(1);
  s["hour"] = hour;
  s["minute"] = 0;
  return s;
}

TEST_F(SnapshotModuleTest, SetScheduleReachesOnlyTheFolderOwnTask) {
  other_ = AddRawShare("other");
  ASSERT_NE(nullptr, other_);
  ASSERT_TRUE(Call("set_schedule", Set("other", -1, Daily(5)))["success"].asBool());
  const long otherTask = TaskOf("other");
  ASSERT_GT(otherTask, 0);
  TANESCHEDTASK before;
  ASSERT_EQ(0, TANESchedTaskLoad(&before, otherTask));

  // docs names the task of other: refused, and other's task is untouched.
  Json::Value a = Call("set_schedule", Set("docs", otherTask, Daily(9)));
  EXPECT_EQ(403, a["error"]["code"].asInt()) << a;
  TANESCHEDTASK after;
  ASSERT_EQ(0, TANESchedTaskLoad(&after, otherTask));
  EXPECT_EQ(before.hour, after.hour);
  EXPECT_EQ(before.enabled, after.enabled);
  EXPECT_EQ(-1, TaskOf("docs"));

  // Its own task may be changed by id.
  ASSERT_TRUE(Call("set_schedule", Set("docs", -1, Daily(6)))["success"].asBool());
  const long first = TaskOf("docs");
  ASSERT_GT(first, 0);
  EXPECT_TRUE(Call("set_schedule", Set("docs", first, Daily(7)))["success"].asBool());
  EXPECT_EQ(first, TaskOf("docs"));

  // -1 again: a new task replaces the old one, which is gone (it would keep running).
  ASSERT_TRUE(Call("set_schedule", Set("docs", -1, Daily(8)))["success"].asBool());
  const long second = TaskOf("docs");
  EXPECT_GT(second, 0);
  EXPECT_NE(first, second);
  EXPECT_FALSE(TaskExists(first));
  EXPECT_TRUE(TaskExists(otherTask));
}

TEST_F(SnapshotModuleTest, SetScheduleRefusesUnknownOrWrongKindMembers) {
  Json::Value typo = Daily(3);
  typo.removeMember("week_days");
  typo["week_day"] = Json::Value(Json::arrayValue);
  typo["week_day"].append(2);
  Json::Value textHour = Daily(3);
  textHour["hour"] = "3";
  Json::Value dayText = Daily(3);
  dayText["week_days"] = "1,2";
  Json::Value realMinute = Daily(3);
  realMinute["minute"] = 1.5;
  for (const Json::Value& s : {typo, textHour, dayText, realMinute}) {
    SCOPED_TRACE(s.toStyledString());
    Json::Value a = Call("set_schedule", Set("docs", -1, s));
    EXPECT_EQ(403, a["error"]["code"].asInt()) << a;
    EXPECT_EQ(-1, TaskOf("docs"));
  }
  // What get_schedule answers can be sent back as it is.
  ASSERT_TRUE(Call("set_schedule", Set("docs", -1, Daily(3)))["success"].asBool());
  Json::Value got = Call("get_schedule", Params());
  ASSERT_TRUE(got["success"].asBool());
  Json::Value again = Set("docs", TaskOf("docs"), got["data"]["schedule"]);
  EXPECT_TRUE(Call("set_schedule", again)["success"].asBool()) << got;
}

}  // namespace
