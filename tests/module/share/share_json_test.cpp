// The share JSON object of get and list: the fixed keys, each extra with its value rules,
// the snapshot-only keys from real btrfs subvolumes, snapshots, qgroups and tasks.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <set>
#include <string>

#include "share_read_fixture.h"
#include "tane/share/acl.h"
#include "tane/base/error.h"
#include "tane/base/list.h"
#include "tane/system/sched.h"
#include "tane/share/attr.h"
#include "tane/snapshot/snapshot.h"
#include "tane/system/task.h"
#include "tane/base/testing.h"

namespace {

using tane_test::ShareReadTest;

std::set<std::string> Keys(const Json::Value& object) {
  std::set<std::string> keys;
  for (const auto& k : object.getMemberNames()) keys.insert(k);
  return keys;
}

class ShareJsonTest : public ShareReadTest {};

TEST_F(ShareJsonTest, KeysWithoutAdditional) {
  const struct {
    int kind;
    const char* display;
    const char* devType;  // null: internal
    const char* shownName;
  } kCases[] = {
      {TANE_VOL_INTERNAL, "", nullptr, nullptr},
      {TANE_VOL_COLD, "", nullptr, nullptr},
      {TANE_VOL_USB, "My Stick", "USB", "My Stick"},
      {TANE_VOL_SATA, "Big Disk", "ESATA", "Big Disk"},
      {TANE_VOL_SD, "Card", "SDCARD", "Card"},
  };
  int i = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.kind);
    std::string vol = AddVolume(c.kind, c.display);
    std::string name = "share" + std::to_string(i++);
    AddShare(vol, name);
    Json::Value share = Get(name);
    std::set<std::string> want = {"name", "desc", "is_usb_share", "uuid", "vol_path"};
    if (c.devType) want.insert({"external_dev_type", "display_vol_name"});
    EXPECT_EQ(want, Keys(share));
    EXPECT_EQ(name, share["name"].asString());
    EXPECT_EQ("about " + name, share["desc"].asString());
    EXPECT_EQ(36u, share["uuid"].asString().size());
    EXPECT_EQ(vol, share["vol_path"].asString());
    EXPECT_EQ(c.devType != nullptr, share["is_usb_share"].asBool());
    if (c.devType) {
      EXPECT_EQ(c.devType, share["external_dev_type"].asString());
      EXPECT_EQ(c.shownName, share["display_vol_name"].asString());
    }
  }
}

TEST_F(ShareJsonTest, ExtrasOfARecord) {
  std::string vol = AddVolume(TANE_VOL_INTERNAL);
  AddShare(vol, "plain");
  AddShare(vol, "tuned", TANE_SHARE_ST_RECYCLE | TANE_SHARE_ST_HIDE_UNREADABLE,
           {{TANE_SHARE_ATTR_BROWSEABLE, "0"},
            {TANE_SHARE_ATTR_ADV_PRIV, "5"},
            {TANE_SHARE_ATTR_WIN_SHARE, "1"}});
  AddShare(vol, "aclskip", 0,
           {{TANE_SHARE_ATTR_WIN_SHARE, "1"}, {TANE_SHARE_ATTR_SKIP_SMB_PERM, "1"}});
  AddShare(vol, "cluster", TANE_SHARE_ST_CLUSTER | TANE_SHARE_ST_UNMOUNTED);
  AddShare(AddVolume(TANE_VOL_COLD), "archive");
  ASSERT_EQ(0, TANEShareServiceNameSet("tuned", 1));
  ASSERT_EQ(0, TANEShareAttrReadOnlyReg("tuned", "replication", "replica"));
  const struct {
    const char* share;
    const char* extra;
    const char* want;  // the keys written, as compact JSON
  } kCases[] = {
      {"plain", "hidden", R"({"hidden":false})"},
      {"tuned", "hidden", R"({"hidden":true})"},
      {"tuned", "advance_privilege",
       R"({"disable_download":true,"disable_list":true,"disable_modify":false})"},
      {"tuned", "disable_modify", R"({"disable_modify":false})"},
      {"tuned", "disable_download", R"({"disable_download":true})"},
      {"tuned", "recyclebin", R"({"enable_recycle_bin":true,"recycle_bin_admin_only":false})"},
      {"tuned", "advance_setting", R"({"hide_unreadable":true})"},
      {"tuned", "is_aclmode", R"({"is_aclmode":true})"},
      {"plain", "is_aclmode", R"({"is_aclmode":false})"},
      {"tuned", "unite_permission", R"({"unite_permission":true})"},
      {"aclskip", "unite_permission", R"({"unite_permission":false})"},
      {"plain", "migrate", R"({"migrate":true})"},
      {"tuned", "migrate", R"({"migrate":false})"},
      {"tuned", "is_service_share", R"({"is_service_share":true})"},
      {"tuned", "is_support_acl", R"({"is_support_acl":false})"},
      {"plain", "is_support_acl", R"({"is_support_acl":true})"},
      {"tuned", "is_force_readonly", R"({"is_force_readonly":true})"},
      {"tuned", "force_readonly_reason", R"({"force_readonly_reason":"replica"})"},
      {"tuned", "force_readonly_subscriber", R"({"force_readonly_subscriber":"replication"})"},
      {"plain", "force_readonly_reason", R"({"force_readonly_reason":""})"},
      {"plain", "force_readonly_subscriber", R"({"force_readonly_subscriber":""})"},
      {"plain", "is_share_moving", R"({"is_share_moving":false,"task_id":""})"},
      {"plain", "is_cluster_share", R"({"is_cluster_share":false})"},
      {"cluster", "is_cluster_share", R"({"cluster_share_mount":false,"is_cluster_share":true})"},
      {"plain", "is_exfat_share", R"({"is_exfat_share":false})"},
      {"archive", "is_cold_storage_share", R"({"is_cold_storage_share":true})"},
      {"plain", "is_cold_storage_share", R"({"is_cold_storage_share":false})"},
      {"plain", "support_snapshot", R"({"support_snapshot":false})"},
      {"plain", "unknown_extra", R"({})"},
  };
  const std::set<std::string> fixed = {"name", "desc", "is_usb_share", "uuid", "vol_path"};
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.share) + " " + c.extra);
    Json::Value share = Get(c.share, ShareReadTest::Array({c.extra}));
    for (const auto& key : fixed) share.removeMember(key);
    Json::Value want;
    ASSERT_TRUE(Json::Reader().parse(c.want, want));
    EXPECT_EQ(want, share) << share.toStyledString();
  }
}

// The exFAT key follows the file-system type of the entity path (this system has no exFAT
// driver, so the type is the platform's test answer).
TEST_F(ShareJsonTest, ExfatShare) {
  AddShare(AddVolume(TANE_VOL_USB, "Card"), "card");
  for (long type : {18L, 3L}) {
    SCOPED_TRACE(type);
    TANETestAnswer("TANEGetFSType", type);
    EXPECT_EQ(type == 18,
              Get("card", ShareReadTest::Array({"is_exfat_share"}))["is_exfat_share"].asBool());
    TANETestReset();
  }
}

TEST_F(ShareJsonTest, EncryptionValues) {
  std::string vol = AddVolume(TANE_VOL_INTERNAL);
  AddShare(vol, "plain");
  AddShare(vol, "locked", TANE_SHARE_ST_ENCRYPTED | TANE_SHARE_ST_UNMOUNTED);
  AddShare(vol, "open", TANE_SHARE_ST_ENCRYPTED | TANE_SHARE_ST_AUTO_DECRYPT,
           {{TANE_SHARE_ATTR_KEY_LENGTH, "16"}});
  const struct {
    const char* share;
    const char* support;  // support_share_encryption
    const char* want;
  } kCases[] = {
      {"plain", "yes", R"({"enc_auto_mount":false,"encryption":0})"},
      {"locked", "YES", R"({"enc_aes_length":"AES256","enc_auto_mount":false,"encryption":1})"},
      {"open", "yes", R"({"enc_aes_length":"AES128","enc_auto_mount":true,"encryption":2})"},
      {"locked", "no", R"({"enc_auto_mount":false,"encryption":0})"},
      {"open", "", R"({"enc_auto_mount":false,"encryption":0})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.share) + " " + c.support);
    SetConf("support_share_encryption", c.support);
    Json::Value share = Get(c.share, ShareReadTest::Array({"encryption"}));
    Json::Value got(Json::objectValue);
    for (const char* key : {"enc_auto_mount", "encryption", "enc_aes_length"}) {
      if (share.isMember(key)) got[key] = share[key];
    }
    Json::Value want;
    ASSERT_TRUE(Json::Reader().parse(c.want, want));
    EXPECT_EQ(want, got);
  }
}

TEST_F(ShareJsonTest, NonBtrfsShareHasNoSnapshotKeys) {
  AddShare(AddVolume(TANE_VOL_INTERNAL), "plain");
  Json::Value share =
      Get("plain",
          ShareReadTest::Array({"enable_snapshot_browsing", "share_quota", "snapshot_info",
                                "snapshot_list", "last_snapshot", "snapshot_count",
                                "enable_share_cow", "enable_share_compress", "support_snapshot"}));
  for (const char* key :
       {"enable_snapshot_browsing", "quota_value", "share_quota_used", "snapshot_info",
        "enable_share_cow", "enable_share_compress", "support_action", "is_block_snap_action"}) {
    EXPECT_FALSE(share.isMember(key)) << key;
  }
  EXPECT_FALSE(share["support_snapshot"].asBool());
}

// A move task of a live process is reported; one of a dead process is removed.
TEST_F(ShareJsonTest, ShareMovingTasks) {
  std::string vol = AddVolume(TANE_VOL_INTERNAL);
  AddShare(vol, "live");
  AddShare(vol, "dead");
  auto makeTask = [](const char* share) {
    VUK::TaskMgr mgr("@administrators");
    std::string id = mgr.getUniqueTaskId("sharemove");
    std::shared_ptr<VUK::Task> task = mgr.getTask(id);
    if (!task || !task->beginUpdate()) return std::string();
    Json::Value info(Json::objectValue);
    info["param"]["name"] = share;
    task->setProperty("info", info);
    return task->endUpdate() ? id : std::string();
  };
  std::string liveId = makeTask("live");
  ASSERT_FALSE(liveId.empty());
  pid_t child = fork();
  if (child == 0) _exit(makeTask("dead").empty() ? 1 : 0);  // the creator dies at once
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_EQ(0, WEXITSTATUS(status));
  VUK::TaskMgr mgr("@administrators");
  ASSERT_EQ(2u, mgr.getAllTaskId("sharemove").size());

  Json::Value live = Get("live", ShareReadTest::Array({"is_share_moving"}));
  EXPECT_TRUE(live["is_share_moving"].asBool());
  EXPECT_EQ("@administrators/" + liveId, live["task_id"].asString());
  Json::Value dead = Get("dead", ShareReadTest::Array({"is_share_moving"}));
  EXPECT_FALSE(dead["is_share_moving"].asBool());
  EXPECT_EQ("", dead["task_id"].asString());
  std::vector<std::string> left = mgr.getAllTaskId("sharemove");
  EXPECT_EQ(std::vector<std::string>{liveId}, left);
}

// Real btrfs: a share that is a subvolume, with snapshots, a quota and a scheduled task.
class ShareJsonBtrfsTest : public ShareJsonTest {
 protected:
  void SetUp() override {
    TANE_REQUIRE_BTRFS(dir_);
    vol_ = AddVolume(TANE_VOL_INTERNAL, "", dir_);
    AddShare(vol_, "data", 0, {}, true);
    ASSERT_EQ(0, TANEShareGet("data", &share_));
  }
  void TearDown() override {
    if (share_) TANEShareSnapPurge(share_, TANE_SNAP_PURGE_CONF);
    TANEShareFree(share_);
    if (!dir_.empty()) tane_test::RemoveTree(dir_);
  }
  // Takes a snapshot with the given attributes; returns its time name.
  std::string Snap(bool hide, bool scheduled) {
    tane::HashOwner attrs(KLIBCSzHashAlloc(4));
    KLIBCSzHashSetValue(attrs.addr(), TANE_SNAP_ATTR_HIDE, hide ? "true" : "false");
    KLIBCSzHashSetValue(attrs.addr(), TANE_SNAP_ATTR_SCHEDULE, scheduled ? "true" : "false");
    char time[256] = {0};
    EXPECT_EQ(0, TANEShareSnapCreate(share_, time, sizeof(time), attrs.addr()));
    return time;
  }

  std::string dir_, vol_;
  PTANESHARE share_ = nullptr;
};

TEST_F(ShareJsonBtrfsTest, SnapshotInformation) {
  std::string visible = Snap(false, true);
  Snap(true, false);  // hidden: never listed
  Json::Value share = Get("data", ShareReadTest::Array({"snapshot_info", "snapshot_list"}));
  const Json::Value& info = share["snapshot_info"];
  ASSERT_EQ(1u, info["snapshots"].size()) << info.toStyledString();
  EXPECT_EQ(visible, info["snapshots"][0]["time"].asString());
  EXPECT_EQ("true", info["snapshots"][0]["schedule_snapshot"].asString());
  EXPECT_TRUE(info["snapshots"][0].isMember("snap_size"));
  EXPECT_EQ("-1", info["last_restore"].asString());
  EXPECT_FALSE(info.isMember("schedule"));  // no task

  Json::Value counted = Get("data", ShareReadTest::Array({"last_snapshot", "snapshot_count"}));
  EXPECT_EQ(2, counted["snapshot_info"]["snapshot_count"].asInt());
  EXPECT_FALSE(counted["snapshot_info"].isMember("snapshots"));
  EXPECT_FALSE(counted["snapshot_info"]["last_snapshot"]["time"].asString().empty());
}

// "snapshot_info" is written only when something was found for it: never as {}.
TEST_F(ShareJsonBtrfsTest, NothingFoundLeavesSnapshotInfoOut) {
  for (const char* additional : {"last_snapshot", "snapshot_schedule"}) {
    SCOPED_TRACE(additional);
    Json::Value share = Get("data", ShareReadTest::Array({additional}));
    EXPECT_FALSE(share.isMember("snapshot_info")) << share["snapshot_info"].toStyledString();
  }
  Json::Value counted = Get("data", ShareReadTest::Array({"snapshot_count"}));
  EXPECT_EQ(0, counted["snapshot_info"]["snapshot_count"].asInt());  // a count of 0 is found
}

// With "snapshot_info" the listing runs once, also when "snapshot_list" is named: a
// second listing would put back the snapshots that the failed first one left out.
TEST_F(ShareJsonBtrfsTest, SnapshotListFilledOnce) {
  Snap(false, false);
  TANETestFailNext("TANEShareSnapList", TANE_ERR_IO);
  Json::Value info =
      Get("data", ShareReadTest::Array({"snapshot_info", "snapshot_list"}))["snapshot_info"];
  EXPECT_FALSE(info.isMember("snapshots")) << info.toStyledString();
  EXPECT_FALSE(info.isMember("last_restore"));
  EXPECT_TRUE(env_.HasLog("Failed to list share snapshot"));
  TANETestReset();
  info = Get("data", ShareReadTest::Array({"snapshot_list"}))["snapshot_info"];
  EXPECT_EQ(1u, info["snapshots"].size());
}

TEST_F(ShareJsonBtrfsTest, ScheduleOnlyForAnEnabledTask) {
  ASSERT_EQ(0, TANERETENTIONSetShare("data", 5, 0));
  tane::SchedTaskOwner task(TANESchedTaskAllocFast());
  ASSERT_NE(nullptr, task.get());
  task->command = "/bin/true";
  task->hour = 3;
  ASSERT_EQ(0, TANESchedTaskSave(task.get()));
  ASSERT_EQ(0, TANEShareSnapConfSet("data", "schedule_task_id", std::to_string(task->id).c_str()));
  for (int enabled : {0, 1}) {
    SCOPED_TRACE(enabled);
    task->enabled = enabled;
    ASSERT_EQ(0, TANESchedTaskSave(task.get()));
    Json::Value info = Get("data", ShareReadTest::Array({"snapshot_schedule"}))["snapshot_info"];
    EXPECT_EQ(enabled == 1, info.isMember("schedule"));
    if (enabled) {
      Json::Value converted;
      ASSERT_EQ(1, TANESchedTaskConvertToJson_Schedule(task.get(), converted));
      EXPECT_EQ(converted["schedule"], info["schedule"]);
    }
    EXPECT_EQ(5, info["retention"]["keep_count"].asInt());
    EXPECT_FALSE(info.isMember("snapshots"));
  }
  ASSERT_EQ(0, TANESchedTaskRemove(task->id));
  Json::Value info = Get("data", ShareReadTest::Array({"snapshot_schedule"}))["snapshot_info"];
  EXPECT_FALSE(info.isMember("schedule"));   // the task is gone
  EXPECT_FALSE(info.isMember("retention"));  // loading failed: nothing further
  EXPECT_TRUE(env_.HasLog("Failed to load task id("));
}

// Copy-on-write and compression read from the subvolume's inode flags.
TEST_F(ShareJsonBtrfsTest, CowAndCompressionFollowTheSubvolume) {
  const struct {
    unsigned int flag;
    bool cow, compress;
  } kCases[] = {{FS_COMPR_FL, true, true}, {0, true, false}, {FS_NOCOW_FL, false, false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.flag);
    int fd = open(share_->szPath.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    unsigned int flags = 0;
    ASSERT_EQ(0, ioctl(fd, FS_IOC_GETFLAGS, &flags));
    flags = (flags & ~(FS_NOCOW_FL | FS_COMPR_FL)) | c.flag;
    ASSERT_EQ(0, ioctl(fd, FS_IOC_SETFLAGS, &flags)) << strerror(errno);
    close(fd);
    Json::Value share =
        Get("data", ShareReadTest::Array({"enable_share_cow", "enable_share_compress"}));
    EXPECT_EQ(c.cow, share["enable_share_cow"].asBool());
    EXPECT_EQ(c.compress, share["enable_share_compress"].asBool());
  }
}

TEST_F(ShareJsonBtrfsTest, QuotaCowCompressionAndSupport) {
  ASSERT_EQ(0, TANEQuotaShareQuotaSet(share_, 250));
  Json::Value share =
      Get("data", ShareReadTest::Array({"share_quota", "enable_share_cow", "enable_share_compress",
                                        "support_snapshot", "enable_snapshot_browsing"}));
  EXPECT_DOUBLE_EQ(250.0, share["quota_value"].asDouble());
  EXPECT_TRUE(share["share_quota_used"].isNumeric());
  EXPECT_TRUE(share["enable_share_cow"].asBool());
  EXPECT_FALSE(share["enable_share_compress"].asBool());
  EXPECT_TRUE(share["support_snapshot"].asBool());
  EXPECT_GT(share["support_action"].asInt(), 0);
  EXPECT_FALSE(share["is_block_snap_action"].asBool());
  EXPECT_FALSE(share["enable_snapshot_browsing"].asBool());
}

}  // namespace

namespace {

using tane_test::ShareReadTest;

class ShareJsonFaultTest : public ShareReadTest {};

// A failing getter leaves its key out (or writes its fallback) and logs; get still answers.
TEST_F(ShareJsonFaultTest, FailingGettersLeaveKeysOut) {
  std::string vol = AddVolume(TANE_VOL_INTERNAL);
  AddShare(vol, "plain");
  AddShare(vol, "secret", TANE_SHARE_ST_ENCRYPTED);
  const struct {
    const char* function;
    const char* share;
    const char* extra;
    const char* absentKey;  // null: the object has no key at all
    const char* log;
  } kCases[] = {
      {"TANEShareUuidGet", "plain", "hidden", "uuid", "failed to get share uuid of plain"},
      {"KLIBShareEncryptPathGet", "secret", "hidden", nullptr,
       "failed to get entity path of secret [0x0E00"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.function);
    env_.ClearLogs();
    TANETestFailNext(c.function, TANE_ERR_IO);
    Json::Value share = Get(c.share, ShareReadTest::Array({c.extra}));
    if (c.absentKey) {
      EXPECT_FALSE(share.isMember(c.absentKey));
      EXPECT_TRUE(share.isMember("name"));
    } else {
      EXPECT_EQ(0u, share.size()) << share.toStyledString();
    }
    EXPECT_TRUE(env_.HasLog(c.log));
    TANETestReset();
  }
}

TEST_F(ShareJsonFaultTest, PhotoShareMasksThePermissionTab) {
  std::string vol = AddVolume(TANE_VOL_INTERNAL);
  std::string photo = AddShare(vol, "photo");
  AddShare(vol, "photos");
  mkdir(env_.root().Path("/var/packages").c_str(), 0755);
  mkdir(env_.root().Path("/var/packages/Lumagram").c_str(), 0755);  // may exist already
  tane::AclOwner acl(TANEACLAlloc(1));
  ASSERT_NE(nullptr, acl.get());
  TANE_ACE ace;
  ace.idType = 1;
  ace.id = 1000;
  ace.mask = 1;
  acl->aces.push_back(ace);
  acl->nAce = 1;
  ASSERT_EQ(0, TANEACLSet(photo.c_str(), -1, acl.get()));
  Json::Value params(Json::objectValue);
  params["name"] = "PHOTO";
  EXPECT_FALSE(env_.Call("TANE.Core.Share", 1, "get", params)["data"].isMember(
      "mask_permission_tab"));  // the package is not enabled
  std::ofstream(env_.root().Path("/var/packages/Lumagram/enabled")) << "";
  EXPECT_TRUE(
      env_.Call("TANE.Core.Share", 1, "get", params)["data"]["mask_permission_tab"].asBool());
  params["name"] = "photos";
  EXPECT_FALSE(
      env_.Call("TANE.Core.Share", 1, "get", params)["data"].isMember("mask_permission_tab"));
}

}  // namespace

namespace {

TEST_F(ShareJsonFaultTest, SyncShareNeedsSupportAndTheList) {
  std::string vol = AddVolume(TANE_VOL_INTERNAL);
  AddShare(vol, "synced");
  AddShare(vol, "alone");
  ASSERT_EQ(0, TANES2SSyncedShareSet("synced", 1));
  const struct {
    const char* support;
    const char* share;
    bool want;
  } kCases[] = {{"yes", "synced", true}, {"yes", "alone", false}, {"no", "synced", false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.support) + " " + c.share);
    SetConf("support_s2s", c.support);
    EXPECT_EQ(c.want,
              Get(c.share, ShareReadTest::Array({"is_sync_share"}))["is_sync_share"].asBool());
  }
}

}  // namespace
