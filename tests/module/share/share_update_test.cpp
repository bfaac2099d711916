// TANE.Core.Share set (without a move) and validate_set: renaming with everything that
// follows the folder, the attribute keys, automatic mounting, and the pre-check's warnings.
#include <sys/file.h>
#include <sys/mount.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "module/share/share_update_fixture.h"
#include "snapshot/snapshot_handler.h"
#include "tane/share/acl.h"
#include "tane/share/automount.h"
#include "tane/crypto/crypto.h"
#include "tane/base/error.h"
#include "tane/system/eventlog.h"
#include "tane/fs/fs.h"
#include "tane/base/root.h"
#include "tane/system/sched.h"
#include "tane/service/service.h"
#include "tane/share/attr.h"
#include "tane/snapshot/snapshot.h"
#include "tane/base/testing.h"
#include "tane/account/user.h"

namespace {

using tane_test::ShareUpdateTest;

// Reads the whole file through stream iterators. A file that cannot be opened gives an empty
// string, so a comparison with expected text also fails when the file is missing.
std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A rename keeps data, permissions, ACL, snapshots (listed, browsable), the snapshot
// schedule and the services' use, under the same uuid.
TEST_F(ShareUpdateTest, RenameCarriesEverythingAlong) {
  std::string dir;
  // The macro fills dir, which then becomes the root of the volume. The test needs btrfs because
  // it takes and browses a snapshot.
  TANE_REQUIRE_BTRFS(dir);
  const std::string vol = AddVolume(TANE_VOL_INTERNAL, dir);
  ASSERT_TRUE(Create("docs", vol)["success"].asBool());
  { std::ofstream(vol + "/docs/report.txt") << "numbers"; }
  TANEUSERREC user;
  user.name = "alice";
  user.uid = 1201;
  ASSERT_EQ(0, TANEUserAdd(user, "pw"));
  PTANESHARE share = nullptr;
  ASSERT_EQ(0, TANEShareGet("docs", &share));
  // Copied out as a string because the share is freed before the rename, and the uuid is compared
  // after it.
  const std::string uuid = share->szUuid;
  // Of the three lists, the middle one is what szRWList holds later. TANEShareUpdate follows so
  // that the record read back after the rename has it.
  ASSERT_EQ(0, KLIBSharePrivListSet(share, "", "alice", ""));
  ASSERT_EQ(0, TANEShareUpdate(share));
  ASSERT_EQ(0, TANEShareSetAcl(share, 1, "alice", TANE_ACL_RIGHT_RW));
  // Receives the snapshot's name, which later forms the path under #snapshot where the old content
  // is read.
  char snap[1024] = {0};
  ASSERT_EQ(0, TANEShareSnapCreate(share, snap, sizeof(snap), nullptr));
  ASSERT_EQ(0, TANEShareSnapBind(share));
  TANEShareFree(share);
  ASSERT_TRUE(ScheduleSnapshots("docs")["success"].asBool());
  TANESERVICE svc;
  svc.id = "ftpd";
  svc.displayName = "FTP";
  svc.shares = {"docs"};
  ASSERT_EQ(0, TANEServiceAdd(svc));

  // A quote, spaces, a dollar sign and backticks: a step that put this name into a shell command
  // unquoted would expand or split it, and the paths or the task's command below would no longer
  // match.
  const std::string name = "it's $HOME `id`";
  Json::Value info;
  info["name"] = name;
  Json::Value answer = Set("docs", info, vol);
  ASSERT_TRUE(answer["success"].asBool()) << answer;
  EXPECT_EQ(name, answer["data"]["name"].asString());

  const std::string path = vol + "/" + name;
  EXPECT_FALSE(Exists(vol + "/docs"));
  EXPECT_EQ("numbers", Slurp(path + "/report.txt"));
  // Record returns a copy and frees the original, so rec can be passed by address below and needs
  // no release. Without a record of the new name it would be an empty one, and the uuid comparison
  // would fail.
  TANESHARE rec = Record(name);
  EXPECT_EQ(uuid, rec.szUuid);
  EXPECT_EQ(path, rec.szPath);
  EXPECT_EQ("alice", rec.szRWList);
  EXPECT_EQ(TANE_ACL_RIGHT_RW, TANEShareUserAclRight(&rec, "alice"));
  // Reading through #snapshot needs both halves to have moved: the snapshot itself and its binding
  // into the folder. The check after it makes sure that no snapshot directory stays behind under
  // the old name.
  EXPECT_EQ("numbers", Slurp(path + "/#snapshot/" + snap + "/report.txt"));
  EXPECT_FALSE(Exists(vol + "/@sharesnap/docs"));
  Json::Value list;
  list["name"] = name;
  Json::Value snaps = env_.Call("TANE.Core.Share.Snapshot", 2, "list", list);
  ASSERT_TRUE(snaps["success"].asBool()) << snaps;
  EXPECT_EQ(1u, snaps["data"]["snapshots"].size()) << snaps;
  char id[64] = {0};
  // Here 1 is the answer for a value found, unlike the 0 most calls of this test give on success.
  // The id is stored as text, hence atol below.
  ASSERT_EQ(1, TANEShareSnapConfGet(name.c_str(), "schedule_task_id", id, sizeof(id)));
  TANESCHEDTASK task;
  ASSERT_EQ(0, TANESchedTaskLoad(&task, atol(id)));
  // The task is found by its stored id, but its command and title are built from the folder's
  // name. Both must be rewritten by the rename, or the schedule would go on addressing docs.
  EXPECT_EQ(SnapSchedCommand(name), task.command);
  EXPECT_EQ(SnapSchedTaskName(name), task.name);
  PKLIBSZLIST users = KLIBCSzListAlloc(8);
  // Looks up from the folder to the services using it. The list is passed by address, so the call
  // may replace it, and the count is asserted before item 0 is read.
  ASSERT_EQ(0, TANEServiceResourceReverseTraversal(name.c_str(), 2, &users));
  ASSERT_EQ(1, users->nItem);
  EXPECT_STREQ("ftpd", KLIBCSzListGet(users, 0));
  KLIBCSzListFree(users);
  TANEShareSnapPurge(&rec, TANE_SNAP_PURGE_CONF);
  tane_test::RemoveTree(dir);
}

// Each refusal of the rename answers its code and leaves the folder and record as they were.
// A folder that a service holds read-only stays so under its new name, with the reason
// and the service shown; the old name keeps no registration.
TEST_F(ShareUpdateTest, RenameKeepsTheForcedReadOnlyReason) {
  const std::string vol = AddVolume();
  ASSERT_TRUE(Create("docs", vol)["success"].asBool());
  // The registration is made under the folder's name, so a rename has to carry it over. It does
  // not block the rename, although a restore of a folder registered like this is refused with
  // 3333.
  ASSERT_EQ(0, TANEShareAttrReadOnlyReg("docs", "backupd", "backup in progress"));
  Json::Value info;
  info["name"] = "papers";
  ASSERT_TRUE(Set("docs", info, vol)["success"].asBool());
  const Json::Value got =
      Get("papers", {"is_force_readonly", "force_readonly_reason", "force_readonly_subscriber"});
  EXPECT_TRUE(got["is_force_readonly"].asBool()) << got;
  EXPECT_EQ("backup in progress", got["force_readonly_reason"].asString()) << got;
  EXPECT_EQ("backupd", got["force_readonly_subscriber"].asString()) << got;
  // Starts as null, so that the check below can tell that no subscriber was given: for a name
  // without a registration the call still answers 0. Freeing null is allowed.
  char* subscriber = nullptr;
  EXPECT_EQ(0, TANEShareAttrReadOnlySubscriberGet("docs", &subscriber));
  EXPECT_EQ(nullptr, subscriber);
  free(subscriber);
}

TEST_F(ShareUpdateTest, RenameRefusalsChangeNothing) {
  const std::string vol = AddVolume();
  ASSERT_TRUE(Create("docs", vol)["success"].asBool());
  ASSERT_TRUE(Create("other", vol)["success"].asBool());
  const std::string uuid = Record("docs").szUuid;
  static const struct {
    const char* newName;
    int fault;  // a platform error of TANEShareRename, 0 for real state
    // The code the client gets. For example, the row with TANE_ERR_LOCKED makes the rename fail
    // with that error, and set must answer 3330. The first three rows inject nothing and are
    // refused for the name itself; OTHER shows that a clash with another folder is found
    // regardless of case.
    int code;
  } kCases[] = {
      {"other", 0, 3301},
      {"OTHER", 0, 3301},
      {"bad:name", 0, 3319},
      {"fresh", TANE_ERR_SHARE_NOT_FOUND, 402},
      {"fresh", TANE_ERR_ACL_UNSUPPORTED, 3302},
      {"fresh", TANE_ERR_NOT_ENCRYPTED, 3303},
      {"fresh", TANE_ERR_SHARE_NAME, 3305},
      {"fresh", TANE_ERR_HAS_MOUNT, 3324},
      {"fresh", TANE_ERR_LOCKED, 3330},
      {"fresh", TANE_ERR_IO, 3300},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.newName + std::string(" ") + std::to_string(c.fault));
    // Armed just before the call, so that the next TANEShareRename fails with this error while the
    // folder and the new name are in order.
    if (c.fault) TANETestFailNext("TANEShareRename", c.fault);
    Json::Value info;
    info["name"] = c.newName;
    Json::Value answer = Set("docs", info, vol);
    EXPECT_FALSE(answer["success"].asBool());
    EXPECT_EQ(c.code, Code(answer));
    // Drops a fault that was not used up, so it cannot reach the next row or the checks below. All
    // rows share the same docs folder, so it must come through each refusal whole.
    TANETestReset();
    EXPECT_EQ(uuid, Record("docs").szUuid);
    EXPECT_TRUE(Exists(vol + "/docs"));
    EXPECT_FALSE(Exists(vol + "/fresh"));
  }
}

// Real state behind the refusals: a mount inside, a snapshot operation holding the folder.
TEST_F(ShareUpdateTest, RenameRefusedWhileMountedOrBusy) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  const std::string vol = AddVolume();
  ASSERT_TRUE(Create("docs", vol)["success"].asBool());
  Json::Value info;
  info["name"] = "fresh";
  ASSERT_EQ(0, mkdir((vol + "/docs/inner").c_str(), 0755));
  ASSERT_EQ(0, mount("tmpfs", (vol + "/docs/inner").c_str(), "tmpfs", 0, nullptr));
  Json::Value answer = Set("docs", info, vol);
  // Unmounted before the lock is tried, so that the second refusal can come from the lock alone.
  // MNT_DETACH takes the mount out of the tree even if something still uses it.
  umount2((vol + "/docs/inner").c_str(), MNT_DETACH);
  EXPECT_EQ(3324, Code(answer)) << answer;
  EXPECT_TRUE(env_.HasLog("Error: share [docs] has mount point on it."));

  const std::string lockDir = tane::RootPath("/var/run/tane/sharesnap");
  ASSERT_EQ(0, system(("mkdir -p '" + lockDir + "'").c_str()));
  // The lock file is named by uuid, not by folder name. An flock belongs to the open file
  // description, so it also conflicts with another open of the same file within this process.
  // Closing fd releases it.
  int fd = open((lockDir + "/" + Record("docs").szUuid + ".lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(0, flock(fd, LOCK_EX));
  answer = Set("docs", info, vol);
  close(fd);
  EXPECT_EQ(3330, Code(answer)) << answer;
  EXPECT_TRUE(Exists(vol + "/docs"));
  // The same request goes through once both obstacles are gone, so neither refusal left anything
  // behind that blocks a retry.
  EXPECT_TRUE(Set("docs", info, vol)["success"].asBool());
  EXPECT_TRUE(Exists(vol + "/fresh"));
}

// Names are compared exactly: a change of case is a rename.
TEST_F(ShareUpdateTest, ChangeOfCaseIsARename) {
  const std::string vol = AddVolume();
  ASSERT_TRUE(Create("docs", vol)["success"].asBool());
  Json::Value info;
  info["name"] = "Docs";
  Json::Value answer = Set("docs", info, vol);
  ASSERT_TRUE(answer["success"].asBool()) << answer;
  // The lookup by the old spelling still finds the record, so it is szName that shows the stored
  // spelling changed. Unlike OTHER in the refusals above, the name that matches here apart from
  // case is the folder's own.
  EXPECT_EQ("Docs", Record("docs").szName);
  EXPECT_TRUE(Exists(vol + "/Docs"));
  EXPECT_FALSE(Exists(vol + "/docs"));
}

// An unlocked encrypted folder cannot be renamed (no password is kept to open it again); a
// locked one can, and then opens with its password under the new name.
TEST_F(ShareUpdateTest, EncryptedFolderRenamesWhileLocked) {
  TANE_REQUIRE_FUSE();
  const std::string vol = AddVolume();
  ASSERT_TRUE(Create("vault", vol, Encrypted("pass phrase 7"))["success"].asBool());
  { std::ofstream(vol + "/vault/secret.txt") << "plans"; }
  Json::Value info;
  info["name"] = "safe";
  // The same code as for a mount inside the folder: an unlocked encrypted folder is itself a FUSE
  // mount.
  EXPECT_EQ(3324, Code(Set("vault", info, vol)));
  ASSERT_EQ(0, TANEShareEncShareUnmount("vault"));
  Json::Value answer = Set("vault", info, vol);
  ASSERT_TRUE(answer["success"].asBool()) << answer;
  // The encrypted data lies beside the folder in a directory named after it, so vault to safe also
  // means @vault@ to @safe@. gocryptfs needs its configuration file there to open the data again.
  EXPECT_TRUE(Exists(vol + "/@safe@/gocryptfs.conf"));
  EXPECT_FALSE(Exists(vol + "/@vault@"));
  ASSERT_EQ(0, TANEShareEncShareMount("safe", "pass phrase 7"));
  EXPECT_EQ("plans", Slurp(vol + "/safe/secret.txt"));
  TANEShareEncShareUnmount("safe");
}

// Each attribute key and what `get` shows after it; the recycle bin's events and folder.
TEST_F(ShareUpdateTest, AttributesReachGet) {
  const std::string vol = AddVolume();
  ASSERT_TRUE(Create("docs", vol)["success"].asBool());
  static const struct {
    // The rows run in order on one folder and build on each other: hidden goes on and then off,
    // and the recycle bin is on from its first row until the last. The event checks after the loop
    // rely on that order.
    const char* key;
    const char* value;   // JSON
    const char* extra;   // of get's additional
    const char* shown;   // key of get's answer
    const char* expect;  // JSON
  } kCases[] = {
      {"desc", "\"team papers\"", "hidden", "desc", "\"team papers\""},
      {"hidden", "true", "hidden", "hidden", "true"},
      {"hidden", "false", "hidden", "hidden", "false"},
      {"hide_unreadable", "true", "advance_setting", "hide_unreadable", "true"},
      {"enable_recycle_bin", "true", "recyclebin", "enable_recycle_bin", "true"},
      {"recycle_bin_admin_only", "true", "recyclebin", "recycle_bin_admin_only", "true"},
      {"advanceperm", "{\"disable_list\":true,\"disable_download\":true}", "disable_list",
       "disable_list", "true"},
      {"advanceperm", "{\"disable_modify\":true}", "disable_modify", "disable_modify", "true"},
      {"enable_recycle_bin", "false", "recyclebin", "enable_recycle_bin", "false"},
  };
  Json::CharReaderBuilder rb;
  auto parse = [&](const char* text) {
    Json::Value v;
    std::string errs;
    std::istringstream in(text);
    EXPECT_TRUE(Json::parseFromStream(rb, in, &v, &errs)) << text;
    return v;
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value);
    Json::Value info;
    info[c.key] = parse(c.value);
    Json::Value answer = Set("docs", info, vol);
    ASSERT_TRUE(answer["success"].asBool()) << answer;
    // Both sides are parsed JSON, so the type counts as well: the text true becomes a boolean and
    // would not equal the string "true".
    EXPECT_EQ(parse(c.expect), Get("docs", {c.extra})[c.shown]) << Get("docs", {c.extra});
  }
  std::vector<TANELOGEVENT> events;
  // Asserted before indexing. The off and on events are neighbours although three other rows ran
  // between them, so those rows logged nothing.
  ASSERT_GE(TANELogList(10, &events), 3);
  EXPECT_EQ(0x11800D27u, events[0].event);  // newest first: off
  EXPECT_EQ(0x11800D26u, events[1].event);
  EXPECT_EQ("docs", events[0].args[0]);
  // The folder stays after the recycle bin has been turned off.
  EXPECT_TRUE(Exists(vol + "/docs/#recycle"));
  // The same value again is no change: no further event.
  Json::Value info;
  info["enable_recycle_bin"] = false;
  ASSERT_TRUE(Set("docs", info, vol)["success"].asBool());
  std::vector<TANELOGEVENT> after;
  TANELogList(10, &after);
  EXPECT_EQ(events.size(), after.size());
}

// A set with nothing to change answers the name only; a quota on a folder that cannot have
// one is no failure.
TEST_F(ShareUpdateTest, NoChangeAnswersTheName) {
  const std::string vol = AddVolume();
  ASSERT_TRUE(Create("photo", vol)["success"].asBool());
  // Taken before the set, to show that one call causes exactly one reload even when there is
  // nothing to change.
  long reloads = TANEServiceTypeReloadCount(8);
  Json::Value info;
  info["share_quota"] = 1024;
  Json::Value answer = Set("photo", info, vol);
  ASSERT_TRUE(answer["success"].asBool()) << answer;
  Json::Value expected;
  expected["name"] = "photo";
  // The whole object is compared, so an additional key in the answer would fail the test too.
  EXPECT_EQ(expected, answer["data"]);
  EXPECT_EQ(reloads + 1, TANEServiceTypeReloadCount(8));
}

// A quota the platform cannot set is refused before anything changes (it used to be logged
// as failed and answered success); create and clone check it alike.
TEST_F(ShareUpdateTest, QuotaOutOfRangeIsRefusedBeforeAnythingChanges) {
  const std::string vol = AddVolume();
  ASSERT_TRUE(Create("photo", vol)["success"].asBool());
  // Negative, too large, not a number, fractional, and one above the limit. The second value is
  // 2^64-1, which would turn into -1 if forced into a signed 64-bit integer. The largest accepted
  // quota is 2^43, or 8796093022208, tried after the loop.
  const Json::Value kBad[] = {
      Json::Value(-1),    Json::Value(Json::UInt64(18446744073709551615ull)),
      Json::Value(1e300), Json::Value("500"),
      Json::Value(1.5),   Json::Value((Json::UInt64(1) << 43) + 1)};
  for (const Json::Value& quota : kBad) {
    SCOPED_TRACE(quota.toStyledString());
    Json::Value info;
    info["share_quota"] = quota;
    // A harmless change sent along with the bad quota: if settings were applied one by one before
    // the quota is checked, the comment of the record would show it.
    info["desc"] = "changed?";
    EXPECT_EQ(403, Code(Set("photo", info, vol)));
    EXPECT_EQ("", Record("photo").szComment);
    // Now a rename rides along as well, and it must not have run by the time the quota is refused.
    info["name"] = "renamed";
    EXPECT_EQ(403, Code(Set("photo", info, vol)));
    EXPECT_TRUE(HasShare("photo"));
    EXPECT_EQ(403, Code(Create("made", vol, info)));
    EXPECT_FALSE(HasShare("made"));
    Json::Value clone(Json::objectValue);
    clone["shareinfo"] = info;
    clone["shareinfo"]["name"] = "copy";
    clone["shareinfo"]["name_org"] = "photo";
    clone["shareinfo"]["vol_path"] = vol;
    EXPECT_EQ(403, Code(Share("clone", clone)));
    EXPECT_FALSE(HasShare("copy"));
  }
  Json::Value info;
  info["share_quota"] = Json::UInt64(1) << 43;
  info["desc"] = "the largest";
  EXPECT_TRUE(Set("photo", info, vol)["success"].asBool());
  EXPECT_EQ("the largest", Record("photo").szComment);
}

// enc_auto_mount: a wrong password 3308; the right one stores the key that unlocks the
// folder at the next start; off removes it. The password is in no file under the root.
TEST_F(ShareUpdateTest, AutomaticMountKey) {
  TANE_REQUIRE_FUSE();
  const std::string vol = AddVolume();
  ASSERT_TRUE(Create("vault", vol, Encrypted("pass phrase 7"))["success"].asBool());
  Json::Value info;
  info["encryption"] = true;
  info["enc_auto_mount"] = true;
  info["eam_passwd"] = "wrong one";
  SetConf("support_share_encryption", "yes");
  EXPECT_EQ(3308, Code(Set("vault", info, vol)));
  EXPECT_TRUE(env_.HasLog("Failed to verify password of 'vault'"));
  info["eam_passwd"] = "pass phrase 7";
  Json::Value answer = Set("vault", info, vol);
  ASSERT_TRUE(answer["success"].asBool()) << answer;
  EXPECT_TRUE(Get("vault", {"encryption"})["enc_auto_mount"].asBool());
  // Locks the folder as a restart would. The call below then has to open it from the stored key,
  // since no password is passed, and it answers how many folders it opened.
  ASSERT_EQ(0, TANEShareEncShareUnmount("vault"));
  EXPECT_EQ(1, TANEShareEncAutoMountAll());
  EXPECT_EQ(TANE_FS_FUSE, TANEFSIsInMountTable((vol + "/vault").c_str()));
  // The -a option makes grep search binary files as text. It exits with 0 on a match, so a
  // non-zero status is expected here.
  std::string grep = "grep -rqa 'pass phrase 7' '" + env_.root().path() + "'";
  EXPECT_NE(0, system(grep.c_str()));
  for (const std::string& line : env_.Logs())
    EXPECT_EQ(std::string::npos, line.find("pass phrase"));
  info["enc_auto_mount"] = false;
  ASSERT_TRUE(Set("vault", info, vol)["success"].asBool());
  TANESHARE rec = Record("vault");
  std::string key;
  // 0 means that no key is stored. The call two lines below confirms it from the other side: with
  // the folder locked, nothing is opened.
  EXPECT_EQ(0, TANEShareEncAutoMountKeyGet(&rec, &key));
  TANEShareEncShareUnmount("vault");
  EXPECT_EQ(0, TANEShareEncAutoMountAll());
  // A plain folder cannot be turned encrypted together with automatic mounting.
  ASSERT_TRUE(Create("plain", vol)["success"].asBool());
  info["eam_passwd"] = "pass phrase 7";
  // info still has encryption set to true from the start of the test, so for this plain folder the
  // request amounts to turning it into an encrypted one.
  info["enc_auto_mount"] = true;
  EXPECT_FALSE(Set("plain", info, vol)["success"].asBool());
  EXPECT_TRUE(env_.HasLog("can't change normal to encryption share"));
}

// validate_set: null when nothing changes; each warning and refusal.
TEST_F(ShareUpdateTest, ValidateSetWarnings) {
  const std::string vol = AddVolume(), other = AddVolume();
  ASSERT_TRUE(Create("docs", vol)["success"].asBool());
  TANESERVICE svc;
  svc.id = "ftpd";
  svc.displayName = "FTP server";
  svc.shares = {"docs"};
  ASSERT_EQ(0, TANEServiceAdd(svc));
  // The empty shareinfo is filled in by SetParams with the current name and volume, which is why
  // nothing counts as changed. Passing the other volume further down turns the same call into a
  // move.
  Json::Value answer = Validate("docs", Json::Value(Json::objectValue), vol);
  ASSERT_TRUE(answer["success"].asBool()) << answer;
  EXPECT_TRUE(answer["data"].isNull()) << answer;

  Json::Value info;
  info["name"] = "papers";
  // The third argument decides where the text is shown: 2 puts it under soft, 1 under hard. Rule 1
  // is reported for a rename, rules 2 and 36 for a move to another volume.
  ASSERT_EQ(0, TANEFeasibilityRuleAdd(1, "docs", 2, "renaming breaks links"));
  answer = Validate("docs", info, vol);
  ASSERT_TRUE(answer["success"].asBool()) << answer;
  EXPECT_EQ("FTP server", answer["data"]["warning_pause_service"][0].asString());
  EXPECT_EQ("renaming breaks links", answer["data"]["soft"]["docs"][0].asString());

  ASSERT_EQ(0, TANEFeasibilityRuleAdd(2, "docs", 1, "a move is refused"));
  ASSERT_EQ(0, TANEFeasibilityRuleAdd(36, "docs", 2, "snapshots are dropped"));
  answer = Validate("docs", Json::Value(Json::objectValue), other);
  // Even a hard rule leaves the call successful; it is reported in data for the client to act on.
  // The homes and NetBackup cases below fail the call instead and put their keys under error.
  ASSERT_TRUE(answer["success"].asBool()) << answer;
  EXPECT_EQ("a move is refused", answer["data"]["hard"]["docs"][0].asString());
  EXPECT_EQ("snapshots are dropped", answer["data"]["soft"]["docs"][0].asString());

  Json::Value enc;
  enc["encryption"] = true;
  answer = Validate("docs", enc, vol);
  ASSERT_TRUE(answer["success"].asBool()) << answer;
  EXPECT_TRUE(answer["data"]["warning_share_encryption"].asBool());

  ASSERT_TRUE(Create("homes", vol)["success"].asBool());
  SetConf("userHomeEnable", "yes");
  // info still asks for the name papers, so this is a rename of homes while user homes are turned
  // on.
  answer = Validate("homes", info, vol);
  EXPECT_FALSE(answer["success"].asBool());
  EXPECT_EQ("homes", answer["error"]["errors"]["warning_homes"][0].asString()) << answer;

  ASSERT_TRUE(Create("NetBackup", vol)["success"].asBool());
  TANESERVICE rsync;
  rsync.id = "rsyncd";
  ASSERT_EQ(0, TANEServiceAdd(rsync));
  // The folder is refused with the service registered and this setting on. The answer names the
  // package in lower case, unlike the folder.
  SetConf("netbkp", "yes");
  answer = Validate("NetBackup", info, vol);
  EXPECT_FALSE(answer["success"].asBool());
  EXPECT_EQ("netbackup", answer["error"]["errors"]["warning_package"][0].asString()) << answer;
  EXPECT_EQ("netbackup", answer["error"]["errors"]["warning_disable_package"][0].asString());

  Json::Value bad;
  bad["name"] = "docs";
  // Built by hand because SetParams would add the missing vol_path.
  Json::Value params;
  params["name"] = "docs";
  params["shareinfo"] = bad;  // no vol_path
  EXPECT_EQ(403, Code(Share("validate_set", params)));
}

}  // namespace
