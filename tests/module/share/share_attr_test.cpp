// ShareHandler's btrfs attribute writer and the pause and resume of the indexing services.
#include <string>

#include "module/share/share_create_fixture.h"
#include "module/share/share_handler_peer.h"
#include "tane/base/error.h"
#include "tane/share/record.h"
#include "tane/system/sched.h"
#include "tane/service/service.h"
#include "tane/share/attr.h"
#include "tane/snapshot/snapshot.h"
#include "tane/base/testing.h"

namespace {

using tane_test::ShareModuleTest;

// Calls the share handler through a test peer and checks what it leaves behind: scheduled tasks,
// snapshot bindings, service pauses and log lines. An attribute update takes the share name and
// its settings in one JSON object and returns 1 or 0, while pause and resume are called as a pair
// on one peer. The order of this list is also the order of the three flags in the pause table.
const char* const kServices[] = {"taneindexd", "tanemkthumbd", "tanemkflvd"};

class AttrTest : public ShareModuleTest {
 protected:
  // Saves a real task and returns the id read back from the same structure, so a test can send it
  // as SchedTaskID and look it up later with TaskExists.
  long AddTask() {
    tane::SchedTaskOwner task(TANESchedTaskAllocFast());
    task->command = "/bin/true";
    task->name = "snapshot";
    EXPECT_EQ(0, TANESchedTaskSave(task.get()));
    long id = task->id;
    return id;
  }
  bool TaskExists(long id) {
    tane::SchedTaskOwner task(TANESchedTaskAllocFast());
    int r = TANESchedTaskLoad(task.get(), id);
    return r == 0;
  }
  static Json::Value Info(const std::string& name) {
    Json::Value info;
    info["name"] = name;
    return info;
  }
  ShareHandlerTestPeer peer_;
};

TEST_F(AttrTest, NonBtrfsVolumeRemovesTheScheduledTask) {
  std::string vol = AddVolume();
  AddRecord("moved", vol);
  long id = AddTask();
  Json::Value info = Info("moved");
  info["HasSchedTask"] = true;
  info["SchedTaskID"] = std::to_string(id);
  info["share_quota"] = 100;  // ignored off btrfs
  EXPECT_EQ(1, peer_.UpdateBtrfsShareAttribute(info));
  EXPECT_FALSE(TaskExists(id));
  // The same request with an id that AddTask did not give returns 0: a failed task removal fails
  // the update, while the quota is merely ignored.
  info["SchedTaskID"] = "999999";
  EXPECT_EQ(0, peer_.UpdateBtrfsShareAttribute(info));
  EXPECT_TRUE(env_.HasLog("Failed to delete task(id:999999) in TaskScheduler"));
}

// The task keys are internal: a client that sends them with create removes no task.
TEST_F(AttrTest, CreateTakesNoTaskKeysFromTheClient) {
  std::string vol = AddVolume();
  long id = AddTask();
  Json::Value info;
  info["HasSchedTask"] = true;
  info["SchedTaskID"] = std::to_string(id);
  ASSERT_TRUE(Create("fresh", vol, info)["success"].asBool());
  EXPECT_TRUE(TaskExists(id));
}

TEST_F(AttrTest, ContainerEditionDoesNothing) {
  std::string vol = AddVolume();
  AddRecord("boxed", vol);
  long id = AddTask();
  SetConf("container_edition", "yes");
  Json::Value info = Info("boxed");
  info["HasSchedTask"] = true;
  info["SchedTaskID"] = std::to_string(id);
  EXPECT_EQ(1, peer_.UpdateBtrfsShareAttribute(info));
  EXPECT_TRUE(TaskExists(id));
  // Even an unknown share gives 1 here, where MissingShareFails gets 0, so the edition has to be
  // checked before the share is looked up.
  EXPECT_EQ(1, peer_.UpdateBtrfsShareAttribute(Info("no-such-share")));
}

TEST_F(AttrTest, MissingShareFails) {
  EXPECT_EQ(0, peer_.UpdateBtrfsShareAttribute(Info("ghost")));
  EXPECT_TRUE(env_.HasLog("Error: Share[ghost] is not exists."));
}

TEST_F(AttrTest, BtrfsSnapshotBrowsingAndRefusedQuota) {
  std::string dir;
  TANE_REQUIRE_BTRFS(dir);
  std::string vol = AddVolume(TANE_VOL_INTERNAL, dir);
  ASSERT_TRUE(Create("shots", vol)["success"].asBool());
  tane::ShareOwner share;
  ASSERT_EQ(0, TANEShareGet("shots", share.addr()));
  Json::Value info = Info("shots");
  info["enable_snapshot_browsing"] = true;
  EXPECT_EQ(1, peer_.UpdateBtrfsShareAttribute(info));
  EXPECT_EQ(1, TANEShareSnapIsBound(share.get()));
  info["enable_snapshot_browsing"] = false;
  EXPECT_EQ(1, peer_.UpdateBtrfsShareAttribute(info));
  EXPECT_EQ(0, TANEShareSnapIsBound(share.get()));

  Json::Value quota = Info("shots");
  quota["share_quota"] = 100;
  // The forced refusal is logged, yet the update still returns 1: a quota that cannot be set does
  // not fail it.
  TANETestFailNext("TANEQuotaShareQuotaSet", TANE_ERR_REFUSED);
  EXPECT_EQ(1, peer_.UpdateBtrfsShareAttribute(quota));
  EXPECT_TRUE(env_.HasLog("failed to set share[shots] quota"));
  TANETestReset();
  tane_test::RemoveTree(dir);
}

TEST_F(AttrTest, PauseServicesOfMediaFolders) {
  AddServices({"taneindexd", "tanemkthumbd", "tanemkflvd"});
  // Folder names match without regard to case: "Photo" pauses all three services, "VIDEO" and
  // "music" just taneindexd. Another folder succeeds with nothing paused, and null returns 0.
  static const struct {
    const char* folder;
    int result;
    bool paused[3];
  } kCases[] = {
      {"Photo", 1, {true, true, true}},    {"VIDEO", 1, {true, false, false}},
      {"music", 1, {true, false, false}},  {"docs", 1, {false, false, false}},
      {nullptr, 0, {false, false, false}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.folder ? c.folder : "(null)");
    // A new peer for each row, so nothing a peer remembers from one pause can reach the next row.
    ShareHandlerTestPeer peer;
    EXPECT_EQ(c.result, peer.PauseService(c.folder));
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(c.paused[i] ? 1 : 0, TANEServiceIsPausedByReason(kServices[i], "share-update"))
          << kServices[i];
    }
    peer.ResumeService();
    for (const char* id : kServices) EXPECT_EQ(0, TANEServiceIsPausedByReason(id, "share-update"));
  }
}

TEST_F(AttrTest, AFailedPauseIsStillResumed) {
  AddServices({"taneindexd", "tanemkthumbd", "tanemkflvd"});
  ASSERT_EQ(0, KLIBServicePauseByReason("taneindexd", "share-update"));  // left from before
  // Armed after the direct pause above, which would otherwise use up the failure meant for the
  // handler's own call.
  TANETestFailNext("KLIBServicePauseByReason", TANE_ERR_IO);
  EXPECT_EQ(1, peer_.PauseService("photo"));
  EXPECT_TRUE(env_.HasLog("Failed to stop services taneindex[0x0E00"));
  // The resume must also cover the service whose pause failed. taneindexd already carried the same
  // reason, so leaving it out would keep it paused.
  peer_.ResumeService();
  for (const char* id : kServices) {
    EXPECT_EQ(0, TANEServiceIsPausedByReason(id, "share-update")) << id;
  }
  TANETestReset();
}

}  // namespace
