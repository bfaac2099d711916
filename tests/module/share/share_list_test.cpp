// Share list and get: paging, name and type filters, the mount filter, and the errors.
#include <sys/file.h>
#include <sys/mount.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "share_read_fixture.h"
#include "tane/base/error.h"
#include "tane/share/record.h"
#include "tane/base/root.h"
#include "tane/system/sched.h"
#include "tane/snapshot/snapshot.h"
#include "tane/share/attr.h"
#include "tane/base/testing.h"

namespace {

using tane_test::ShareReadTest;

std::vector<std::string> Names(const Json::Value& answer) {
  std::vector<std::string> names;
  for (const auto& s : answer["data"]["shares"]) names.push_back(s["name"].asString());
  return names;
}

class ShareListTest : public ShareReadTest {};

TEST_F(ShareListTest, PagingOverTenShares) {
  std::string vol = AddVolume(TANE_VOL_INTERNAL);
  for (int i = 1; i <= 10; ++i)
    AddShare(vol, "s" + std::string(i < 10 ? "0" : "") + std::to_string(i));
  const struct {
    Json::Value offset, limit;
    std::vector<std::string> names;
  } kCases[] = {
      {2, 3, {"s03", "s04", "s05"}},
      {Json::Value(),
       Json::Value(),
       {"s01", "s02", "s03", "s04", "s05", "s06", "s07", "s08", "s09", "s10"}},
      {-3, -5, {"s01", "s02", "s03", "s04", "s05", "s06", "s07", "s08", "s09", "s10"}},
      {8, -1, {"s09", "s10"}},
      {8, 5, {"s09", "s10"}},
      {12, 2, {}},
      {0, 0, {}},
      // Beyond 32 bits: clamped to the int range, not read as the default.
      {Json::Int64(1) << 40, 3, {}},
      {8, Json::Int64(1) << 40, {"s09", "s10"}},
      {-(Json::Int64(1) << 40), 2, {"s01", "s02"}},
      {Json::UInt64(1) << 63, -1, {}},
      // Not integers (text, real, boolean): the defaults.
      {"2", 3, {"s01", "s02", "s03"}},
      {2, "3", {"s03", "s04", "s05", "s06", "s07", "s08", "s09", "s10"}},
      {1.5, 2.0, {"s01", "s02", "s03", "s04", "s05", "s06", "s07", "s08", "s09", "s10"}},
      {true, 2, {"s01", "s02"}},
      {3, false, {"s04", "s05", "s06", "s07", "s08", "s09", "s10"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.offset.toStyledString() + c.limit.toStyledString());
    Json::Value params(Json::objectValue);
    if (!c.offset.isNull()) params["offset"] = c.offset;
    if (!c.limit.isNull()) params["limit"] = c.limit;
    Json::Value answer = List(params);
    ASSERT_TRUE(answer["success"].asBool());
    EXPECT_EQ(c.names, Names(answer));
    EXPECT_EQ(10, answer["data"]["total"].asInt());
  }
}

TEST_F(ShareListTest, SubstringIgnoresCase) {
  std::string vol = AddVolume(TANE_VOL_INTERNAL);
  for (const char* name : {"Photo", "photos-old", "Ärger", "music"}) AddShare(vol, name);
  const struct {
    const char* substr;
    std::vector<std::string> names;
  } kCases[] = {
      {"PHOTO", {"Photo", "photos-old"}},
      {"photo", {"Photo", "photos-old"}},
      {"är", {"Ärger"}},
      {"ÄRG", {"Ärger"}},
      {"", {"music", "Photo", "photos-old", "Ärger"}},
      {"none", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.substr);
    Json::Value params(Json::objectValue);
    params["substr"] = c.substr;
    Json::Value answer = List(params);
    std::vector<std::string> names = Names(answer);
    std::vector<std::string> want = c.names;
    std::sort(names.begin(), names.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(want, names);
    EXPECT_EQ(static_cast<int>(c.names.size()), answer["data"]["total"].asInt());
  }
}

TEST_F(ShareListTest, ShareTypeMask) {
  AddShare(AddVolume(TANE_VOL_INTERNAL), "local");
  AddShare(AddVolume(TANE_VOL_USB, "Stick"), "stick");
  AddShare(AddVolume(TANE_VOL_COLD), "archive");
  AddShare(AddVolume(TANE_VOL_INTERNAL), "secret", TANE_SHARE_ST_ENCRYPTED);
  const struct {
    Json::Value shareType;
    Json::Value additional;
    std::vector<std::string> names;
  } kCases[] = {
      {Json::Value(), Json::Value(), {"local", "secret", "stick"}},
      // A mask that names no encryption state does not filter by it.
      {"usb", Json::Value(), {"stick"}},
      {ShareReadTest::Array({"usb"}), Json::Value(), {"stick"}},
      {"enc", Json::Value(), {"secret"}},
      {ShareReadTest::Array({"usb", "dec"}), Json::Value(), {"stick"}},
      {ShareReadTest::Array({"usb", "all"}), Json::Value(), {"local", "secret", "stick"}},
      {ShareReadTest::Array({"cold_storage", "dec"}), Json::Value(), {"archive"}},
      {ShareReadTest::Array({"local", "enc"}), Json::Value(), {"secret"}},
      {Json::Value(),
       ShareReadTest::Array({"include_cold_storage_share"}),
       {"archive", "local", "secret", "stick"}},
      {"anything", Json::Value(), {"local", "secret", "stick"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.shareType.toStyledString() + c.additional.toStyledString());
    Json::Value params(Json::objectValue);
    if (!c.shareType.isNull()) params["shareType"] = c.shareType;
    if (!c.additional.isNull()) params["additional"] = c.additional;
    std::vector<std::string> names = Names(List(params));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(c.names, names);
  }
}

TEST_F(ShareListTest, CheckMountedLeavesOutInternalSharesWithAMount) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  std::string inner = AddShare(AddVolume(TANE_VOL_INTERNAL), "inner") + "/mnt";
  std::string usb = AddShare(AddVolume(TANE_VOL_USB), "stick") + "/mnt";
  std::string enc =
      AddShare(AddVolume(TANE_VOL_INTERNAL), "secret", TANE_SHARE_ST_ENCRYPTED) + "/mnt";
  AddShare(AddVolume(TANE_VOL_INTERNAL), "plain");
  std::vector<std::string> mounted;
  for (const std::string& dir : {inner, usb, enc}) {
    ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
    ASSERT_EQ(0, mount("tane-test", dir.c_str(), "tmpfs", 0, "size=1m")) << dir;
    mounted.push_back(dir);
  }
  const struct {
    Json::Value exceptions;
    std::vector<std::string> names;
  } kCases[] = {
      {Json::Value(), {"plain", "secret", "stick"}},
      {ShareReadTest::Array({"/elsewhere"}), {"plain", "secret", "stick"}},
      {ShareReadTest::Array({inner.c_str()}), {"inner", "plain", "secret", "stick"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.exceptions.toStyledString());
    Json::Value params(Json::objectValue);
    params["check_mounted"] = true;
    if (!c.exceptions.isNull()) params["check_mounted_exceptions"] = c.exceptions;
    Json::Value answer = List(params);
    std::vector<std::string> names = Names(answer);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(c.names, names);
    EXPECT_EQ(static_cast<int>(c.names.size()), answer["data"]["total"].asInt());
  }
  EXPECT_EQ(4u, Names(List()).size());  // without check_mounted every share is listed

  for (const auto& dir : mounted) umount2(dir.c_str(), MNT_DETACH);
  // Unmounted now, "inner" would be listed; a failing mount enumeration leaves it out.
  Json::Value params(Json::objectValue);
  params["check_mounted"] = true;
  TANETestFailNext("FSPathEnum", TANE_ERR_IO);
  std::vector<std::string> names = Names(List(params));
  EXPECT_EQ((std::vector<std::string>{"plain", "secret", "stick"}), names);
  EXPECT_TRUE(env_.HasLog("Fail to check ShareHasMountPoint("));
}

TEST_F(ShareListTest, WrongKindOfAdditionalGivesAnEmptyList) {
  AddShare(AddVolume(TANE_VOL_INTERNAL), "docs");
  Json::Value params(Json::objectValue);
  params["additional"] = "hidden";
  Json::Value answer = List(params);
  ASSERT_TRUE(answer["success"].asBool());
  EXPECT_EQ(0u, answer["data"]["shares"].size());
  EXPECT_EQ(0, answer["data"]["total"].asInt());
}

TEST_F(ShareListTest, PlatformFailuresFailTheList) {
  AddShare(AddVolume(TANE_VOL_INTERNAL), "docs");
  const struct {
    const char* function;
    const char* log;
  } kCases[] = {
      {"KLIBShareEnum", "failed to enum share[0x0E00"},
      {"TANEShareGet", "Error: share[docs] get failed.[0x0E00"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.function);
    env_.ClearLogs();
    TANETestFailNext(c.function, TANE_ERR_IO);
    Json::Value answer = List();
    EXPECT_FALSE(answer["success"].asBool());
    EXPECT_EQ(3300, answer["error"]["code"].asInt());
    EXPECT_TRUE(env_.HasLog(c.log));
    TANETestReset();
  }
}

TEST_F(ShareListTest, GetErrors) {
  AddShare(AddVolume(TANE_VOL_INTERNAL), "docs");
  Json::Value wrongKind(Json::objectValue);
  wrongKind["name"] = 5;
  Json::Value missing(Json::objectValue);
  missing["name"] = "nothere";
  const struct {
    const char* what;
    Json::Value params;
    int code;
    const char* log;
  } kCases[] = {
      {"no name", Json::Value(Json::objectValue), 403, nullptr},
      {"name of the wrong kind", wrongKind, 403, nullptr},
      {"missing share", missing, 402, "Error: Share[nothere] is not exists."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    Json::Value answer = env_.Call("TANE.Core.Share", 1, "get", c.params);
    EXPECT_FALSE(answer["success"].asBool());
    EXPECT_EQ(c.code, answer["error"]["code"].asInt());
    if (c.log) {
      EXPECT_TRUE(env_.HasLog(c.log));
    }
  }
  TANETestFailNext("TANEShareGet", TANE_ERR_IO);
  Json::Value params(Json::objectValue);
  params["name"] = "docs";
  Json::Value answer = env_.Call("TANE.Core.Share", 1, "get", params);
  EXPECT_EQ(3300, answer["error"]["code"].asInt());
  EXPECT_TRUE(env_.HasLog("Error: share[docs] get failed.[0x0E00"));
}

TEST_F(ShareListTest, GetWithoutTheSharedLock) {
  AddShare(AddVolume(TANE_VOL_INTERNAL), "docs");
  SetConf("webapi_lock_timeout_ms", "100");
  int fd = open(tane::RootPath("/tmp/sharelock").c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(0, flock(fd, LOCK_EX));
  Json::Value params(Json::objectValue);
  params["name"] = "docs";
  Json::Value answer = env_.Call("TANE.Core.Share", 1, "get", params);
  EXPECT_EQ(3328, answer["error"]["code"].asInt());
  EXPECT_TRUE(env_.HasLog("ShLock failed."));
  close(fd);
  EXPECT_TRUE(env_.Call("TANE.Core.Share", 1, "get", params)["success"].asBool());
}

// Every fallible platform call of a list with every extra, failed in turn: each answer is
// a clean success or a clean error (the sanitizer build checks that nothing leaks).
TEST_F(ShareListTest, EveryFaultGivesACleanAnswer) {
  // On btrfs (when there is one) the snapshot, schedule and quota paths run too.
  const std::string btrfs = tane_test::BtrfsDir("faults");
  std::string vol = AddVolume(TANE_VOL_USB, "Stick", btrfs);
  AddShare(vol, "docs", TANE_SHARE_ST_ENCRYPTED);
  AddShare(vol, "music", 0, {}, !btrfs.empty());
  if (!btrfs.empty()) {
    tane::ShareOwner share;
    ASSERT_EQ(0, TANEShareGet("music", share.addr()));
    char time[256];
    ASSERT_EQ(0, TANEShareSnapCreate(share.get(), time, sizeof(time), nullptr));
    tane::SchedTaskOwner task(TANESchedTaskAllocFast());
    task->command = "/bin/true";
    task->enabled = 1;
    ASSERT_EQ(0, TANESchedTaskSave(task.get()));
    ASSERT_EQ(0,
              TANEShareSnapConfSet("music", "schedule_task_id", std::to_string(task->id).c_str()));
    ASSERT_EQ(0, TANERETENTIONSetShare("music", 3, 0));
  }
  Json::Value additional = ShareReadTest::Array(
      {"hidden", "encryption", "is_aclmode", "migrate", "is_support_acl", "is_force_readonly",
       "force_readonly_reason", "force_readonly_subscriber", "is_share_moving", "support_snapshot",
       "is_exfat_share", "share_quota", "snapshot_info", "last_snapshot", "snapshot_count",
       "enable_share_cow", "enable_share_compress", "is_cold_storage_share"});
  Json::Value listParams(Json::objectValue);
  listParams["additional"] = additional;
  Json::Value getParams = listParams;
  getParams["name"] = "music";
  const struct {
    const char* method;
    const Json::Value& params;
  } kCases[] = {{"list", listParams}, {"get", getParams}};
  for (const auto& c : kCases) {
    for (int n = 1; n < 400; ++n) {
      SCOPED_TRACE(std::string(c.method) + " " + std::to_string(n));
      TANETestReset();
      TANETestFailNth(n, TANE_ERR_IO);
      Json::Value answer = env_.Call("TANE.Core.Share", 1, c.method, c.params);
      bool fired = TANETestFaultFired();
      TANETestReset();
      ASSERT_TRUE(answer.isMember("success"));
      if (!answer["success"].asBool()) {
        EXPECT_EQ(3300, answer["error"]["code"].asInt());
      }
      if (!fired) {
        EXPECT_TRUE(answer["success"].asBool());
        break;
      }
    }
  }
  if (!btrfs.empty()) {
    tane::ShareOwner share;
    ASSERT_EQ(0, TANEShareGet("music", share.addr()));
    TANEShareSnapPurge(share.get(), TANE_SNAP_PURGE_CONF);
    tane_test::RemoveTree(btrfs);
  }
}

// What another process changes between two listings is in the second one: a description,
// a new share and a removed one.
TEST_F(ShareListTest, SecondListingSeesAnotherProcessesChanges) {
  const std::string vol = AddVolume(TANE_VOL_INTERNAL);
  AddShare(vol, "alpha");
  AddShare(vol, "beta");
  Json::Value params(Json::objectValue);
  params["additional"].append("hidden");
  Json::Value first = List(params);
  ASSERT_TRUE(first["success"].asBool());
  EXPECT_EQ((std::vector<std::string>{"alpha", "beta"}), Names(first));
  EXPECT_EQ("about alpha", first["data"]["shares"][0]["desc"].asString());

  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    PTANESHARE share = nullptr;
    bool ok = TANEShareGet("alpha", &share) == 0;
    if (ok) {
      share->szComment = "changed elsewhere";
      ok = TANEShareUpdate(share) == 0;
    }
    TANEShareFree(share);
    TANESHARE added;
    added.szName = "gamma";
    added.szPath = vol + "/gamma";
    added.szVolPath = vol;
    ok = ok && mkdir(added.szPath.c_str(), 0755) == 0 && TANEShareInsert(&added) == 0;
    ok = ok && TANEShareRecordRemove("beta") == 0;
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  Json::Value second = List(params);
  ASSERT_TRUE(second["success"].asBool());
  EXPECT_EQ((std::vector<std::string>{"alpha", "gamma"}), Names(second));
  EXPECT_EQ("changed elsewhere", second["data"]["shares"][0]["desc"].asString());
  EXPECT_EQ("changed elsewhere", Get("alpha")["desc"].asString());
}

}  // namespace
