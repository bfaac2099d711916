// Fault sweep cases of the snapshot methods: create, delete, set and set_schedule.
#include <btrfsutil.h>

#include <cstdlib>

#include "tane/base/list.h"
#include "tane/system/sched.h"

#include "module/fault_sweep/fault_sweep_case.h"

namespace {

using namespace tane_test;  // NOLINT: the sweep's own helpers

// ---- snapshots and their schedule -----------------------------------------------------------

void SnapShare(SweepWorld& w) {
  ASSERT_TRUE(w.MakeShare("docs"));
  WriteFile(w.vol + "/docs/report.txt", "draft");
}
void SnapShareWithTwo(SweepWorld& w) {
  SnapShare(w);
  // Positions count: SnapDeleteDone expects snaps[0] to carry "first" and the other "second", and
  // CallSnapSet changes snaps[0].
  w.snaps.push_back(w.TakeSnapshot("docs", "first", false));
  w.snaps.push_back(w.TakeSnapshot("docs", "second", false));
}
std::string SnapPath(SweepWorld& w, const std::string& time) {
  return w.vol + "/@sharesnap/docs/" + time;
}
Json::Value CallSnapCreate(SweepWorld& w) {
  Json::Value p = Named("docs");
  p["snapinfo"]["desc"] = "before";
  p["snapinfo"]["lock"] = true;
  return w.Snap("create", p);
}
void SnapCreateDone(SweepWorld& w, const Json::Value& answer, const Diff&) {
  // A successful create answers with the snapshot's time, which is also its folder name under
  // @sharesnap/docs.
  const std::string time = answer["data"].asString();
  ASSERT_FALSE(time.empty()) << answer;
  bool ro = false;
  EXPECT_EQ(BTRFS_UTIL_OK, btrfs_util_get_subvolume_read_only(SnapPath(w, time).c_str(), &ro));
  EXPECT_TRUE(ro) << "no read-only snapshot " << time;
  // Description and lock must both be stored: a snapshot that exists without its attributes does
  // not count as a success.
  EXPECT_EQ("desc=before;lock=true;", SweepWorld::SnapAttrs("docs", time));
}
Json::Value CallSnapDelete(SweepWorld& w) {
  Json::Value p = Named("docs");
  p["snapshots"] = Json::Value(Json::arrayValue);
  for (const std::string& s : w.snaps) p["snapshots"].append(s);
  return w.Snap("delete", p);
}
void SnapDeleteDone(SweepWorld& w, const Json::Value& answer, const Diff& diff) {
  // A successful delete may still list snapshots it could not remove, as one-member objects that
  // map the time to an integer code. With no such items, both snapshots must be gone.
  std::set<std::string> failed;
  for (const Json::Value& item : answer["data"]) {
    ASSERT_TRUE(item.isObject() && item.size() == 1u) << answer;
    EXPECT_TRUE(item[item.getMemberNames()[0]].isInt()) << answer;
    failed.insert(item.getMemberNames()[0]);
  }
  for (const std::string& s : w.snaps) {
    SCOPED_TRACE(s);
    if (failed.count(s)) {
      EXPECT_TRUE(Exists(SnapPath(w, s))) << "reported as failed but removed";
      // A snapshot reported as failed must keep its attributes as well as its folder, so a
      // half-done removal is caught.
      EXPECT_EQ(s == w.snaps[0] ? "desc=first;lock=false;" : "desc=second;lock=false;",
                SweepWorld::SnapAttrs("docs", s));
    } else {
      EXPECT_FALSE(Exists(SnapPath(w, s))) << "reported as removed but still there";
      // For a removed snapshot, diff lines that mention its time may only be removals; a "+" or
      // "~" line would mean that something was written for it.
      for (const std::string& line : diff) {
        if (line.find(s) != std::string::npos) {
          EXPECT_EQ('-', line[0]) << line;
        }
      }
    }
  }
}
Json::Value CallSnapSet(SweepWorld& w) {
  Json::Value p = Named("docs");
  p["snapshot"] = w.snaps[0];
  p["snapinfo"]["desc"] = "renamed";
  p["snapinfo"]["lock"] = true;
  return w.Snap("set", p);
}
void SnapSetDone(SweepWorld& w, const Json::Value& answer, const Diff&) {
  EXPECT_TRUE(answer["data"].isNull()) << answer;
  EXPECT_EQ("desc=renamed;lock=true;", SweepWorld::SnapAttrs("docs", w.snaps[0]));
}

long StoredTaskId() {
  // Without a stored id the result is -1, the same value ScheduleParams is given to ask for a new
  // task.
  char buf[64] = {0};
  return TANEShareSnapConfGet("docs", "schedule_task_id", buf, sizeof(buf)) == 1 ? atol(buf) : -1;
}
int TaskCount() {
  tane::ListOwner ids(KLIBCSzListAlloc(8));
  int n = TANESchedTaskEnum(ids.addr());
  return n;
}
Json::Value ScheduleParams(long id, bool enable, int hour) {
  Json::Value p = Named("docs");
  p["task_id"] = static_cast<Json::Int64>(id);
  p["enable_snapshot_schedule"] = enable;
  // The minute is fixed at 30, which CheckTask relies on; only the hour differs between the calls.
  p["schedule"] = Schedule(hour, 30);
  return p;
}
void ShareWithTask(SweepWorld& w) {
  ASSERT_TRUE(w.MakeShare("docs"));
  // The task starts enabled at hour 3, while CallScheduleChange asks for disabled at hour 5, so a
  // change that was not applied shows in both fields.
  ASSERT_TRUE(w.Snap("set_schedule", ScheduleParams(-1, true, 3))["success"].asBool());
  // Kept so that the change can address this task and ScheduleChangeDone can tell that the id
  // stayed the same.
  w.taskId = StoredTaskId();
  ASSERT_GT(w.taskId, 0);
}
Json::Value CallScheduleNew(SweepWorld& w) {
  return w.Snap("set_schedule", ScheduleParams(-1, true, 4));
}
Json::Value CallScheduleChange(SweepWorld& w) {
  return w.Snap("set_schedule", ScheduleParams(w.taskId, false, 5));
}
// The one task of the share has the state and hour asked for.
void CheckTask(bool enabled, int hour) {
  // A count of 2 would mean that a change added a second task instead of updating the first.
  EXPECT_EQ(1, TaskCount());
  // The id comes from the share's snapshot settings, not from the answer, so loading it also
  // proves that the share points at a real task.
  long id = StoredTaskId();
  tane::SchedTaskOwner task(TANESchedTaskAllocFast());
  ASSERT_EQ(0, TANESchedTaskLoad(task.get(), id))
      << "the stored task id " << id << " names no task";
  EXPECT_EQ(enabled, task->enabled != 0);
  EXPECT_EQ(hour, task->hour);
  EXPECT_EQ(30, task->minute);
  EXPECT_EQ("/usr/tane/bin/tanesnapschedtask.sh local share \"docs\"", task->command);
  EXPECT_EQ("Share [docs] Snapshot", task->name);
}
void ScheduleNewDone(SweepWorld&, const Json::Value& answer, const Diff&) {
  EXPECT_TRUE(answer["data"].isNull()) << answer;
  CheckTask(true, 4);
}
void ScheduleChangeDone(SweepWorld& w, const Json::Value& answer, const Diff&) {
  EXPECT_TRUE(answer["data"].isNull()) << answer;
  // CheckTask follows whatever id is stored, so this comparison is what catches a task replaced by
  // a new one.
  EXPECT_EQ(w.taskId, StoredTaskId());
  CheckTask(false, 5);
}

// A failed change of an existing task leaves the task as it was (the module saves it back).
void ScheduleChangeFailed(SweepWorld&, const Json::Value& answer, const Diff& diff) {
  EXPECT_TRUE(diff.empty()) << answer << "\nleft behind:\n" << tane_test::Joined(diff);
}

}  // namespace

const std::vector<tane_test::SweepCase>& tane_test::SnapshotSweepCases() {
  // The schedule cases need no btrfs and run on a plain volume. SnapshotDelete has no failure
  // check, so an error answer must have removed nothing; partial results are accepted only inside
  // a success.
  static const std::vector<SweepCase> kCases = {
      {"SnapshotCreate", Need::kBtrfs, false, SnapShare, CallSnapCreate, SnapCreateDone, nullptr},
      {"SnapshotDelete", Need::kBtrfs, false, SnapShareWithTwo, CallSnapDelete, SnapDeleteDone,
       nullptr},
      {"SnapshotSet", Need::kBtrfs, false, SnapShareWithTwo, CallSnapSet, SnapSetDone, nullptr},
      {"ScheduleNew", Need::kPlain, false, SnapShare, CallScheduleNew, ScheduleNewDone, nullptr},
      {"ScheduleChange", Need::kPlain, false, ShareWithTask, CallScheduleChange, ScheduleChangeDone,
       ScheduleChangeFailed},
  };
  return kCases;
}
