// The scheduler's tasks: storage of every field, the schedule JSON, when a task is due, and
// the splitting of a command line into words as the shell would, without a shell.
#include <ctime>
#include <string>
#include <vector>

#include "support/root_fixture.h"
#include "tane/base/error.h"
#include "tane/system/sched.h"

namespace {

// Checks that a task survives storage, that its due time follows from weekday, start, repeat and
// last run, and that a command line splits into words. The task record links these parts: setters
// and the JSON conversion fill it in memory, a save stores it and gives it an id, and a load fills
// another record by that id. The last run is stored by a separate call that takes just the id and
// a time. The slot and due checks take the record and a time as arguments, so their test needs
// neither waiting nor a stored task.
class SchedTest : public ::testing::Test {
 protected:
  tane_test::TestRoot root_;
};

// A local time today at h:m:s.
time_t Today(int h, int m, int s, int* wday = nullptr) {
  time_t now = time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  tm.tm_hour = h;
  tm.tm_min = m;
  tm.tm_sec = s;
  // -1 makes mktime work out whether daylight saving applies at the requested time, instead of
  // carrying over the flag of the present moment.
  tm.tm_isdst = -1;
  time_t t = mktime(&tm);
  // Read after mktime, which fills in tm_wday for the resulting date; 0 is Sunday.
  if (wday) *wday = tm.tm_wday;
  return t;
}

TEST_F(SchedTest, EveryFieldIsStoredAndLoaded) {
  tane::SchedTaskOwner task(TANESchedTaskAllocFast());
  ASSERT_NE(nullptr, task.get());
  // With -1 as id the task counts as new, and the save has to assign an id above 0.
  EXPECT_EQ(0, TANESchedCTaskSetID(task.get(), -1));
  EXPECT_EQ(0, TANESchedCTaskSetCommand(task.get(), "/bin/true \"a b\""));
  EXPECT_EQ(0, TANESchedCTaskSetName(task.get(), "Share [a] Snapshot"));
  EXPECT_EQ(0, TANESchedCTaskSetApp(task.get(), "TANE.WBT.Share.Snapshot"));
  EXPECT_EQ(0, TANESchedCTaskSetAppName(task.get(), "#share:share#"));
  EXPECT_EQ(0, TANESchedCTaskSetAction(task.get(), "#iscsilun:snapshot#"));
  EXPECT_EQ(0, TANESchedCTaskSetCanRunAppSameTime(task.get(), 1));
  EXPECT_EQ(0, TANESchedCTaskSetCanRunTaskSameTime(task.get(), 1));
  EXPECT_EQ(0, TANESchedCTaskSetCanRunFromUI(task.get(), 1));
  EXPECT_EQ(0, TANESchedCTaskSetOwner(task.get(), 0));
  EXPECT_EQ(0, TANESchedCTaskSetCanEditName(task.get(), 0));
  EXPECT_EQ(0, TANESchedCTaskSetCanEditOwner(task.get(), 0));
  EXPECT_EQ(0, TANESchedCTaskSetCanEditFromUI(task.get(), 0));
  EXPECT_EQ(0, TANESchedCTaskSetState(task.get(), 1));
  Json::Value schedule;
  schedule["week_days"].append(1);
  schedule["week_days"].append(3);
  schedule["hour"] = 4;
  schedule["minute"] = 30;
  schedule["repeat_minutes"] = 60;
  ASSERT_EQ(0, TANESchedTaskConvertFromJson_Schedule(schedule, task.get()));
  ASSERT_EQ(0, TANESchedTaskSave(task.get()));
  long id = TANESchedCTaskGetID(task.get());
  EXPECT_GT(id, 0);
  // Goes to the stored task by id. The record in memory is not passed, so it keeps its old last
  // run, and the second save below depends on that.
  ASSERT_EQ(0, TANESchedTaskMarkRun(id, 12345));

  tane::SchedTaskOwner loaded(TANESchedTaskAllocFast());
  ASSERT_EQ(0, TANESchedTaskLoad(loaded.get(), id));
  EXPECT_EQ(task->command, loaded->command);
  EXPECT_EQ(task->name, loaded->name);
  EXPECT_EQ(task->app, loaded->app);
  EXPECT_EQ(task->appName, loaded->appName);
  EXPECT_EQ(task->action, loaded->action);
  EXPECT_EQ(1, loaded->canRunAppSameTime);
  EXPECT_EQ(1, loaded->canRunTaskSameTime);
  EXPECT_EQ(1, loaded->canRunFromUI);
  EXPECT_EQ(0, loaded->owner);
  EXPECT_EQ(0, loaded->canEditName);
  EXPECT_EQ(0, loaded->canEditOwner);
  EXPECT_EQ(0, loaded->canEditFromUI);
  int enabled = 0;
  EXPECT_EQ(0, TANESchedCTaskIsEnabled(&enabled, loaded.get()));
  EXPECT_EQ(1, enabled);
  Json::Value out;
  // The output puts the values under "schedule", whereas the conversion from JSON takes that inner
  // object directly.
  ASSERT_EQ(1, TANESchedTaskConvertToJson_Schedule(loaded.get(), out));
  ASSERT_EQ(2u, out["schedule"]["week_days"].size());
  EXPECT_EQ(1, out["schedule"]["week_days"][0].asInt());
  EXPECT_EQ(3, out["schedule"]["week_days"][1].asInt());
  EXPECT_EQ(4, out["schedule"]["hour"].asInt());
  EXPECT_EQ(30, out["schedule"]["minute"].asInt());
  EXPECT_EQ(60, out["schedule"]["repeat_minutes"].asInt());
  EXPECT_EQ(12345, out["schedule"]["last_run"].asInt64());

  // A save of a task read before the run keeps the scheduler's last run.
  EXPECT_EQ(0, TANESchedCTaskSetState(task.get(), 0));
  ASSERT_EQ(0, TANESchedTaskSave(task.get()));
  ASSERT_EQ(0, TANESchedTaskLoad(loaded.get(), id));
  EXPECT_EQ(12345, loaded->lastRun);
  EXPECT_EQ(0, loaded->enabled);

  EXPECT_EQ(0, TANESchedTaskRemove(id));
  EXPECT_EQ(-1, TANESchedTaskLoad(loaded.get(), id));
  EXPECT_EQ(TANE_ERR_NOT_FOUND, KLIBCErrGet());
  EXPECT_EQ(-1, TANESchedTaskRemove(id));
}

TEST_F(SchedTest, BadScheduleChangesNothing) {
  static const char* const kBad[] = {
      "[]",
      "{\"hour\": 24}",
      "{\"minute\": -1}",
      "{\"week_days\": [7]}",
      "{\"week_days\": 1}",
      "{\"repeat_minutes\": \"5\"}",
      "{\"hour\": 3, \"minute\": 60}",
  };
  // One record serves all the cases, so anything a refused schedule left behind would show up.
  TANESCHEDTASK task;
  for (const char* text : kBad) {
    SCOPED_TRACE(text);
    Json::Value v;
    Json::Reader().parse(text, v);
    EXPECT_EQ(-1, TANESchedTaskConvertFromJson_Schedule(v, &task));
    EXPECT_EQ(TANE_ERR_BAD_PARAM, KLIBCErrGet());
    // The last case has a valid hour 3 next to a bad minute 60. The hour must still be 0, so
    // nothing may be written until every field has been checked.
    EXPECT_EQ(0, task.hour);
    // A new record runs on all seven days, and a refused day list must not shorten that.
    EXPECT_EQ(7u, task.weekDays.size());
  }
  TANESCHEDTASK bad;
  EXPECT_EQ(-1, TANESchedCTaskSetCommand(&bad, std::string(1024, 'x').c_str()));
}

TEST_F(SchedTest, DueWithinAMinuteOfItsSlotOnce) {
  int wday = 0;
  Today(12, 0, 0, &wday);
  TANESCHEDTASK task;
  task.enabled = 1;
  task.hour = 10;
  task.minute = 0;
  static const struct {
    const char* what;
    int repeat;
    std::vector<int> days;
    int h, m, s;         // now
    long lastRunOffset;  // last run relative to the expected slot (1: the slot itself)
    int due;
  } kCases[] = {
      {"at the start", 0, {}, 10, 0, 0, -1, 1},       {"59 s late", 0, {}, 10, 0, 59, -1, 1},
      {"a minute late", 0, {}, 10, 1, 0, -1, 0},      {"before the start", 0, {}, 9, 59, 59, -1, 0},
      {"already run", 0, {}, 10, 0, 10, 1, 0},        {"repeat slot", 15, {}, 10, 45, 30, -1, 1},
      {"between repeats", 15, {}, 10, 46, 30, -1, 0}, {"other day", 0, {-1}, 10, 0, 0, -1, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    task.repeatMinutes = c.repeat;
    // Just the emptiness of days counts: empty means today's weekday, anything else the following
    // one. The remainder wraps Saturday, 6, round to Sunday, 0.
    task.weekDays = c.days.empty() ? std::vector<int>{wday} : std::vector<int>{(wday + 1) % 7};
    time_t now = Today(c.h, c.m, c.s);
    // With a start at 10:00 and a repeat of 15 minutes, both 10:45:30 and 10:46:30 have 10:45 as
    // their last slot. The first is 30 s past it and due, the second 90 s past it and not.
    time_t slot = TANESchedTaskLastSlot(task, now);
    // 1 marks the slot itself as already run; otherwise 0 stands for no run yet.
    task.lastRun = c.lastRunOffset == 1 ? slot : 0;
    EXPECT_EQ(c.due, TANESchedTaskIsDue(task, now));
  }
  task.weekDays = {wday};
  task.repeatMinutes = 15;
  task.lastRun = 0;
  // 10:59 still belongs to 10:45, because the next slot is at 11:00.
  EXPECT_EQ(Today(10, 45, 0), TANESchedTaskLastSlot(task, Today(10, 59, 0)));
  task.enabled = 0;
  // The time is exactly on a slot and no run is recorded, so being disabled is the sole reason not
  // to be due.
  EXPECT_EQ(0, TANESchedTaskIsDue(task, Today(10, 0, 0)));
}

TEST_F(SchedTest, CommandSplitTakesQuotedWordsLiterally) {
  // Within double quotes a backslash before a quote, dollar sign, backtick or backslash is dropped
  // and the character kept, so \$(...) comes out as plain text. An empty pair of quotes still
  // makes a word.
  static const struct {
    const char* command;
    std::vector<std::string> words;
  } kCases[] = {
      {"/bin/a local share \"docs\"", {"/bin/a", "local", "share", "docs"}},
      {"a \"x\\\"y\"", {"a", "x\"y"}},
      {"a \"\\$(rm -rf /) \\`id\\`\"", {"a", "$(rm -rf /) `id`"}},
      {"a \"b\\\\c\" 'd e'", {"a", "b\\c", "d e"}},
      {"a  \"\"  b", {"a", "", "b"}},
      {"a\\ b", {"a b"}},
      {"", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.command);
    // The old content must be replaced, not added to; the empty command shows it by giving no
    // words at all.
    std::vector<std::string> words{"stale"};
    ASSERT_EQ(0, TANESchedCommandSplit(c.command, &words));
    EXPECT_EQ(c.words, words);
  }
  // An open quote of either kind and a backslash with nothing after it are refused.
  for (const char* bad : {"a \"open", "a 'open", "a \\"}) {
    SCOPED_TRACE(bad);
    std::vector<std::string> words;
    EXPECT_EQ(-1, TANESchedCommandSplit(bad, &words));
  }
}

}  // namespace
