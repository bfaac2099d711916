// Every fallible platform call of the snapshot methods failing in turn (the Nth fault point,
// N = 1, 2, ... until none fires): each answer is a clean error or a success that did what
// was asked, and a failed create or set_schedule leaves no snapshot, record or task behind.
#include <dirent.h>

#include <cstring>

#include "module/snapshot/snapshot_fixture.h"
#include "tane/base/list.h"
#include "tane/system/sched.h"
#include "tane/base/testing.h"

namespace {

using tane_test::SnapshotModuleTest;

// Runs six snapshot methods with one platform call failing at a time and checks that the answer
// agrees with the real state. Each round takes a snapshot, records the counts, arms the nth fault,
// calls the method, and then compares disk, attributes, configuration and scheduler tasks with
// what the answer claims. The two helpers ask the file system and the scheduler directly, so a
// wrong answer can't confirm itself; DiskSnapshots gives 0 when the folder can't be opened.
int DiskSnapshots(const std::string& vol) {
  int n = 0;
  if (DIR* d = opendir((vol + "/@sharesnap/docs").c_str())) {
    while (struct dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

int Tasks() {
  tane::ListOwner ids(KLIBCSzListAlloc(4));
  int n = TANESchedTaskEnum(ids.addr());
  return n;
}

TEST_F(SnapshotModuleTest, EveryFaultGivesACleanAnswer) {
  static const char* const kMethods[] = {"create", "set_schedule", "list",
                                         "delete", "set",          "set_share_conf"};
  for (const char* method : kMethods) {
    SCOPED_TRACE(method);
    // If a method passes 3 fault points, rounds 1 to 3 fire and round 4 runs without a fault, is
    // checked too and ends the loop. The limit of 200 only bounds it.
    for (int n = 1; n < 200; ++n) {
      SCOPED_TRACE(n);
      std::string existing = Take({"desc", "kept"});
      int snapshotsBefore = DiskSnapshots(vol_), tasksBefore = Tasks();
      // One parameter set serves all six methods, each finding its own keys in it.
      Json::Value p = Params();
      p["task_id"] = -1;
      p["enable_snapshot_schedule"] = true;
      p["snapshots"].append(existing);
      p["snapshot"] = existing;
      p["snapinfo"]["desc"] = "changed";
      p["sharesnapinfo"]["enable_snapshot_browsing"] = true;
      // Armed only after the setup and the counts, whose platform calls would otherwise use up
      // fault points. The second reset keeps the checks free of faults.
      TANETestReset();
      TANETestFailNth(n, 0x0B00);
      Json::Value answer = Call(method, p);
      bool fired = TANETestFaultFired();
      TANETestReset();
      ASSERT_TRUE(answer.isMember("success")) << answer;
      // A success did what was asked.
      if (answer["success"].asBool() && !strcmp(method, "delete")) {
        // existing is the round's only snapshot, as the purge cleared earlier ones.
        EXPECT_EQ(0, DiskSnapshots(vol_));
      }
      if (answer["success"].asBool() && !strcmp(method, "create")) {
        EXPECT_EQ(snapshotsBefore + 1, DiskSnapshots(vol_));
        tane::HashOwner attrs;
        ASSERT_EQ(0, TANEShareSnapAttrGet(share_, answer["data"].asCString(), attrs.addr()));
        EXPECT_STREQ("changed", KLIBCSzHashGetValue(attrs.get(), "desc"));
      }
      if (answer["success"].asBool() && !strcmp(method, "set_share_conf")) {
        EXPECT_EQ(1, TANEShareSnapIsBound(share_));
      }
      if (answer["success"].asBool() && !strcmp(method, "set")) {
        tane::HashOwner attrs;
        ASSERT_EQ(0, TANEShareSnapAttrGet(share_, existing.c_str(), attrs.addr()));
        // existing was taken with "kept", so an unchanged attribute fails here.
        EXPECT_STREQ("changed", KLIBCSzHashGetValue(attrs.get(), "desc"));
      }
      if (answer["success"].asBool() && !strcmp(method, "set_schedule")) {
        char id[32];
        EXPECT_EQ(1, TANEShareSnapConfGet("docs", "schedule_task_id", id, sizeof(id)));
        EXPECT_EQ(tasksBefore + 1, Tasks());
      }
      if (!answer["success"].asBool()) {
        ASSERT_TRUE(answer["error"]["code"].isInt()) << answer;
        if (!strcmp(method, "create")) {
          EXPECT_EQ(snapshotsBefore, DiskSnapshots(vol_));
        }
        if (!strcmp(method, "set_schedule")) {
          EXPECT_EQ(tasksBefore, Tasks());
        }
      }
      // Back to a known state for the next round.
      TANEShareSnapPurge(share_, TANE_SNAP_PURGE_CONF);
      // Removing the tasks by id lets the next round start without those a successful set_schedule
      // added.
      tane::ListOwner ids(KLIBCSzListAlloc(4));
      TANESchedTaskEnum(ids.addr());
      for (int i = 0; i < ids->nItem; ++i) TANESchedTaskRemove(atol(KLIBCSzListGet(ids.get(), i)));
      // Comes after the cleanup, so the next method also starts from a known state.
      if (!fired) break;
    }
  }
}

}  // namespace
