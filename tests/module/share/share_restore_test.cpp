// restore of "TANE.Core.Share": data and settings back from a snapshot, the refusals of the
// failure table with nothing changed, the events, and a restore killed at random moments.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>

#include <random>

#include "module/share/share_clone_fixture.h"
#include "tane/check/check.h"
#include "tane/crypto/crypto.h"
#include "tane/base/error.h"
#include "tane/share/record.h"
#include "tane/base/root.h"
#include "tane/share/attr.h"
#include "tane/base/testing.h"

namespace tane_test {
namespace {

void Write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
std::string Read(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class RestoreTest : public CloneTestBase {
 protected:
  // The folders of dir whose name starts with prefix, once the old data a restore swapped out
  // is gone (it is removed in the background: waited for up to 20 s).
  static std::vector<std::string> LeftoversOnceRemoved(const std::string& dir,
                                                       const std::string& prefix) {
    std::vector<std::string> left = Leftovers(dir, prefix);
    for (int i = 0; i < 200 && !left.empty(); ++i) {
      usleep(100 * 1000);
      left = Leftovers(dir, prefix);
    }
    return left;
  }

  void SetUp() override {
    vol_ = BtrfsVolume();
    if (vol_.empty()) GTEST_SKIP() << "no btrfs";
    Json::Value info(Json::objectValue);
    info["desc"] = "first";
    ASSERT_TRUE(Create("docs", vol_, info)["success"].asBool());
    Write(vol_ + "/docs/a.txt", "then");
    snap_ = TakeSnapshot("docs");
    Write(vol_ + "/docs/a.txt", "now");
    Write(vol_ + "/docs/later.txt", "later");
    SetDesc("second");
  }
  Json::Value Restore(const std::string& name, const std::string& snapshot,
                      const Json::Value& config = Json::Value()) {
    Json::Value p;
    p["name"] = name;
    p["snapshot"] = snapshot;
    if (!config.isNull()) p["restore_config"] = config;
    return Share("restore", p);
  }
  void SetDesc(const char* desc) {
    tane::ShareOwner s(Record("docs"));
    ASSERT_NE(nullptr, s.get());
    s->szComment = desc;
    EXPECT_EQ(0, TANEShareUpdate(s.get()));
  }
  std::string Desc() {
    tane::ShareOwner s(Record("docs"));
    std::string d = s.get() ? s->szComment : "no record";
    return d;
  }
  // What a refused restore must leave alone: the data, the settings, the snapshots.
  void ExpectUnchanged() {
    EXPECT_EQ("now", Read(vol_ + "/docs/a.txt"));
    EXPECT_EQ("later", Read(vol_ + "/docs/later.txt"));
    EXPECT_EQ("second", Desc());
    EXPECT_TRUE(Exists(vol_ + "/@sharesnap/docs/" + snap_));
    EXPECT_TRUE(LeftoversOnceRemoved(vol_, "@restore").empty());
  }

  std::string vol_, snap_;
};

TEST_F(RestoreTest, DataBackWithOrWithoutTheSavedSettings) {
  tane::ShareOwner s(Record("docs"));
  ASSERT_EQ(0, TANEQuotaShareQuotaSet(s.get(), 100));
  ASSERT_EQ(0, TANEShareSnapBind(s.get()));
  s.reset();
  static const struct {
    const char* what;
    Json::Value config;
    const char* desc;
  } kCases[] = {
      {"restore_config absent", Json::Value(), "second"},
      {"restore_config false", Json::Value(false), "second"},
      {"restore_config true", Json::Value(true), "first"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    Write(vol_ + "/docs/later.txt", "later");
    SetDesc("second");
    Json::Value answer = Restore("docs", snap_, c.config);
    ASSERT_TRUE(answer["success"].asBool()) << answer;
    EXPECT_TRUE(answer["data"].isNull()) << answer;
    EXPECT_EQ("then", Read(vol_ + "/docs/a.txt"));
    EXPECT_FALSE(Exists(vol_ + "/docs/later.txt"));
    EXPECT_EQ(c.desc, Desc());
    EXPECT_EQ("13C00005 docs|" + snap_ + "||", LastEvent());
    tane::ShareOwner r(Record("docs"));
    ASSERT_NE(nullptr, r.get());
    // The new subvolume has the quota, the binding and every snapshot.
    EXPECT_EQ(BTRFS_UTIL_OK, btrfs_util_is_subvolume(r->szPath.c_str()));
    TANESHAREQUOTA q;
    ASSERT_EQ(0, TANEQuotaShareQuotaGet(r.get(), &q));
    EXPECT_FLOAT_EQ(100, q.quota);
    EXPECT_EQ(1, TANEShareSnapIsBound(r.get()));
    int count = 0;
    EXPECT_EQ(0, TANEShareSnapGetSnapCount(r.get(), &count, 0));
    EXPECT_EQ(1, count);
    EXPECT_TRUE(LeftoversOnceRemoved(vol_, "@restore").empty());
    // The snapshot itself stays read-only and as it was.
    bool ro = false;
    EXPECT_EQ(BTRFS_UTIL_OK, btrfs_util_get_subvolume_read_only(
                                 (vol_ + "/@sharesnap/docs/" + snap_).c_str(), &ro));
    EXPECT_TRUE(ro);
  }
  s.reset(Record("docs"));
  TANEShareSnapUnbind(s.get());
}

TEST_F(RestoreTest, KeepsCopyOnWriteAndCompressionOfTheLiveFolder) {
  // Set after the snapshot: the restored folder keeps what the live one has now.
  int fd = open((vol_ + "/docs").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(0, fsetxattr(fd, "btrfs.compression", "zstd", 4, 0));
  close(fd);
  ASSERT_TRUE(Restore("docs", snap_)["success"].asBool());
  EXPECT_EQ(1, KLIBFSGetBTRFSCompression((vol_ + "/docs").c_str()));
  EXPECT_EQ(0, KLIBFSGetBTRFSNodatacow((vol_ + "/docs").c_str()));
}

TEST_F(RestoreTest, RefusalsChangeNothing) {
  // No snapshot: the module does not answer (the host does), nothing changes, no event.
  const size_t events = Events().size();
  Json::Value p;
  p["name"] = "docs";
  EXPECT_EQ(3300, Code(Share("restore", p)));
  EXPECT_EQ(events, Events().size());
  ExpectUnchanged();

  // A read-only registration: 3333 with its reason, also in the failure event.
  ASSERT_EQ(0, TANEShareAttrReadOnlyReg("docs", "backup", "backup is running"));
  Json::Value ro = Restore("docs", snap_);
  EXPECT_EQ(3333, Code(ro));
  EXPECT_EQ("backup is running", ro["error"]["errors"]["errMsg"].asString()) << ro;
  EXPECT_EQ("13C00006 docs|" + snap_ + "|backup is running|", LastEvent());
  ASSERT_EQ(0, TANEShareAttrReadOnlyUnreg("docs", "backup"));
  ExpectUnchanged();

  // Something mounted inside.
  std::string inner = vol_ + "/docs/mnt";
  ASSERT_EQ(0, mkdir(inner.c_str(), 0755));
  ASSERT_EQ(0, mount("tane-test", inner.c_str(), "tmpfs", 0, "size=1m"));
  EXPECT_EQ(3334, Code(Restore("docs", snap_)));
  umount2(inner.c_str(), MNT_DETACH);
  rmdir(inner.c_str());
  ExpectUnchanged();

  // restore_config with a snapshot that has no saved settings (made by another tool).
  const std::string bare = "GMT+0000-2001.01.01-00.00.00";
  ASSERT_EQ(BTRFS_UTIL_OK,
            btrfs_util_create_snapshot((vol_ + "/docs").c_str(),
                                       (vol_ + "/@sharesnap/docs/" + bare).c_str(),
                                       BTRFS_UTIL_CREATE_SNAPSHOT_READ_ONLY, nullptr, nullptr));
  Write(vol_ + "/docs/a.txt", "now");
  EXPECT_EQ(3340, Code(Restore("docs", bare, true)));
  ExpectUnchanged();

  // Busy with another snapshot operation.
  tane::ShareOwner s(Record("docs"));
  int fd = open(tane::RootPath("/var/run/tane/sharesnap/" + s->szUuid + ".lock").c_str(),
                O_RDWR | O_CREAT, 0600);
  ASSERT_EQ(0, flock(fd, LOCK_EX));
  EXPECT_EQ(3330, Code(Restore("docs", snap_)));
  close(fd);
  ExpectUnchanged();

  // A missing snapshot, a path for a name, a missing folder, a folder off btrfs, the record
  // held while it is read.
  std::string dvol = AddVolume();
  ASSERT_TRUE(Create("flat", dvol)["success"].asBool());
  static const struct {
    const char* name;
    const char* snapshot;
    int code;
  } kCases[] = {
      {"docs", "GMT+0000-1999.01.01-00.00.00", 3300},
      {"docs", "../docs/x", 3300},
      {"nosuch", "x", 402},
      {"flat", "x", 3300},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name + std::string(" ") + c.snapshot);
    EXPECT_EQ(c.code, Code(Restore(c.name, c.snapshot)));
    EXPECT_EQ("13C00006 " + std::string(c.name) + "|" + c.snapshot + "||", LastEvent());
  }
  TANETestFailNext("TANEShareGet", TANE_ERR_LOCKED);
  EXPECT_EQ(3328, Code(Restore("docs", snap_)));
  ExpectUnchanged();
}

TEST_F(RestoreTest, AnUnlockedEncryptedFolderIsRefused) {
  TANE_REQUIRE_FUSE();
  Json::Value info(Json::objectValue);
  info["encryption"] = true;
  info["enc_passwd"] = "vault secret";
  ASSERT_TRUE(Create("vault", vol_, info)["success"].asBool());
  Write(vol_ + "/vault/a.txt", "then");
  std::string snap = TakeSnapshot("vault");
  Write(vol_ + "/vault/a.txt", "now");
  EXPECT_EQ(3338, Code(Restore("vault", snap)));
  EXPECT_EQ("13C00006 vault|" + snap + "||", LastEvent());
  EXPECT_EQ("now", Read(vol_ + "/vault/a.txt"));
  // Locked, it can be restored; unlocked again it shows the snapshot's data.
  ASSERT_EQ(0, TANEShareEncShareUnmount("vault"));
  ASSERT_TRUE(Restore("vault", snap)["success"].asBool());
  ASSERT_EQ(0, TANEShareEncShareMount("vault", "vault secret"));
  EXPECT_EQ("then", Read(vol_ + "/vault/a.txt"));
  TANEShareEncShareUnmount("vault");
}

// The restore's temporary cannot be another share's folder (names beside the folder such as
// "<name>.restoring" are valid share names).
TEST_F(RestoreTest, LeavesSharesWithNeighbouringNamesAlone) {
  for (const char* name : {"docs.restoring", "docs.replaced"}) {
    ASSERT_TRUE(Create(name, vol_)["success"].asBool()) << name;
    Write(vol_ + "/" + name + "/keep.txt", name);
  }
  ASSERT_TRUE(Restore("docs", snap_)["success"].asBool());
  EXPECT_EQ("then", Read(vol_ + "/docs/a.txt"));
  for (const char* name : {"docs.restoring", "docs.replaced"})
    EXPECT_EQ(name, Read(vol_ + "/" + name + "/keep.txt"));
}

TEST_F(RestoreTest, AFailedRecordWriteSwapsTheDataBack) {
  TANETestFailNext("TANEShareUpdate", TANE_ERR_DB);
  EXPECT_EQ(3300, Code(Restore("docs", snap_, true)));
  ExpectUnchanged();
  ASSERT_TRUE(Restore("docs", snap_, true)["success"].asBool());
  EXPECT_EQ("first", Desc());
}

// A process restoring in a loop is killed at random moments: the share path always holds a
// whole subvolume (the old data or the new), and the next restore cleans up and succeeds.
TEST_F(RestoreTest, KilledRestoresLeaveAWholeSubvolume) {
  Write(vol_ + "/docs/a.txt", "other");
  std::string other = TakeSnapshot("docs");
  std::mt19937 random(12345);
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      PTANESHARE s = Record("docs");
      for (int i = 0;; ++i) TANEShareSnapRestore(s, (i % 2 ? other : snap_).c_str(), 0);
    }
    usleep(2000 + random() % 40000);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    const std::string path = vol_ + "/docs";
    ASSERT_EQ(BTRFS_UTIL_OK, btrfs_util_is_subvolume(path.c_str()));
    const std::string a = Read(path + "/a.txt");
    EXPECT_TRUE(a == "then" || a == "other" || a == "now") << a;
    Json::Value answer = Restore("docs", snap_);
    ASSERT_TRUE(answer["success"].asBool()) << answer;
    EXPECT_EQ("then", Read(path + "/a.txt"));
    EXPECT_TRUE(LeftoversOnceRemoved(vol_, "@restore").empty());
    int count = 0;
    tane::ShareOwner s(Record("docs"));
    EXPECT_EQ(0, TANEShareSnapGetSnapCount(s.get(), &count, 0));
    EXPECT_EQ(2, count);
  }
}

// A restore killed after its swap and before its last steps: the check of the start-up
// finishes it (the quota on the new subvolume, the settings, the snapshot folder bound again,
// the old data gone), and a second check finds nothing. Killed before the swap, it is undone.
TEST_F(RestoreTest, AKilledRestoreIsFinishedOrUndoneByTheCheck) {
  for (const bool afterSwap : {true, false}) {
    SCOPED_TRACE(afterSwap ? "killed after the swap" : "killed before the swap");
    tane::ShareOwner s(Record("docs"));
    ASSERT_EQ(0, TANEQuotaShareQuotaSet(s.get(), 100));
    if (TANEShareSnapIsBound(s.get()) != 1) {
      ASSERT_EQ(0, TANEShareSnapBind(s.get()));
    }
    Write(vol_ + "/docs/a.txt", "now");
    SetDesc("second");
    TANETestReset();
    if (afterSwap) TANETestAnswer("TANEShareSnapRestoreCrashAfterSwap", 1);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (!afterSwap) raise(SIGKILL);
      TANEShareSnapRestore(s.get(), snap_.c_str(), 1);
      _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    TANETestReset();
    std::vector<TANECHECKFINDING> findings;
    EXPECT_EQ(0, TANESystemCheck(TANE_CHECK_REPAIR_CRASH, &findings));
    for (const TANECHECKFINDING& f : findings) EXPECT_TRUE(f.repaired) << f.path << " " << f.kind;
    EXPECT_EQ(afterSwap ? "then" : "now", Read(vol_ + "/docs/a.txt"));
    EXPECT_EQ(afterSwap ? "first" : "second", Desc());
    tane::ShareOwner r(Record("docs"));
    TANESHAREQUOTA q;
    ASSERT_EQ(0, TANEQuotaShareQuotaGet(r.get(), &q));
    EXPECT_FLOAT_EQ(100, q.quota);
    EXPECT_EQ(1, TANEShareSnapIsBound(r.get()));
    EXPECT_TRUE(Leftovers(vol_, "@restore").empty());
    findings.clear();
    EXPECT_EQ(0, TANESystemCheck(TANE_CHECK_REPORT, &findings));
    EXPECT_TRUE(findings.empty());
    // The retry works.
    ASSERT_TRUE(Restore("docs", snap_, true)["success"].asBool());
  }
  tane::ShareOwner s(Record("docs"));
  TANEShareSnapUnbind(s.get());
}

}  // namespace
}  // namespace tane_test
