// The fault sweep of the move task's child: the child runs in this process with the Nth
// fallible platform call failing, N = 1, 2, ... until no fault fires. Every run must end
// with one complete copy named by the record and nothing half-made elsewhere, the copy
// writable, the services resumed, the lock free and the move task reporting its end; the
// sanitizer build also checks for leaks after every step.
#include <sys/file.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "module/share/share_handler_peer.h"
#include "module/share/share_update_fixture.h"
#include "support/file_read.h"
#include "share/share_move_state.h"
#include "tane/base/error.h"
#include "tane/service/service.h"
#include "tane/share/attr.h"
#include "tane/folder/move.h"
#include "tane/system/task.h"
#include "tane/base/testing.h"

#if defined(__SANITIZE_ADDRESS__)
#define TANE_MOVE_SWEEP_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TANE_MOVE_SWEEP_LSAN 1
#endif
#endif
#ifdef TANE_MOVE_SWEEP_LSAN
#include <sanitizer/lsan_interface.h>
#endif

namespace {

const char* const kServices[] = {"taneindexd", "tanemkthumbd", "tanemkflvd"};

using tane_test::ReadFileBytes;

struct MoveCase {
  const char* label;
  bool fromBtrfs, toBtrfs;  // in place when both are the btrfs volume
  bool inPlace;
};

const MoveCase kCases[] = {{"btrfs to directory", true, false, false},
                           {"directory to btrfs", false, true, false},
                           {"conversion in place", true, true, true}};

class MoveChildSweep : public tane_test::ShareUpdateTest {
 protected:
  void SetUp() override {
    TANE_REQUIRE_BTRFS(btrfsDir_);
    btrfs_ = AddVolume(TANE_VOL_INTERNAL, btrfsDir_);
    dir_ = AddVolume();
    for (const char* svc : kServices) {
      TANESERVICE s;
      s.id = svc;
      ASSERT_EQ(0, TANEServiceAdd(s));
    }
  }
  void TearDown() override {
    TANETestReset();
    share_move::State() = share_move::MoveState();
    if (!btrfsDir_.empty()) tane_test::RemoveTree(btrfsDir_);
  }

  // A fresh "photo" (its name pauses every service) on from with a small tree.
  void Fresh(const std::string& from) {
    if (HasShare("photo")) {
      Json::Value p;
      p["name"].append("photo");
      ASSERT_TRUE(Share("delete", p)["success"].asBool());
    }
    ASSERT_EQ(0, TANEShareMoveCleanup());
    ASSERT_TRUE(Create("photo", from)["success"].asBool());
    ASSERT_EQ(0, mkdir((from + "/photo/sub").c_str(), 0750));
    for (int i = 0; i < 3; ++i)
      std::ofstream(from + "/photo/sub/f" + std::to_string(i)) << "data " << i;
    ASSERT_EQ(0, symlink("sub/f0", (from + "/photo/link").c_str()));
  }

  // What the starting request hands the child: the lock, the paused services, the task.
  // Returns the task id, "" on failure.
  std::string Start(ShareHandlerTestPeer& peer, const std::string& to, const MoveCase& c,
                    Json::Value& params) {
    int fd = -1;
    if (!peer.LockShares(&fd)) return "";
    peer.PauseService("photo");
    char dest[4096] = {0};
    if (TANEShareBinPathGet(to.c_str(), dest, sizeof(dest) - 1) < 0) return "";
    params["shareName"] = "photo";
    params["sharePath"] = dest;
    params["shareTransform"] = "";
    params["fdLock"] = fd;
    peer.PausedInto(params);
    params["shareInfo"]["name"] = "photo";
    params["shareInfo"]["vol_path"] = to;
    if (c.inPlace) params["shareInfo"]["enable_share_cow"] = false;
    VUK::TaskMgr mgr("admin");
    const std::string id = mgr.getUniqueTaskId("sharemove");
    std::shared_ptr<VUK::Task> task = mgr.getTask(id);
    if (!task || !task->beginUpdate()) return "";
    Json::Value data;
    data["status"] = "NOT_STARTED";
    data["finished"] = false;
    task->setProperty("progress", 0);
    task->setProperty("data", data);
    if (!task->endUpdate()) return "";
    share_move::State().task = task;
    return id;
  }

  // The state after one run of the child.
  void ExpectEnded(const MoveCase& c, const std::string& from, const std::string& to,
                   const TANE::APIResponse& answer, const std::string& id) {
    EXPECT_TRUE(answer.IsAnswered());
    const TANESHARE rec = Record("photo");
    const bool moved = rec.szVolPath == to && !c.inPlace;
    if (answer.IsSuccess()) {
      EXPECT_EQ(to + "/photo", rec.szPath);
      if (c.inPlace) {
        EXPECT_EQ(1, KLIBFSGetBTRFSNodatacow(rec.szPath.c_str()));
      }
    } else {
      EXPECT_NE(0, answer.GetErrorCode());
      EXPECT_EQ(from + "/photo", rec.szPath) << "a failed move switched the record";
    }
    // One complete copy, named by the record.
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ("data " + std::to_string(i),
                ReadFileBytes(rec.szPath + "/sub/f" + std::to_string(i)));
    char target[64] = {0};
    EXPECT_LT(0, readlink((rec.szPath + "/link").c_str(), target, sizeof(target) - 1));
    EXPECT_STREQ("sub/f0", target);
    if (c.inPlace) {
      EXPECT_FALSE(Exists(rec.szPath + ".tane-new"));
      EXPECT_FALSE(Exists(rec.szPath + ".tane-old"));
    } else {
      EXPECT_FALSE(Exists((moved ? from : to) + "/photo")) << "a second copy is left";
    }
    // Writable, the services running again, the lock free.
    { std::ofstream(rec.szPath + "/written") << "w"; }
    EXPECT_EQ("w", ReadFileBytes(rec.szPath + "/written"));
    unlink((rec.szPath + "/written").c_str());
    for (const char* svc : kServices)
      EXPECT_EQ(0, TANEServiceIsPausedByReason(svc, "share-update"));
    EXPECT_TRUE(LockFree()) << "the share lock is still held";
    // The move task reports its end.
    Json::Value p;
    p["bg_taskid"] = id;
    const Json::Value status = Share("move_status", p);
    EXPECT_TRUE(status["success"].asBool()) << status;
    EXPECT_TRUE(status["data"]["finished"].asBool()) << status;
    // Nothing of the move is left for a clean-up but a folder removed in the background.
    EXPECT_EQ(0, TANEShareMoveCleanup());
  }

  bool LockFree() {
    int fd = -1;
    ShareHandlerTestPeer peer;
    if (!peer.LockShares(&fd)) return false;
    close(fd);
    return true;
  }

  std::string btrfsDir_, btrfs_, dir_;
};

TEST_F(MoveChildSweep, EveryFaultEndsWithOneCompleteCopy) {
  SetConf("webapi_lock_timeout_ms", "200");
  const int kLimit = 400;
  bool leaked = false;
  for (const MoveCase& c : kCases) {
    const std::string from = c.fromBtrfs ? btrfs_ : dir_;
    const std::string to = c.inPlace ? from : (c.toBtrfs ? btrfs_ : dir_);
    int n = 1, failures = 0;
    for (; n < kLimit && !HasFatalFailure(); ++n) {
      SCOPED_TRACE(testing::Message() << c.label << ", fallible call " << n << " failing");
      Fresh(from);
      if (HasFatalFailure()) break;
      ShareHandlerTestPeer peer;
      Json::Value params;
      const std::string id = Start(peer, to, c, params);
      ASSERT_FALSE(id.empty());
      TANE::APIRequest request;
      TANE::APIResponse answer;
      share_move::State().response = &answer;
      TANETestReset();
      TANETestFailNth(n, TANE_ERR_IO);
      KLIBCErrClear();
      ShareHandlerTestPeer::RunMoveChild(&request, &answer, &params);
      const bool fired = TANETestFaultFired();
      TANETestReset();
      share_move::State() = share_move::MoveState();  // the child's process ends here
      EXPECT_TRUE(fired || answer.IsSuccess()) << "the fault-free move failed";
      if (!answer.IsSuccess()) ++failures;
      ExpectEnded(c, from, to, answer, id);
#ifdef TANE_MOVE_SWEEP_LSAN
      if (!leaked && __lsan_do_recoverable_leak_check() != 0) {
        leaked = true;
        ADD_FAILURE() << c.label << ": memory leaked by step " << n;
      }
#endif
      if (!fired) break;
    }
    EXPECT_LT(n, kLimit) << c.label;
    EXPECT_GT(failures, 0) << c.label << ": no fault made the move fail";
    std::printf("[ sweep    ] %s: %d steps, %d failed\n", c.label, n, failures);
  }
  (void)leaked;
}

// A lock the child cannot hold (here: no descriptor at all) fails the move before anything
// is touched, with the same clean end as any failed step.
TEST_F(MoveChildSweep, ALockNotHeldFailsTheMoveBeforeItStarts) {
  const MoveCase& c = kCases[0];
  Fresh(btrfs_);
  ASSERT_FALSE(HasFatalFailure());
  ShareHandlerTestPeer peer;
  Json::Value params;
  const std::string id = Start(peer, dir_, c, params);
  ASSERT_FALSE(id.empty());
  close(params["fdLock"].asInt());  // the lock goes free; the child gets no descriptor
  params["fdLock"] = -1;
  TANE::APIRequest request;
  TANE::APIResponse answer;
  share_move::State().response = &answer;
  ShareHandlerTestPeer::RunMoveChild(&request, &answer, &params);
  share_move::State() = share_move::MoveState();
  EXPECT_FALSE(answer.IsSuccess());
  EXPECT_EQ(3300, answer.GetErrorCode());
  ExpectEnded(c, btrfs_, dir_, answer, id);
}

}  // namespace
