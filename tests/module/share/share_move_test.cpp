// TANE.Core.Share set with a move: the hand-over to the background child, the copy to
// another file system with its progress, stop_move, kills at the worst moments, a full
// destination, a conversion in place, and the error table of the move.
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include <btrfsutil.h>
#include <dirent.h>

#include "module/share/share_update_fixture.h"
#include "support/file_read.h"
#include "tane/keystore/boot.h"
#include "tane/check/check.h"
#include "tane/crypto/crypto.h"
#include "tane/base/error.h"
#include "tane/base/exec.h"
#include "tane/fs/fs.h"
#include "tane/system/sched.h"
#include "tane/service/service.h"
#include "tane/share/attr.h"
#include "tane/folder/move.h"
#include "tane/snapshot/snapshot.h"
#include "tane/system/task.h"
#include "tane/base/testing.h"

namespace {

using tane_test::ShareUpdateTest;

using tane_test::ReadFileBytes;

// Every entry below root with its data and metadata (type, mode, owner, times, size, data
// hash, link target, extended attributes, hard-link group).
using Tree = std::map<std::string, std::string>;
Tree Manifest(const std::string& root) {
  Tree out;
  std::map<ino_t, std::string> inodes;
  std::function<void(const std::string&)> walk = [&](const std::string& rel) {
    const std::string path = rel.empty() ? root : root + "/" + rel;
    DIR* d = opendir(path.c_str());
    if (!d) return;
    std::vector<std::string> names;
    while (struct dirent* e = readdir(d))
      if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.push_back(e->d_name);
    closedir(d);
    for (const std::string& n : names) {
      const std::string r = rel.empty() ? n : rel + "/" + n, p = root + "/" + r;
      if (r == "#snapshot") continue;
      struct stat st;
      lstat(p.c_str(), &st);
      // A folder's size is its file system's own measure.
      std::string desc = std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + ":" +
                         std::to_string(st.st_gid) +
                         (S_ISDIR(st.st_mode) ? "" : " " + std::to_string(st.st_size));
      if (!S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode))
        desc += " t" + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
      if (S_ISREG(st.st_mode)) {
        desc += " h" + std::to_string(std::hash<std::string>()(ReadFileBytes(p)));
        if (st.st_nlink > 1) {
          auto it = inodes.emplace(st.st_ino, r).first;
          desc += " link:" + it->second;
        }
      }
      if (S_ISLNK(st.st_mode)) {
        char buf[4096] = {0};
        readlink(p.c_str(), buf, sizeof(buf) - 1);
        desc += std::string(" -> ") + buf;
      } else {
        char names[4096] = {0};
        ssize_t len = llistxattr(p.c_str(), names, sizeof(names));
        for (ssize_t i = 0; i < len; i += strlen(names + i) + 1) {
          if (!strncmp(names + i, "btrfs.", 6)) continue;
          char value[4096] = {0};
          ssize_t vl = lgetxattr(p.c_str(), names + i, value, sizeof(value));
          desc += std::string(" x:") + (names + i) + "=" + std::string(value, vl > 0 ? vl : 0);
        }
      }
      out[r] = desc;
      if (S_ISDIR(st.st_mode)) walk(r);
    }
  };
  walk("");
  return out;
}

// A tree with what `cp -a` keeps: owners, modes, times, xattrs, hard and symbolic links, a
// fifo; and count files of size bytes.
void MakeTree(const std::string& root, int count, size_t size) {
  ASSERT_EQ(0, mkdir((root + "/sub").c_str(), 0750));
  ASSERT_EQ(0, mkdir((root + "/sub/deeper").c_str(), 0700));
  std::string block(size, 'x');
  for (int i = 0; i < count; ++i) {
    block[i % size] = static_cast<char>('a' + i % 26);
    std::ofstream(root + "/sub/file" + std::to_string(i), std::ios::binary) << block;
  }
  { std::ofstream(root + "/sub/deeper/note.txt") << "keep me"; }
  ASSERT_EQ(0, chown((root + "/sub/deeper/note.txt").c_str(), 1234, 5678));
  ASSERT_EQ(0, chmod((root + "/sub/deeper/note.txt").c_str(), 04640));
  ASSERT_EQ(0, setxattr((root + "/sub/deeper/note.txt").c_str(), "user.tag", "blue", 4, 0));
  ASSERT_EQ(0, setxattr((root + "/sub").c_str(), "user.acl", "\x01\x02", 2, 0));
  ASSERT_EQ(0, link((root + "/sub/file0").c_str(), (root + "/hard").c_str()));
  ASSERT_EQ(0, symlink("sub/deeper/note.txt", (root + "/soft").c_str()));
  ASSERT_EQ(0, mkfifo((root + "/pipe").c_str(), 0600));
  struct timespec times[2] = {{1000000, 5}, {2000000, 7}};
  ASSERT_EQ(0, utimensat(AT_FDCWD, (root + "/sub/deeper").c_str(), times, 0));
}

class MoveTest : public ShareUpdateTest {
 protected:
  void SetUp() override {
    TANE_REQUIRE_BTRFS(btrfsDir_);
    src_ = AddVolume(TANE_VOL_INTERNAL, btrfsDir_);
    dst_ = AddVolume();                        // a directory on the root's file system (not btrfs)
    SetConf("webapi_lock_timeout_ms", "200");  // a held lock answers 3328 at once
  }
  void TearDown() override {
    TANETestReset();
    if (!btrfsDir_.empty()) tane_test::RemoveTree(btrfsDir_);
  }
  Json::Value Move(const std::string& name, const std::string& vol,
                   Json::Value info = Json::Value(Json::objectValue)) {
    info["vol_path"] = vol;
    return Set(name, info, vol);
  }
  Json::Value Status(const Json::Value& started) {
    Json::Value p;
    p["task_id"] = started["data"]["task_id"];
    p["bg_taskid"] = started["data"]["bg_taskid"];
    return Share("move_status", p);
  }
  // Polls move_status until the task ends; every status seen is appended to seen.
  Json::Value WaitEnd(const Json::Value& started, std::vector<Json::Value>* seen = nullptr) {
    Json::Value p;
    p["task_id"] = started["data"]["task_id"];
    Json::Value s;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
      s = Share("move_status", p);
      if (seen) seen->push_back(s);
      if (!s["success"].asBool() || s["data"]["finish"].asBool()) return s;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "the move did not end: " << s;
    return s;
  }
  // The move task's record (the child's pid among its properties).
  std::shared_ptr<VUK::Task> MoveTask(const Json::Value& started) {
    VUK::TaskMgr mgr("admin");
    return mgr.getTask(started["data"]["bg_taskid"].asString());
  }
  // The move's child once its task has recorded the pid, or -1.
  pid_t ChildOf(const Json::Value& started) {
    auto task = MoveTask(started);
    if (task == nullptr || !task->waitForDataReady("pid", 30)) return -1;
    return task->getProperty("pid").asInt();
  }
  // Waits (up to 4 s) until the process pid has ended.
  static void WaitGone(pid_t pid) {
    for (int i = 0; i < 200 && kill(pid, 0) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Makes share name on src_ holding MakeTree's tree of count files of size bytes; its
  // manifest goes to before when given.
  void CreateWithTree(const std::string& name, int count, size_t size, Tree* before = nullptr) {
    ASSERT_TRUE(Create(name, src_)["success"].asBool());
    ASSERT_NO_FATAL_FAILURE(MakeTree(src_ + "/" + name, count, size));
    if (before) *before = Manifest(src_ + "/" + name);
  }
  // After a move: no pause of indexing left by it, and the share lock free.
  void ExpectIndexingResumedAndLockFree() {
    EXPECT_EQ(0, TANEServiceIsPausedByReason("taneindexd", "share-update"));
    EXPECT_TRUE(LockFree());
  }
  bool LockFree() {
    Json::Value answer = Create("probe", dst_);
    if (!answer["success"].asBool()) return false;
    Json::Value p;
    p["name"] = Json::Value(Json::arrayValue);
    p["name"].append("probe");
    Share("delete", p);
    return true;
  }

  std::string btrfsDir_, src_, dst_;
};

// To another file system: the tree arrives whole, the source goes; meanwhile the task
// reports PROCESSING with rising progress, holds the lock and the paused services, and the
// folder is listed as moving; snapshots and the schedule task go after the switch.
TEST_F(MoveTest, ToAnotherFileSystem) {
  ASSERT_NO_FATAL_FAILURE(AddServices({"taneindexd", "tanemkthumbd", "tanemkflvd"}));
  Tree before;
  ASSERT_NO_FATAL_FAILURE(CreateWithTree("photo", 30, 64 * 1024, &before));
  PTANESHARE share = nullptr;
  ASSERT_EQ(0, TANEShareGet("photo", &share));
  char snap[256] = {0};
  ASSERT_EQ(0, TANEShareSnapCreate(share, snap, sizeof(snap), nullptr));
  TANEShareFree(share);
  ASSERT_TRUE(ScheduleSnapshots("photo")["success"].asBool());
  char id[64] = {0};
  ASSERT_EQ(1, TANEShareSnapConfGet("photo", "schedule_task_id", id, sizeof(id)));
  const long taskId = atol(id);
  TANESCHEDTASK task;
  ASSERT_EQ(0, TANESchedTaskLoad(&task, taskId));
  TANETestAnswer("TANEShareMoveDelayMs", 60);

  Json::Value started = Move("photo", dst_);
  ASSERT_TRUE(started["success"].asBool()) << started;
  EXPECT_TRUE(started["data"]["task_id"].isString());
  EXPECT_TRUE(started["data"]["bg_taskid"].isString());
  EXPECT_EQ("photo", started["data"]["name"].asString());
  EXPECT_EQ(3328, Code(Create("other", src_)));  // the child holds the lock
  // A write into the source meanwhile is refused (read-only) or arrives: never lost.
  const bool wrote = static_cast<bool>(std::ofstream(src_ + "/photo/late.txt") << "late");
  EXPECT_EQ(1, TANEServiceIsPausedByReason("taneindexd", "share-update"));
  Json::Value params;
  params["additional"].append("is_share_moving");
  Json::Value list = Share("list", params);  // list and get take the lock shared: they answer
  ASSERT_TRUE(list["success"].asBool()) << list;
  const Json::Value listed = list["data"]["shares"][0];
  EXPECT_TRUE(listed["is_share_moving"].asBool()) << listed;
  EXPECT_EQ(started["data"]["task_id"], listed["task_id"]);

  std::vector<Json::Value> progress;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    Json::Value s = Status(started);
    ASSERT_TRUE(s["success"].asBool()) << s;
    progress.push_back(s["data"]);
    if (s["data"]["finished"].asBool() || std::chrono::steady_clock::now() > until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const Json::Value& last = progress.back();
  EXPECT_EQ("SUCCESS", last["status"].asString()) << last;
  EXPECT_EQ(last["total"], last["processed_size"]);
  int processing = 0;
  double previous = -1;
  bool rate = false;
  for (const Json::Value& p : progress) {
    if (p["status"] != "PROCESSING") continue;
    ++processing;
    EXPECT_GE(p["progress"].asDouble(), previous);
    previous = p["progress"].asDouble();
    EXPECT_LE(p["processed_size"].asUInt64(), p["total"].asUInt64());
    rate = rate || p["transfer_rate"].asDouble() > 0;
  }
  EXPECT_GE(processing, 2);
  EXPECT_TRUE(rate);
  Json::Value end = WaitEnd(started);
  EXPECT_TRUE(end["success"].asBool()) << end;
  EXPECT_EQ("success", end["data"]["data"]["status"].asString()) << end;
  EXPECT_EQ(100, end["data"]["data"]["percent"].asInt()) << end;

  auto after = Manifest(dst_ + "/photo");
  if (wrote) {
    EXPECT_EQ("late", ReadFileBytes(dst_ + "/photo/late.txt"));
    after.erase("late.txt");
  }
  EXPECT_EQ(before, after);
  EXPECT_FALSE(Exists(src_ + "/photo"));
  EXPECT_FALSE(Exists(src_ + "/@sharesnap/photo/" + snap));
  // To a directory volume the schedule task goes too, after the switch.
  EXPECT_NE(0, TANESchedTaskLoad(&task, taskId));
  EXPECT_EQ(dst_ + "/photo", Record("photo").szPath);
  EXPECT_EQ(dst_, Record("photo").szVolPath);
  ExpectIndexingResumedAndLockFree();
  EXPECT_FALSE(Get("photo", {"is_share_moving"})["is_share_moving"].asBool());
}

// An empty folder: progress -1, percent -100, SUCCESS; and back to btrfs.
// validate_set names what a move off btrfs drops: the snapshots (counted, locked ones
// too) and the schedule; an edit that stays on the volume reports nothing.
TEST_F(MoveTest, ValidateNamesWhatTheMoveDrops) {
  ASSERT_TRUE(Create("photo", src_)["success"].asBool());
  Json::Value answer = Validate("photo", Json::Value(Json::objectValue), dst_);
  ASSERT_TRUE(answer["success"].asBool()) << answer;
  EXPECT_TRUE(answer["data"]["soft"].isNull()) << answer;  // nothing to drop yet
  PTANESHARE share = nullptr;
  ASSERT_EQ(0, TANEShareGet("photo", &share));
  char snap[256] = {0};
  for (int i = 0; i < 2; ++i) ASSERT_EQ(0, TANEShareSnapCreate(share, snap, sizeof(snap), nullptr));
  TANEShareFree(share);
  answer = Validate("photo", Json::Value(Json::objectValue), dst_);
  ASSERT_TRUE(answer["success"].asBool()) << answer;
  ASSERT_EQ(1u, answer["data"]["soft"]["photo"].size()) << answer;
  EXPECT_EQ("2 snapshots of the folder will be deleted by the move, locked ones too",
            answer["data"]["soft"]["photo"][0].asString());

  ASSERT_TRUE(ScheduleSnapshots("photo")["success"].asBool());
  answer = Validate("photo", Json::Value(Json::objectValue), dst_);
  ASSERT_EQ(2u, answer["data"]["soft"]["photo"].size()) << answer;
  EXPECT_NE(std::string::npos, answer["data"]["soft"]["photo"][1].asString().find("schedule"));
  // No move, no drop.
  Json::Value desc;
  desc["desc"] = "same volume";
  answer = Validate("photo", desc, src_);
  ASSERT_TRUE(answer["success"].asBool()) << answer;
  EXPECT_TRUE(answer["data"]["soft"].isNull()) << answer;
}

TEST_F(MoveTest, EmptyFolderAndBack) {
  ASSERT_TRUE(Create("docs", src_)["success"].asBool());
  Json::Value started = Move("docs", dst_);
  ASSERT_TRUE(started["success"].asBool()) << started;
  Json::Value end = WaitEnd(started);
  EXPECT_TRUE(end["success"].asBool()) << end;
  Json::Value s = Status(started);
  EXPECT_TRUE(s["data"]["finished"].asBool()) << s;
  EXPECT_TRUE(Exists(dst_ + "/docs"));
  { std::ofstream(dst_ + "/docs/a.txt") << "back"; }
  started = Move("docs", src_);
  ASSERT_TRUE(started["success"].asBool()) << started;
  end = WaitEnd(started);
  EXPECT_TRUE(end["success"].asBool()) << end;
  EXPECT_EQ(1, TANEBtrfsIsSubVol((src_ + "/docs").c_str()));
  EXPECT_EQ("back", ReadFileBytes(src_ + "/docs/a.txt"));
  EXPECT_FALSE(Exists(dst_ + "/docs"));
  // The directory source was renamed aside and goes in the background.
  const std::string aside = "ls -d '" + dst_ + "'/@tane-removing.* >/dev/null 2>&1";
  for (int i = 0; i < 200 && system(aside.c_str()) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_NE(0, system(aside.c_str()));
  EXPECT_EQ(0, TANEShareMoveCleanup());
}

// The answers of the progress report while nothing is to copy.
TEST_F(MoveTest, EmptyFolderReportsMinusOne) {
  ASSERT_TRUE(Create("docs", src_)["success"].asBool());
  Json::Value started = Move("docs", dst_);
  ASSERT_TRUE(started["success"].asBool()) << started;
  std::vector<Json::Value> seen;
  WaitEnd(started, &seen);
  auto task = MoveTask(started);
  // The task record is kept until a move_status with bg_taskid sees it finished.
  ASSERT_NE(nullptr, task);
  ASSERT_TRUE(task->reload());
  EXPECT_EQ(-1, task->getProperty("progress").asInt());
  EXPECT_EQ("SUCCESS", task->getProperty("data")["status"].asString());
  Json::Value s = Status(started);
  EXPECT_TRUE(s["data"]["finished"].asBool());
  Json::Value p;
  p["bg_taskid"] = started["data"]["bg_taskid"];
  EXPECT_TRUE(Share("move_status", p)["data"]["finished"].asBool());  // gone: finished
}

// Too little space: 3320 before anything is copied.
TEST_F(MoveTest, TooLittleSpace) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  std::string small = env_.root().MakeDir("small");
  ASSERT_EQ(0, mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m"));
  AddVolume(TANE_VOL_INTERNAL, small);
  ASSERT_NO_FATAL_FAILURE(CreateWithTree("docs", 4, 1 << 20));
  Json::Value started = Move("docs", small);
  ASSERT_TRUE(started["success"].asBool()) << started;
  Json::Value end = WaitEnd(started);
  EXPECT_EQ(3320, end["error"]["code"].asInt()) << end;
  EXPECT_FALSE(Exists(small + "/docs"));
  EXPECT_EQ(src_ + "/docs", Record("docs").szPath);
  EXPECT_TRUE(LockFree());
  umount2(small.c_str(), MNT_DETACH);
}

// A destination that fills up during the copy fails cleanly: the source stays whole and
// writable, the half-made folder goes.
TEST_F(MoveTest, FullDestinationFailsCleanly) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  std::string small = env_.root().MakeDir("small");
  ASSERT_EQ(0, mount("tmpfs", small.c_str(), "tmpfs", 0, "size=8m"));
  AddVolume(TANE_VOL_INTERNAL, small);
  Tree before;
  ASSERT_NO_FATAL_FAILURE(CreateWithTree("docs", 6, 1 << 20, &before));
  TANETestAnswer("TANEShareMoveDelayMs", 100);
  Json::Value started = Move("docs", small);
  ASSERT_TRUE(started["success"].asBool()) << started;
  // The checks passed (pid written): now the space goes.
  { std::ofstream(small + "/filler", std::ios::binary) << std::string(5 << 20, 'f'); }
  Json::Value end = WaitEnd(started);
  EXPECT_FALSE(end["success"].asBool()) << end;
  EXPECT_FALSE(Exists(small + "/docs"));
  EXPECT_EQ(before, Manifest(src_ + "/docs"));
  { std::ofstream(src_ + "/docs/new.txt") << "still writable"; }
  EXPECT_EQ("still writable", ReadFileBytes(src_ + "/docs/new.txt"));
  EXPECT_EQ(src_ + "/docs", Record("docs").szPath);
  umount2(small.c_str(), MNT_DETACH);
}

// stop_move mid-copy: source whole and writable, no destination, services resumed, lock
// free, move_status "cancelled".
TEST_F(MoveTest, StopMidCopy) {
  ASSERT_NO_FATAL_FAILURE(AddServices({"taneindexd"}));
  Tree before;
  ASSERT_NO_FATAL_FAILURE(CreateWithTree("photo", 40, 64 * 1024, &before));
  TANETestAnswer("TANEShareMoveDelayMs", 100);
  Json::Value started = Move("photo", dst_);
  ASSERT_TRUE(started["success"].asBool()) << started;
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  Json::Value p;
  p["task_id"] = started["data"]["task_id"];
  p["bg_taskid"] = started["data"]["bg_taskid"];
  Json::Value stopped = Share("stop_move", p);
  EXPECT_TRUE(stopped["success"].asBool()) << stopped;
  Json::Value s2 = Status(started);
  EXPECT_EQ("cancelled", s2["data"]["data"]["status"].asString()) << s2;
  // The child ends within the stop's grace period.
  EXPECT_FALSE(Exists(dst_ + "/photo"));
  EXPECT_EQ(before, Manifest(src_ + "/photo"));
  { std::ofstream(src_ + "/photo/new.txt") << "writable"; }
  EXPECT_EQ("writable", ReadFileBytes(src_ + "/photo/new.txt"));
  EXPECT_EQ(src_ + "/photo", Record("photo").szPath);
  ExpectIndexingResumedAndLockFree();
}

// A kill of the child mid-copy, and right after the switch: the record names one complete
// copy, move_status says the task ended, and a retry of the same set succeeds.
TEST_F(MoveTest, KilledChildLeavesOneCompleteCopy) {
  Tree before;
  ASSERT_NO_FATAL_FAILURE(CreateWithTree("docs", 30, 64 * 1024, &before));
  for (const bool afterSwitch : {false, true}) {
    SCOPED_TRACE(afterSwitch ? "after the switch" : "mid-copy");
    TANETestReset();
    const std::string from = Record("docs").szVolPath;
    const std::string to = from == src_ ? dst_ : src_;
    if (afterSwitch) {
      TANETestAnswer("TANEShareMoveCrashAfterSwitch", 1);
    } else {
      TANETestAnswer("TANEShareMoveDelayMs", 100);
    }
    Json::Value started = Move("docs", to);
    ASSERT_TRUE(started["success"].asBool()) << started;
    auto task = MoveTask(started);
    ASSERT_NE(nullptr, task);
    if (!afterSwitch) {
      ASSERT_TRUE(task->waitForDataReady("pid", 30));
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      kill(task->getProperty("pid").asInt(), SIGKILL);
    }
    Json::Value end = WaitEnd(started);
    EXPECT_TRUE(end["data"]["finish"].asBool() || !end["success"].asBool()) << end;
    Json::Value bg;
    bg["bg_taskid"] = started["data"]["bg_taskid"];
    Json::Value s = Share("move_status", bg);
    EXPECT_TRUE(s["error"].isObject() || s["data"]["finished"].asBool()) << s;
    const TANESHARE rec = Record("docs");
    EXPECT_EQ(before, Manifest(rec.szPath));
    EXPECT_EQ(afterSwitch ? to : from, rec.szVolPath);
    // The retry cleans what the kill left and moves.
    TANETestReset();
    const std::string target = afterSwitch ? from : to;
    Json::Value again = Move("docs", target);
    ASSERT_TRUE(again["success"].asBool()) << again;
    end = WaitEnd(again);
    EXPECT_TRUE(end["success"].asBool()) << end;
    EXPECT_EQ(target + "/docs", Record("docs").szPath);
    EXPECT_EQ(before, Manifest(target + "/docs"));
    EXPECT_FALSE(Exists((target == src_ ? dst_ : src_) + "/docs"));
  }
}

// A child killed mid-copy with no server restart: `tanectl system check --repair` (and the
// start-up routine) undoes the half copy and makes the source writable again; the check then
// finds nothing and the retry moves.
TEST_F(MoveTest, AKilledChildIsRepairedByTheCheckAndTheStart) {
  Tree before;
  ASSERT_NO_FATAL_FAILURE(CreateWithTree("docs", 30, 64 * 1024, &before));
  for (const bool byStart : {false, true}) {
    SCOPED_TRACE(byStart ? "tanectl system start" : "tanectl system check --repair");
    TANETestReset();
    TANETestAnswer("TANEShareMoveDelayMs", 100);
    Json::Value started = Move("docs", dst_);
    ASSERT_TRUE(started["success"].asBool()) << started;
    const pid_t child = ChildOf(started);
    ASSERT_GT(child, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    kill(child, SIGKILL);
    WaitGone(child);
    TANETestReset();
    std::vector<TANECHECKFINDING> findings;
    if (byStart) {
      TANEBOOTREPORT report;
      EXPECT_EQ(0, TANEShareEncBootStart(&report));
      for (const std::string& f : report.failed) ADD_FAILURE() << f;
    } else {
      EXPECT_EQ(0, TANESystemCheck(TANE_CHECK_REPAIR_ALL, &findings));
      ASSERT_FALSE(findings.empty());
      for (const TANECHECKFINDING& f : findings)
        EXPECT_TRUE(f.repaired) << TANESystemCheckKindName(f.kind) << " " << f.path;
    }
    findings.clear();
    EXPECT_EQ(0, TANESystemCheck(TANE_CHECK_REPORT, &findings));
    for (const TANECHECKFINDING& f : findings)
      ADD_FAILURE() << TANESystemCheckKindName(f.kind) << " " << f.path << " " << f.detail;
    EXPECT_FALSE(Exists(dst_ + "/docs"));
    EXPECT_EQ(before, Manifest(src_ + "/docs"));
    { std::ofstream(src_ + "/docs/new.txt") << "writable"; }
    EXPECT_EQ("writable", ReadFileBytes(src_ + "/docs/new.txt"));
    unlink((src_ + "/docs/new.txt").c_str());
  }
  Json::Value again = Move("docs", dst_);
  ASSERT_TRUE(again["success"].asBool()) << again;
  EXPECT_TRUE(WaitEnd(again)["success"].asBool());
  EXPECT_EQ(before, Manifest(dst_ + "/docs"));
}

// A conversion in place copies the folder once and sets the new flags on every file.
TEST_F(MoveTest, ConversionInPlace) {
  ASSERT_EQ(0, system(("mkdir -p '" + env_.root().path() + "/etc.defaults'").c_str()));
  std::ofstream(env_.root().path() + "/etc.defaults/taneinfo.conf")
      << "support_btrfs_share_cow_compr_convertion=\"yes\"\n";
  Tree before;
  ASSERT_NO_FATAL_FAILURE(CreateWithTree("docs", 5, 4096, &before));
  Json::Value info;
  info["enable_share_cow"] = false;
  Json::Value started = Move("docs", src_, info);
  ASSERT_TRUE(started["success"].asBool()) << started;
  ASSERT_TRUE(started["data"].isMember("bg_taskid")) << started;
  Json::Value end = WaitEnd(started);
  EXPECT_TRUE(end["success"].asBool()) << end;
  EXPECT_EQ(before, Manifest(src_ + "/docs"));
  EXPECT_EQ(1, KLIBFSGetBTRFSNodatacow((src_ + "/docs").c_str()));
  for (int i = 0; i < 5; ++i) {
    int fd = open((src_ + "/docs/sub/file" + std::to_string(i)).c_str(), O_RDONLY);
    unsigned int flags = 0;
    ASSERT_EQ(0, ioctl(fd, FS_IOC_GETFLAGS, &flags));
    close(fd);
    EXPECT_TRUE(flags & FS_NOCOW_FL) << i;
  }
  // The same settings again: nothing to do, no task.
  Json::Value same = Move("docs", src_, info);
  ASSERT_TRUE(same["success"].asBool()) << same;
  EXPECT_FALSE(same["data"].isMember("bg_taskid")) << same;
}

// Every row of the move's error table, and a folder at the destination that the platform
// did not make (3327, untouched).
TEST_F(MoveTest, ErrorTable) {
  ASSERT_TRUE(Create("docs", src_)["success"].asBool());
  { std::ofstream(src_ + "/docs/a.txt") << "a"; }
  static const struct {
    int fault, code;
  } kCases[] = {{TANE_ERR_SHARE_NOT_FOUND, 402},
                {TANE_ERR_HAS_MOUNT, 3323},
                {TANE_ERR_VOL_NOT_FOUND, 3313},
                {TANE_ERR_VOL_READ_ONLY, 3314},
                {TANE_ERR_ACL_UNSUPPORTED_HERE, 3316},
                {TANE_ERR_ACL_UNSUPPORTED, 3302},
                {TANE_ERR_DEST_EXISTS, 3327},
                {TANE_ERR_NOT_ENCRYPTED, 3315},
                {TANE_ERR_IO, 3300}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.fault);
    TANETestFailNext("TANEShareMove", c.fault);
    Json::Value started = Move("docs", dst_);
    ASSERT_TRUE(started["success"].asBool()) << started;
    Json::Value end = WaitEnd(started);
    EXPECT_EQ(c.code, end["error"]["code"].asInt()) << end;
    EXPECT_EQ(src_ + "/docs", Record("docs").szPath);
    EXPECT_TRUE(LockFree());
  }
  TANETestReset();
  ASSERT_EQ(0, mkdir((dst_ + "/docs").c_str(), 0755));
  { std::ofstream(dst_ + "/docs/theirs.txt") << "not ours"; }
  Json::Value started = Move("docs", dst_);
  Json::Value end = WaitEnd(started);
  EXPECT_EQ(3327, end["error"]["code"].asInt()) << end;
  EXPECT_EQ("not ours", ReadFileBytes(dst_ + "/docs/theirs.txt"));
  EXPECT_EQ("a", ReadFileBytes(src_ + "/docs/a.txt"));
}

// Copy-on-write off with compression on cannot be on btrfs only: to another file system
// the move goes ahead (neither setting applies there).
TEST_F(MoveTest, CowOffWithCompressionMovesOffBtrfs) {
  ASSERT_TRUE(Create("docs", src_)["success"].asBool());
  { std::ofstream(src_ + "/docs/a.txt") << "a"; }
  Json::Value info;
  info["enable_share_cow"] = false;
  info["enable_share_compress"] = true;
  EXPECT_EQ(403, Code(Move("docs", src_, info)));
  Json::Value started = Move("docs", dst_, info);
  ASSERT_TRUE(started["success"].asBool()) << started;
  Json::Value end = WaitEnd(started);
  EXPECT_TRUE(end["success"].asBool()) << end;
  EXPECT_EQ(dst_ + "/docs", Record("docs").szPath);
  EXPECT_EQ("a", ReadFileBytes(dst_ + "/docs/a.txt"));
}

// Bad input: a clear code, nothing changed or copied.
TEST_F(MoveTest, BadInput) {
  ASSERT_TRUE(Create("docs", src_)["success"].asBool());
  std::string none = env_.root().MakeDir("novolume");
  EXPECT_EQ(3313, Code(Move("docs", none)));
  EXPECT_FALSE(Exists(none + "/docs"));
  Json::Value info;
  info["enable_share_cow"] = false;
  info["enable_share_compress"] = true;
  info["desc"] = "changed?";
  EXPECT_EQ(403, Code(Move("docs", src_, info)));
  EXPECT_EQ("", Record("docs").szComment);
  // A destination that is no volume (a path that only leads to one, a folder inside a
  // share): refused before anything changes, no task started.
  ASSERT_TRUE(Create("other", src_)["success"].asBool());
  const std::string kNoVolumes[] = {dst_ + "/../" + src_.substr(src_.rfind('/') + 1),
                                    src_ + "/other", src_ + "/"};
  for (const std::string& to : kNoVolumes) {
    SCOPED_TRACE(to);
    Json::Value edit;
    edit["desc"] = "changed?";
    edit["name"] = "renamed";
    EXPECT_EQ(3313, Code(Move("docs", to, edit)));
    EXPECT_TRUE(HasShare("docs"));
    EXPECT_EQ("", Record("docs").szComment);
    EXPECT_EQ(src_ + "/docs", Record("docs").szPath);
    EXPECT_TRUE(LockFree());
  }
  Json::Value params;
  params["name"] = "docs";
  params["shareinfo"]["name"] = 7;
  params["shareinfo"]["vol_path"] = dst_;
  EXPECT_EQ(403, Code(Share("set", params)));
  params["shareinfo"]["name"] = "docs";
  params["shareinfo"]["vol_path"] = true;
  EXPECT_EQ(403, Code(Share("set", params)));
  params["shareinfo"] = "docs";
  EXPECT_EQ(403, Code(Share("set", params)));
  EXPECT_EQ(src_ + "/docs", Record("docs").szPath);
  EXPECT_TRUE(LockFree());
}

}  // namespace

namespace {

// Encrypt in place, lock, unlock, decrypt back: the cipher folder holds no plain name or
// data, no plain copy is left, the tree comes back whole, and the password is in no file.
TEST_F(MoveTest, EncryptInPlaceAndDecryptBack) {
  TANE_REQUIRE_FUSE();
  ASSERT_NO_FATAL_FAILURE(CreateWithTree("docs", 4, 8192));
  { std::ofstream(src_ + "/docs/plainword.txt") << "findable plain text"; }
  const auto before = Manifest(src_ + "/docs");
  const char kPassword[] = "pass phrase 7";
  Json::Value info;
  info["encryption"] = true;
  info["enc_passwd"] = kPassword;
  Json::Value started = Move("docs", src_, info);
  ASSERT_TRUE(started["success"].asBool()) << started;
  Json::Value end = WaitEnd(started);
  ASSERT_TRUE(end["success"].asBool()) << end;
  TANESHARE rec = Record("docs");
  EXPECT_TRUE(rec.fStatus & TANE_SHARE_ST_ENCRYPTED);
  EXPECT_EQ(TANE_FS_FUSE, TANEFSIsInMountTable((src_ + "/docs").c_str()));
  EXPECT_TRUE(Exists(src_ + "/@docs@/gocryptfs.conf"));
  const std::string grepPlain = "grep -rqa 'findable plain' '" + src_ + "/@docs@'";
  EXPECT_NE(0, system(grepPlain.c_str()));
  const std::string findName = "find '" + src_ + "/@docs@' -name 'plainword*' | grep -q .";
  EXPECT_NE(0, system(findName.c_str()));
  EXPECT_EQ("findable plain text", ReadFileBytes(src_ + "/docs/plainword.txt"));
  ASSERT_EQ(0, TANEShareEncShareUnmount("docs"));
  EXPECT_FALSE(Exists(src_ + "/docs/plainword.txt"));  // no plain copy is left
  ASSERT_EQ(0, TANEShareEncShareMount("docs", kPassword));
  EXPECT_EQ("findable plain text", ReadFileBytes(src_ + "/docs/plainword.txt"));

  // Decryption: refused while locked or with a wrong password, before anything is copied.
  ASSERT_EQ(0, TANEShareEncShareUnmount("docs"));
  info["encryption"] = false;
  end = WaitEnd(Move("docs", src_, info));
  EXPECT_EQ(3315, end["error"]["code"].asInt()) << end;
  ASSERT_EQ(0, TANEShareEncShareMount("docs", kPassword));
  info["enc_passwd"] = "wrong";
  end = WaitEnd(Move("docs", src_, info));
  EXPECT_FALSE(end["success"].asBool()) << end;
  EXPECT_FALSE(Exists(src_ + "/@docs@.plain"));
  info["enc_passwd"] = kPassword;
  started = Move("docs", src_, info);
  ASSERT_TRUE(started["success"].asBool()) << started;
  end = WaitEnd(started);
  ASSERT_TRUE(end["success"].asBool()) << end;
  rec = Record("docs");
  EXPECT_FALSE(rec.fStatus & TANE_SHARE_ST_ENCRYPTED);
  EXPECT_EQ(0, TANEFSIsInMountTable((src_ + "/docs").c_str()));
  EXPECT_FALSE(Exists(src_ + "/@docs@"));
  EXPECT_EQ(before, Manifest(src_ + "/docs"));
  const std::string grep =
      "grep -rqa '" + std::string(kPassword) + "' '" + env_.root().path() + "' '" + src_ + "'";
  EXPECT_NE(0, system(grep.c_str()));
}

// Encryption keeps names of up to 143 bytes (what the cipher's names can hold): a folder
// holding a longer one answers 5608 before anything is copied, one of 143 is encrypted.
TEST_F(MoveTest, EncryptionTakesNamesOfUpTo143Bytes) {
  TANE_REQUIRE_FUSE();
  ASSERT_TRUE(Create("docs", src_)["success"].asBool());
  ASSERT_EQ(0, mkdir((src_ + "/docs/sub").c_str(), 0755));
  const std::string longest = src_ + "/docs/sub/" + std::string(143, 'n');
  const std::string tooLong = longest + "x";
  { std::ofstream(tooLong) << "long"; }
  Json::Value info;
  info["encryption"] = true;
  info["enc_passwd"] = "pass phrase 7";
  Json::Value end = WaitEnd(Move("docs", src_, info));
  EXPECT_EQ(5608, end["error"]["code"].asInt()) << end;
  EXPECT_FALSE(Record("docs").fStatus & TANE_SHARE_ST_ENCRYPTED);
  EXPECT_FALSE(Exists(src_ + "/@docs@"));
  EXPECT_EQ("long", ReadFileBytes(tooLong));
  EXPECT_TRUE(LockFree());
  ASSERT_EQ(0, rename(tooLong.c_str(), longest.c_str()));
  end = WaitEnd(Move("docs", src_, info));
  ASSERT_TRUE(end["success"].asBool()) << end;
  EXPECT_TRUE(Record("docs").fStatus & TANE_SHARE_ST_ENCRYPTED);
  EXPECT_EQ("long", ReadFileBytes(longest));
  TANEShareEncShareUnmount("docs");
}

// An encrypted folder moves as its cipher folder, never in the clear, and is unlocked again
// with its automatic-mount key.
TEST_F(MoveTest, EncryptedFolderMovesAsItsCipherFolder) {
  TANE_REQUIRE_FUSE();
  ASSERT_TRUE(Create("vault", src_, Encrypted("pass phrase 7"))["success"].asBool());
  { std::ofstream(src_ + "/vault/secret.txt") << "plans"; }
  SetConf("support_share_encryption", "yes");
  Json::Value key;
  key["encryption"] = true;
  key["enc_auto_mount"] = true;
  key["eam_passwd"] = "pass phrase 7";
  ASSERT_TRUE(Set("vault", key, src_)["success"].asBool());
  Json::Value started = Move("vault", dst_);
  ASSERT_TRUE(started["success"].asBool()) << started;
  Json::Value end = WaitEnd(started);
  ASSERT_TRUE(end["success"].asBool()) << end;
  EXPECT_TRUE(Exists(dst_ + "/@vault@/gocryptfs.conf"));
  EXPECT_FALSE(Exists(src_ + "/@vault@"));
  EXPECT_EQ(TANE_FS_FUSE, TANEFSIsInMountTable((dst_ + "/vault").c_str()));
  EXPECT_EQ("plans", ReadFileBytes(dst_ + "/vault/secret.txt"));
  const std::string grepPlain = "grep -rqa plans '" + dst_ + "/@vault@'";
  EXPECT_NE(0, system(grepPlain.c_str()));
  TANEShareEncShareUnmount("vault");
}

}  // namespace

namespace {

std::string ReadLink(const std::string& path) {
  char buf[4096] = {0};
  const ssize_t n = readlink(path.c_str(), buf, sizeof(buf) - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// Writes text at the end of fd; true when the write was answered in full.
bool Append(int fd, const std::string& text) {
  return write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

}  // namespace

// A process that had a file and its folder open before the move writes on during the copy:
// every write answered OK arrives, the move waits for it to let go, and the progress never
// passes the total while the last status is the end's.
TEST_F(MoveTest, WritesOfAnOpenFileDuringTheMoveArrive) {
  ASSERT_NO_FATAL_FAILURE(CreateWithTree("logs", 20, 64 * 1024));
  { std::ofstream(src_ + "/logs/app.log") << "start\n"; }
  const int file = open((src_ + "/logs/app.log").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  const int dir = open((src_ + "/logs").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(file, 0);
  ASSERT_GE(dir, 0);
  TANETestAnswer("TANEShareMoveDelayMs", 40);
  Json::Value started = Move("logs", dst_);
  ASSERT_TRUE(started["success"].asBool()) << started;
  std::string appended = "start\n";
  std::vector<std::string> made;
  std::vector<Json::Value> seen;
  for (int i = 0; i < 30; ++i) {
    const std::string line = "line " + std::to_string(i) + "\n";
    if (Append(file, line)) appended += line;
    const std::string name = "made" + std::to_string(i);
    const int fd = openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0 && Append(fd, name) && close(fd) == 0) made.push_back(name);
    seen.push_back(Status(started)["data"]);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Still holding: the move is not over.
  EXPECT_FALSE(Status(started)["data"]["finished"].asBool());
  close(file);
  close(dir);
  Json::Value end = WaitEnd(started);
  ASSERT_TRUE(end["success"].asBool()) << end;
  EXPECT_EQ(appended, ReadFileBytes(dst_ + "/logs/app.log"));
  for (const std::string& name : made) EXPECT_EQ(name, ReadFileBytes(dst_ + "/logs/" + name));
  for (;;) {
    Json::Value s = Status(started);
    ASSERT_TRUE(s["success"].asBool()) << s;
    seen.push_back(s["data"]);
    if (s["data"]["finished"].asBool()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (const Json::Value& s : seen)
    EXPECT_LE(s["processed_size"].asUInt64(), s["total"].asUInt64()) << s;
  EXPECT_EQ("SUCCESS", seen.back()["status"].asString()) << seen.back();
  EXPECT_EQ(seen.back()["total"], seen.back()["processed_size"]);
  EXPECT_EQ(dst_ + "/logs", Record("logs").szPath);
}

// The same inside a nested subvolume, which the copy takes as a folder: a write there after
// the copy began is seen by the settle pass and arrives too.
TEST_F(MoveTest, WritesInsideANestedSubvolumeDuringTheMoveArrive) {
  ASSERT_NO_FATAL_FAILURE(CreateWithTree("nest", 20, 64 * 1024));
  const std::string inner = src_ + "/nest/inner";
  ASSERT_EQ(BTRFS_UTIL_OK, btrfs_util_create_subvolume(inner.c_str(), 0, nullptr, nullptr));
  { std::ofstream(inner + "/app.log") << "start\n"; }
  const int file = open((inner + "/app.log").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(file, 0);
  TANETestAnswer("TANEShareMoveDelayMs", 40);
  Json::Value started = Move("nest", dst_);
  ASSERT_TRUE(started["success"].asBool()) << started;
  std::string appended = "start\n";
  for (int i = 0; i < 30; ++i) {
    const std::string line = "line " + std::to_string(i) + "\n";
    if (Append(file, line)) appended += line;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  close(file);
  Json::Value end = WaitEnd(started);
  ASSERT_TRUE(end["success"].asBool()) << end;
  EXPECT_EQ(appended, ReadFileBytes(dst_ + "/nest/inner/app.log"));
}

// A process that keeps the folder open past the wait: validate_set names it as a soft
// conflict first; the move then fails with 3300 naming it, and the source stays whole.
TEST_F(MoveTest, AHolderThatStaysFailsTheMoveNamingIt) {
  SetConf("share_move_holder_wait_ms", "300");
  Tree before;
  ASSERT_NO_FATAL_FAILURE(CreateWithTree("docs", 4, 4096, &before));
  // A shell left in a folder of the share: a process whose working directory is there.
  const pid_t shell = fork();
  if (shell == 0) {
    if (chdir((src_ + "/docs/sub").c_str()) == 0)
      execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(shell, 0);
  const std::string me = "sleep (pid " + std::to_string(shell) + ")";
  for (int i = 0;
       i < 100 && ReadLink("/proc/" + std::to_string(shell) + "/exe") != "/usr/bin/sleep"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  Json::Value info;
  info["vol_path"] = dst_;
  Json::Value checked = Validate("docs", info, dst_);
  ASSERT_TRUE(checked["success"].asBool()) << checked;
  const Json::Value soft = checked["data"]["soft"]["docs"];
  ASSERT_TRUE(soft.isArray()) << checked;
  bool named = false;
  for (const Json::Value& c : soft) named = named || c.asString().find(me) != std::string::npos;
  EXPECT_TRUE(named) << checked;

  Json::Value started = Move("docs", dst_);
  ASSERT_TRUE(started["success"].asBool()) << started;
  Json::Value end = WaitEnd(started);
  kill(shell, SIGKILL);
  waitpid(shell, nullptr, 0);
  EXPECT_EQ(3300, end["error"]["code"].asInt()) << end;
  bool answered = false;
  // move_status answers the child's error inside its own.
  const Json::Value& child = end["error"]["errors"]["error"];
  EXPECT_EQ(3300, child["code"].asInt()) << end;
  for (const Json::Value& h : child["errors"]["busy"])
    answered = answered || h.asString().find(me) != std::string::npos;
  EXPECT_TRUE(answered) << end;
  EXPECT_EQ(src_ + "/docs", Record("docs").szPath);
  EXPECT_EQ(before, Manifest(src_ + "/docs"));
  EXPECT_FALSE(Exists(dst_ + "/docs"));
  EXPECT_TRUE(LockFree());
}

// While a folder moves, restore, snapshot create and delete and a clone from it are refused
// with their busy codes and change nothing; the move then ends with the data it began with.
TEST_F(MoveTest, OperationsOnAMovingFolderAreRefused) {
  ASSERT_NO_FATAL_FAILURE(CreateWithTree("photo", 30, 64 * 1024));
  PTANESHARE share = nullptr;
  ASSERT_EQ(0, TANEShareGet("photo", &share));
  char snap[256] = {0};
  ASSERT_EQ(0, TANEShareSnapCreate(share, snap, sizeof(snap), nullptr));
  TANEShareFree(share);
  { std::ofstream(src_ + "/photo/after-snapshot.txt") << "newer than the snapshot"; }
  const auto before = Manifest(src_ + "/photo");
  TANETestAnswer("TANEShareMoveDelayMs", 100);
  Json::Value started = Move("photo", dst_);
  ASSERT_TRUE(started["success"].asBool()) << started;
  ASSERT_FALSE(Status(started)["data"]["finished"].asBool());

  Json::Value restore;
  restore["name"] = "photo";
  restore["snapshot"] = snap;
  Json::Value create;
  create["name"] = "photo";
  Json::Value del;
  del["name"] = "photo";
  del["snapshots"].append(snap);
  Json::Value clone;
  clone["name"] = "photo-copy";
  clone["shareinfo"]["name"] = "photo-copy";
  clone["shareinfo"]["name_org"] = "photo";
  clone["shareinfo"]["vol_path"] = src_;
  struct Case {
    const char* label;
    const char* api;
    const char* method;
    Json::Value params;
    int code;
  } cases[] = {
      {"restore", "TANE.Core.Share", "restore", restore, 3330},
      {"snapshot create", "TANE.Core.Share.Snapshot", "create", create, 3330},
      {"snapshot delete", "TANE.Core.Share.Snapshot", "delete", del, 3330},
      // The clone waits for the share lock the move holds.
      {"clone", "TANE.Core.Share", "clone", clone, 3328},
  };
  for (const Case& c : cases) {
    Json::Value answer = env_.Call(c.api, 1, c.method, c.params);
    EXPECT_FALSE(answer["success"].asBool()) << c.label << ": " << answer;
    EXPECT_EQ(c.code, Code(answer)) << c.label << ": " << answer;
  }
  EXPECT_FALSE(Status(started)["data"]["finished"].asBool()) << "the move ended too soon";
  Json::Value end = WaitEnd(started);
  ASSERT_TRUE(end["success"].asBool()) << end;
  EXPECT_EQ(before, Manifest(dst_ + "/photo"));
  EXPECT_FALSE(Exists(src_ + "/photo-copy"));
}

// stop_move's signal reaching the child after the copy (while it reloads the services):
// the child still ends as it should, with indexing resumed and the lock free.
TEST_F(MoveTest, StopAfterTheCopyStillResumesIndexing) {
  ASSERT_NO_FATAL_FAILURE(AddServices({"taneindexd"}));
  ASSERT_NO_FATAL_FAILURE(CreateWithTree("photo", 2, 4096));
  TANETestAnswer("TANEServiceTypeReload.delay_ms", 1500);
  Json::Value started = Move("photo", dst_);
  ASSERT_TRUE(started["success"].asBool()) << started;
  const pid_t child = ChildOf(started);
  ASSERT_GT(child, 0);
  // The copy is done once the record names the destination.
  for (int i = 0; i < 200 && Record("photo").szPath != dst_ + "/photo"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(dst_ + "/photo", Record("photo").szPath);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(1, TANEServiceIsPausedByReason("taneindexd", "share-update"));
  kill(-child, SIGTERM);  // as stop_move signals the child's group
  WaitGone(child);
  ExpectIndexingResumedAndLockFree();
}

// The platform's own refusals while a folder moves, for the callers that take no share lock
// (tanectl, the start-up): a clone from it, its unlock and its lock answer busy; they work
// again once the move is over.
TEST_F(MoveTest, PlatformCloneLockAndUnlockOfAMovingFolderAreRefused) {
  TANE_REQUIRE_FUSE();
  const char kPass[] = "pass phrase 8";
  ASSERT_TRUE(Create("vault", src_, Encrypted(kPass))["success"].asBool());
  if (TANEFSIsInMountTable((src_ + "/vault").c_str()) != TANE_FS_FUSE) {
    ASSERT_EQ(0, TANEShareEncShareMount("vault", kPass));
  }
  MakeTree(src_ + "/vault", 20, 64 * 1024);
  ASSERT_EQ(0, TANEShareEncShareUnmount("vault"));
  TANETestAnswer("TANEShareMoveDelayMs", 100);
  Json::Value started = Move("vault", dst_);
  ASSERT_TRUE(started["success"].asBool()) << started;
  auto task = MoveTask(started);
  ASSERT_NE(nullptr, task);
  ASSERT_TRUE(task->waitForDataReady("pid", 30));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_FALSE(Status(started)["data"]["finished"].asBool());

  EXPECT_EQ(-1, TANEShareEncShareMount("vault", kPass));
  EXPECT_EQ(TANE_ERR_LOCKED, KLIBCErrGet());
  EXPECT_EQ(-1, TANEShareEncShareUnmount("vault"));
  EXPECT_EQ(TANE_ERR_LOCKED, KLIBCErrGet());
  PTANESHARE source = nullptr, copy = nullptr;
  ASSERT_EQ(0, TANEShareGet("vault", &source));
  const std::string copyPath = src_ + "/vault-copy";
  TANESHAREDEFARG def = {"vault-copy", copyPath.c_str(), 0, 0};
  ASSERT_EQ(0, TANEShareDefaultGet(&def, &copy));
  copy->fStatus |= TANE_SHARE_ST_ENCRYPTED;
  EXPECT_EQ(-1, TANEShareClone(source, copy, nullptr, kPass));
  EXPECT_EQ(TANE_ERR_REFUSED, KLIBCErrGet());
  TANEShareFree(source);
  TANEShareFree(copy);
  EXPECT_FALSE(Exists(copyPath));
  EXPECT_FALSE(Exists(src_ + "/@vault-copy@"));
  EXPECT_FALSE(Status(started)["data"]["finished"].asBool()) << "the move ended too soon";

  Json::Value end = WaitEnd(started);
  ASSERT_TRUE(end["success"].asBool()) << end;
  EXPECT_EQ(0, TANEShareEncShareMount("vault", kPass));
  EXPECT_EQ("keep me", ReadFileBytes(dst_ + "/vault/sub/deeper/note.txt"));
  EXPECT_EQ(0, TANEShareEncShareUnmount("vault"));
}

// An encryption in place while a process appends to a file it had open: every write
// answered OK is in the encrypted folder.
TEST_F(MoveTest, EncryptionKeepsTheWritesOfAnOpenFile) {
  TANE_REQUIRE_FUSE();
  ASSERT_NO_FATAL_FAILURE(CreateWithTree("docs", 20, 64 * 1024));
  { std::ofstream(src_ + "/docs/app.log") << "start\n"; }
  const int file = open((src_ + "/docs/app.log").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(file, 0);
  const char kPassword[] = "pass phrase 9";
  Json::Value info;
  info["encryption"] = true;
  info["enc_passwd"] = kPassword;
  TANETestAnswer("TANEShareMoveDelayMs", 40);
  Json::Value started = Move("docs", src_, info);
  ASSERT_TRUE(started["success"].asBool()) << started;
  // Writes go on until the copy has gone through the whole tree, and a little after.
  std::string appended = "start\n";
  int after = 0;
  for (int i = 0; i < 400 && after < 5; ++i) {
    const std::string line = "line " + std::to_string(i) + "\n";
    if (Append(file, line)) appended += line;
    const Json::Value s = Status(started)["data"];
    if (s["total"].asUInt64() > 0 && s["processed_size"] == s["total"]) ++after;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(5, after);
  EXPECT_FALSE(Status(started)["data"]["finished"].asBool());
  close(file);
  Json::Value end = WaitEnd(started);
  ASSERT_TRUE(end["success"].asBool()) << end;
  EXPECT_TRUE(Record("docs").fStatus & TANE_SHARE_ST_ENCRYPTED);
  EXPECT_EQ(appended, ReadFileBytes(src_ + "/docs/app.log"));
  TANEShareEncShareUnmount("docs");
}
