// TANE.Core.Share delete and validate_delete: the name list, the folders kept and their
// warnings, the per-item outcome, the data removed from disk, and each pre-check warning
// in its order.
#include <btrfsutil.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "module/share/share_create_fixture.h"
#include "tane/base/conf.h"
#include "tane/share/record.h"
#include "tane/service/service.h"
#include "tane/share/attr.h"
#include "tane/snapshot/snapshot.h"
#include "tane/base/error.h"
#include "tane/base/testing.h"

namespace {

using tane_test::ShareModuleTest;

// Exercises deletion and its dry-run check through the module's table, starting each test with one
// registered internal volume. Shares come from a real create when the folder's full setup matters,
// and from a directly added record when only the name, volume or status does. Settings, services
// and feasibility rules are then arranged so that a chosen check should fire. Blocking warnings
// are expected under error.errors with code 3307, and non-blocking ones under data in a success.
// The last tests hold the delete to its promises when a lock file is present or a platform call
// fails.
class DeleteTest : public ShareModuleTest {
 protected:
  void SetUp() override { vol_ = AddVolume(); }
  // Takes any JSON value, so a test can pass a plain string, an array of names or a wrong type
  // such as a number.
  Json::Value Delete(const Json::Value& names) {
    Json::Value params;
    params["name"] = names;
    return Share("delete", params);
  }
  Json::Value Validate(const Json::Value& names) {
    Json::Value params;
    params["name"] = names;
    return Share("validate_delete", params);
  }
  static Json::Value Names(std::initializer_list<const char*> names) {
    Json::Value a(Json::arrayValue);
    for (const char* n : names) a.append(n);
    return a;
  }
  // The internal volume SetUp registers; tests that need a USB or btrfs volume add their own
  // beside it.
  std::string vol_;
};

TEST_F(DeleteTest, PlainStringIsOneName) {
  ASSERT_TRUE(Create("docs", vol_)["success"].asBool());
  // The temporary stream is closed at the end of the statement, so the file is on disk before the
  // delete and the folder is not empty.
  std::ofstream(vol_ + "/docs/file") << "data";
  Json::Value answer = Delete("docs");
  ASSERT_TRUE(answer["success"].asBool()) << answer;
  // With nothing to warn about, the answer has no data member at all, rather than an empty one.
  EXPECT_FALSE(answer.isMember("data"));
  EXPECT_FALSE(Exists(vol_ + "/docs"));
  EXPECT_FALSE(HasShare("docs"));
  EXPECT_TRUE(env_.HasLog("[docs] Success to delete."));
}

TEST_F(DeleteTest, ExternalAndProtectedFoldersAreKept) {
  std::string usb = AddVolume(TANE_VOL_USB);
  AddRecord("stick", usb);
  AddRecord("homes", vol_);
  // The homes share counts as protected while this setting is on, which is what puts it under
  // warning_homes.
  SetConf("userHomeEnable", "yes");
  ASSERT_TRUE(Create("old", vol_)["success"].asBool());
  // One deletable name is enough for a success: "old" goes, while the two kept shares are reported
  // under their own warnings. The later call names only kept shares and therefore fails with 3300.
  Json::Value answer = Delete(Names({"stick", "old", "homes"}));
  ASSERT_TRUE(answer["success"].asBool()) << answer;
  Json::Value expected;
  expected["warning_external"].append("stick");
  expected["warning_homes"].append("homes");
  EXPECT_EQ(expected, answer["data"]);
  EXPECT_TRUE(HasShare("stick"));
  EXPECT_TRUE(HasShare("homes"));
  EXPECT_FALSE(HasShare("old"));
  EXPECT_EQ(3300, Code(Delete(Names({"stick", "homes"}))));
  EXPECT_TRUE(Exists(usb + "/stick"));
}

TEST_F(DeleteTest, OutcomeOfMissingNames) {
  ASSERT_TRUE(Create("real", vol_)["success"].asBool());
  // The missing name comes first, to show that its failure does not stop the names after it. It is
  // logged but does not fail the request, because "real" is deleted.
  Json::Value answer = Delete(Names({"ghost", "real"}));
  EXPECT_TRUE(answer["success"].asBool()) << answer;
  EXPECT_TRUE(env_.HasLog("[ghost] Fail to delete. "));
  EXPECT_TRUE(env_.HasLog("reason: no such share."));
  EXPECT_FALSE(HasShare("real"));
  // With no other name in the list to succeed, the same missing share now fails the request with
  // 402.
  EXPECT_EQ(402, Code(Delete("ghost")));
  // An empty list is a success that does nothing, so the reload count has to stay where it was.
  long reloads = TANEServiceTypeReloadCount(8);
  answer = Delete(Json::Value(Json::arrayValue));
  EXPECT_TRUE(answer["success"].asBool());
  EXPECT_FALSE(answer.isMember("data"));
  EXPECT_EQ(reloads, TANEServiceTypeReloadCount(8));
}

TEST_F(DeleteTest, BadNamesChangeNothing) {
  ASSERT_TRUE(Create("keep", vol_)["success"].asBool());
  // Each name is malformed rather than merely unknown. "keep/.." and "../keep" would lead to other
  // folders if they were joined to the volume path.
  for (const char* name : {"keep/..", "", "../keep", "ke\x01ep"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(402, Code(Delete(name)));
  }
  // A value of the wrong type gets 403, whereas a string that is not a valid name gets 402.
  EXPECT_EQ(403, Code(Delete(7)));
  EXPECT_TRUE(HasShare("keep"));
  EXPECT_TRUE(Exists(vol_ + "/keep"));
}

TEST_F(DeleteTest, NothingOutsideTheVolumeIsTouched) {
  std::string outside = env_.root().MakeDir("outside");
  std::ofstream(outside + "/precious") << "keep me";
  // The share's folder is a symbolic link that leaves the volume; following it during the delete
  // would destroy the file outside.
  ASSERT_EQ(0, symlink(outside.c_str(), (vol_ + "/trap").c_str()));
  // The record is inserted directly, because a create would make a real folder of its own instead
  // of using the link.
  TANESHARE s;
  s.szName = "trap";
  s.szPath = vol_ + "/trap";
  s.szVolPath = vol_;
  ASSERT_EQ(0, TANEShareInsert(&s));
  EXPECT_EQ(3300, Code(Delete("trap")));
  EXPECT_TRUE(env_.HasLog("error code:[0xbe00]"));
  EXPECT_TRUE(Exists(outside + "/precious"));
  // A refused delete keeps the record as well as the data.
  EXPECT_TRUE(HasShare("trap"));
}

TEST_F(DeleteTest, DataAndSnapshotsAreGoneOnBtrfs) {
  std::string dir;
  TANE_REQUIRE_BTRFS(dir);
  std::string vol = AddVolume(TANE_VOL_INTERNAL, dir);
  ASSERT_TRUE(Create("proj", vol)["success"].asBool());
  std::ofstream(vol + "/proj/file") << "data";
  // Snapshots of a share sit in a folder named after it under @sharesnap on the same volume. The
  // test builds that layout by hand.
  std::string snaps = vol + "/@sharesnap/proj";
  mkdir((vol + "/@sharesnap").c_str(), 0755);
  mkdir(snaps.c_str(), 0755);
  // The snapshot is read-only, so the files in it cannot be unlinked one by one; the delete has to
  // remove it as a subvolume.
  ASSERT_EQ(BTRFS_UTIL_OK,
            btrfs_util_create_snapshot((vol + "/proj").c_str(),
                                       (snaps + "/GMT+00-2025.01.01-00.00.00").c_str(),
                                       BTRFS_UTIL_CREATE_SNAPSHOT_READ_ONLY, nullptr, nullptr));
  ASSERT_TRUE(Delete("proj")["success"].asBool());
  EXPECT_FALSE(Exists(vol + "/proj"));
  EXPECT_FALSE(Exists(snaps));
  tane_test::RemoveTree(dir);
}

// ---- validate_delete ------------------------------------------------------------------------

TEST_F(DeleteTest, ValidateWarningsInOrder) {
  std::string usb = AddVolume(TANE_VOL_USB);
  AddRecord("cluster", vol_, TANE_SHARE_ST_CLUSTER);
  AddRecord("stick", usb);
  AddRecord("homes", vol_);
  AddRecord("ftproot", vol_);
  // A share that is external and a cluster share: the first test that fires wins.
  AddRecord("both", usb, TANE_SHARE_ST_CLUSTER);
  SetConf("userHomeEnable", "yes");
  SetConf("ftpanonymouslogin", "yes");
  SetConf("ftpanonymouschroot", "yes");
  // Written in upper case on purpose: the setting must match the share ftproot regardless of case,
  // and the warning must still carry the name that was asked for.
  SetConf("ftpanonymousroot", "FTPROOT");
  static const struct {
    const char* name;
    const char* key;
  } kCases[] = {
      {"cluster", "warning_cluster_share"}, {"stick", "warning_external"},
      {"homes", "warning_homes"},           {"ftproot", "warning_ftp_anonymousroot"},
      {"both", "warning_cluster_share"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Json::Value answer = Validate(c.name);
    EXPECT_EQ(3307, Code(answer));
    // Comparing the whole object shows that a single warning was reported; "both" must therefore
    // not mention warning_external as well.
    Json::Value expected;
    expected[c.key].append(c.name);
    EXPECT_EQ(expected, answer["error"]["errors"]);
  }
  // Anonymous login and the root folder are still set, so this shows that the ftp warning depends
  // on the chroot setting too.
  SetConf("ftpanonymouschroot", "no");
  EXPECT_TRUE(Validate("ftproot")["success"].asBool());
}

// A share that two checks would report gets only the warning of the check that comes first.
TEST_F(DeleteTest, ValidateEarlierCheckWins) {
  std::string usb = AddVolume(TANE_VOL_USB);
  for (const char* name : {"homes", "ftpsd", "sdusb", "usbsvc", "usbdefault", "svcrisk"}) {
    AddRecord(name, vol_);
  }
  AddRecord("stick", usb);
  TANESERVICE ftp;
  ftp.id = "ftpd";
  ftp.displayName = "FTP Server";
  // usbsvc is also a USB copy destination in its row and svcrisk also has a feasibility rule, so
  // each gives two checks something to report.
  ftp.shares = {"usbsvc", "svcrisk"};
  ASSERT_EQ(0, TANEServiceAdd(ftp));
  ASSERT_EQ(0, TANEFeasibilityRuleAdd(0, "svcrisk", TANE_FEASIBILITY_HARD, "replication"));
  SetConf("userHomeEnable", "yes");
  SetConf("ftpanonymouslogin", "yes");
  SetConf("ftpanonymouschroot", "yes");
  SetConf("sdcopy", "yes");
  SetConf("usbcopy", "yes");
  const char* copyConf = "/usr/tane/etc/usbcopy.conf";
  // This default stays set for the whole test, which is why the usbsvc row expects a default
  // destination next to the chosen one.
  ASSERT_EQ(0, KLIBCFileSetKeyValue(copyConf, "usb_default_folder", "usbdefault"));

  Json::Value svc;
  svc["share"] = "svcrisk";
  svc["services"].append("FTP Server");
  Json::Value homes, ftp1, sd, usbDest, service, external;
  homes["warning_homes"].append("homes");
  ftp1["warning_ftp_anonymousroot"].append("ftpsd");
  // The copy destinations are reported as plain strings, unlike the other warnings, which are
  // arrays.
  sd["warning_sd_destination"] = "sdusb";
  usbDest["warning_usb_destination"] = "usbsvc";
  usbDest["warning_usb_default_destination"] = "usbdefault";
  service["warning_disable_service"].append(svc);
  external["warning_external"].append("stick");
  // Each row sets up an earlier and a later check for one share and expects only the earlier one.
  // For "sdusb" both copy destinations name the share, yet only the SD warning may come back. The
  // svcrisk row is a success despite its hard rule, because the service warning comes first.
  static const struct {
    const char* name;
    const char *ftpRoot, *sdDest, *usbDest;
    int code;  // 0: success
    const Json::Value* expected;
  } kCases[] = {
      {"stick", "stick", "none", "none", 3307, &external},  // external before homes/ftp
      {"homes", "homes", "none", "none", 3307, &homes},     // homes before the ftp root
      {"ftpsd", "ftpsd", "ftpsd", "none", 3307, &ftp1},     // ftp root before SD copy
      {"sdusb", "none", "sdusb", "sdusb", 0, &sd},          // SD copy before USB copy
      {"usbsvc", "none", "none", "usbsvc", 0, &usbDest},    // USB copy before services
      {"svcrisk", "none", "none", "none", 0, &service},     // services before feasibility
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // All three destinations are written again in every round, so no row inherits a match from the
    // one before. "none" is not the name of any share here.
    SetConf("ftpanonymousroot", c.ftpRoot);
    ASSERT_EQ(0, KLIBCFileSetKeyValue(copyConf, "sd_dest_folder", c.sdDest));
    ASSERT_EQ(0, KLIBCFileSetKeyValue(copyConf, "usb_dest_folder", c.usbDest));
    Json::Value answer = Validate(c.name);
    // Non-blocking warnings come back as data in a success, blocking ones as errors beside the
    // code.
    if (c.code == 0) {
      ASSERT_TRUE(answer["success"].asBool()) << answer;
      EXPECT_EQ(*c.expected, answer["data"]);
    } else {
      EXPECT_EQ(c.code, Code(answer));
      EXPECT_EQ(*c.expected, answer["error"]["errors"]);
    }
  }
}

TEST_F(DeleteTest, ValidateFindsAMountInside) {
  AddRecord("busy", vol_);
  // AddRecord has already made the share's folder, so only the inner mount point has to be
  // created.
  std::string inner = vol_ + "/busy/mnt";
  mkdir(inner.c_str(), 0755);
  if (mount("tane-test", inner.c_str(), "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "tmpfs mounts need root";
  }
  Json::Value answer = Validate("busy");
  // Detached right after the answer and before the checks, so the mount does not stay in the
  // test's directory tree. MNT_DETACH works even if something still holds it open.
  umount2(inner.c_str(), MNT_DETACH);
  EXPECT_EQ(3307, Code(answer));
  EXPECT_EQ("busy", answer["error"]["errors"]["warning_mount_point"][0].asString());
  EXPECT_TRUE(env_.HasLog("the share[busy] is someone's mount point"));
}

TEST_F(DeleteTest, ValidateSuccessWarnings) {
  AddRecord("media", vol_);
  AddRecord("sddest", vol_);
  AddRecord("sddefault", vol_);
  AddRecord("usbdest", vol_);
  AddRecord("risky", vol_);
  TANESERVICE ftp;
  ftp.id = "ftpd";
  ftp.displayName = "FTP Server";
  ftp.shares = {"media"};
  // Both copies keep "media" in their share list. The expected answer names FTP Server once, so a
  // disabled service and one the user cannot control must be left out.
  TANESERVICE off = ftp;
  off.id = "nfsd";
  off.enabled = false;
  TANESERVICE fixed = ftp;
  fixed.id = "system-indexer";
  fixed.userControllable = false;
  for (const auto* s : {&ftp, &off, &fixed}) ASSERT_EQ(0, TANEServiceAdd(*s));
  // The upper-case YES and the mixed-case SDDest below must still match; the warning is expected
  // to say sddest, not the spelling in the file.
  SetConf("sdcopy", "YES");
  SetConf("usbcopy", "yes");
  const char* conf = "/usr/tane/etc/usbcopy.conf";
  ASSERT_EQ(0, KLIBCFileSetKeyValue(conf, "sd_dest_folder", "SDDest"));
  ASSERT_EQ(0, KLIBCFileSetKeyValue(conf, "sd_default_folder", "sddefault"));
  // No default USB folder is set in this test, so the usb answer expected below has one member
  // where the sd answer has two.
  ASSERT_EQ(0, KLIBCFileSetKeyValue(conf, "usb_dest_folder", "usbdest"));
  // A soft rule lets the check succeed and only adds its text, in contrast to a create, where soft
  // rules refuse the request.
  ASSERT_EQ(0, TANEFeasibilityRuleAdd(0, "risky", TANE_FEASIBILITY_SOFT, "replication target"));

  Json::Value services;
  services["share"] = "media";
  services["services"].append("FTP Server");
  Json::Value sd;
  sd["warning_sd_destination"] = "sddest";
  sd["warning_sd_default_destination"] = "sddefault";
  Json::Value usb;
  usb["warning_usb_destination"] = "usbdest";
  Json::Value feasible;
  feasible["soft"]["risky"].append("replication target");
  static const struct {
    const char* name;
    Json::Value expected;
  } kCases[] = {
      {"media", Json::Value()},
      {"sddest", sd},
      {"usbdest", usb},
      {"risky", feasible},
      {"no-such-share", Json::Value(Json::objectValue)},
  };
  // Stands in for the empty value in the media row; the loop picks it by name.
  Json::Value mediaExpected;
  mediaExpected["warning_disable_service"].append(services);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Json::Value answer = Validate(c.name);
    ASSERT_TRUE(answer["success"].asBool()) << answer;
    const Json::Value& expected = std::string(c.name) == "media" ? mediaExpected : c.expected;
    // A success without warnings may have no data member, so a missing one is read as an empty
    // object. That is what the unknown share expects: validating it succeeds and warns of nothing.
    EXPECT_EQ(expected, answer.get("data", Json::Value(Json::objectValue)));
  }
}

TEST_F(DeleteTest, ValidateBindsTheSnapshotFolderAgain) {
  std::string dir;
  TANE_REQUIRE_BTRFS(dir);
  std::string vol = AddVolume(TANE_VOL_INTERNAL, dir);
  ASSERT_TRUE(Create("browsed", vol)["success"].asBool());
  tane::ShareOwner share;
  ASSERT_EQ(0, TANEShareGet("browsed", share.addr()));
  // The check must succeed while the snapshot folder is bound and leave it bound afterwards. The
  // bind is confirmed first, so that the second look at it means something.
  ASSERT_EQ(0, TANEShareSnapBind(share.get()));
  ASSERT_EQ(1, TANEShareSnapIsBound(share.get()));
  EXPECT_TRUE(Validate("browsed")["success"].asBool());
  EXPECT_EQ(1, TANEShareSnapIsBound(share.get()));
  // The test undoes its own bind before the real delete.
  TANEShareSnapUnbind(share.get());
  ASSERT_TRUE(Delete("browsed")["success"].asBool());
  tane_test::RemoveTree(dir);
}

}  // namespace

namespace {

using tane_test::ShareModuleTest;

class DeleteLockTest : public ShareModuleTest {};

TEST_F(DeleteLockTest, EncryptionJobHoldsOffCreateAndDelete) {
  std::string vol = AddVolume();
  ASSERT_TRUE(Create("held", vol)["success"].asBool());
  // An empty file at this path is enough to make the module treat the job as running.
  std::ofstream(env_.root().Path("/tmp/enc.share.lock")) << "";
  Json::Value params;
  params["name"] = "held";
  // Both requests are sent while the list is built, before the first check runs. The text is
  // searched for in the whole answer, so its position is not fixed.
  for (const Json::Value& answer : {Share("delete", params), Create("other", vol)}) {
    EXPECT_EQ(3328, Code(answer));
    EXPECT_NE(std::string::npos, answer.toStyledString().find("error_apply_occupied")) << answer;
  }
  EXPECT_TRUE(HasShare("held"));
  EXPECT_FALSE(HasShare("other"));
}

// A name that cannot be put on the list of names to delete fails the whole request before
// anything is deleted, instead of being dropped while the others go.
TEST_F(DeleteLockTest, ANameLeftOffTheListFailsTheRequest) {
  std::string vol = AddVolume();
  ASSERT_TRUE(Create("first", vol)["success"].asBool());
  ASSERT_TRUE(Create("second", vol)["success"].asBool());
  Json::Value params;
  params["name"].append("first");
  params["name"].append("second");
  // Only the next push fails and later ones work, so ignoring the error would delete one share and
  // silently keep the other.
  TANETestFailNext("KLIBCSzListPush", TANE_ERR_OOM);
  Json::Value answer = Share("delete", params);
  TANETestReset();
  EXPECT_EQ(3300, Code(answer));
  EXPECT_TRUE(HasShare("first"));
  EXPECT_TRUE(HasShare("second"));
}

// Fails the Nth fallible call of a delete, N = 1, 2, ...: an error keeps the record (a
// retry can finish the job); a success leaves neither record nor folder.
TEST_F(DeleteLockTest, EveryFaultIsACleanAnswer) {
  std::string vol = AddVolume();
  int n = 1;
  for (; n < 200; ++n) {
    SCOPED_TRACE(n);
    // A failed round leaves the share for the next one, so it is made again only after a success.
    // This happens before the fault is armed, so the fault counts calls of the delete alone.
    if (!HasShare("victim")) {
      ASSERT_TRUE(Create("victim", vol)["success"].asBool());
    }
    TANETestReset();
    TANETestFailNth(n, TANE_ERR_IO);
    Json::Value params;
    params["name"] = "victim";
    Json::Value answer = Share("delete", params);
    bool fired = TANETestFaultFired();
    // Disarmed before the checks, as a fault not yet reached could otherwise hit the lookups
    // below.
    TANETestReset();
    if (answer["success"].asBool()) {
      EXPECT_FALSE(HasShare("victim"));
      EXPECT_FALSE(Exists(vol + "/victim"));
    } else {
      // Only the record is required after an error. It is what a repeated delete needs to find the
      // share; the state of the folder is left open.
      EXPECT_TRUE(HasShare("victim"));
    }
    if (!fired) break;
  }
  // The loop ends at the first round whose fault did not fire, so a value above 5 means that at
  // least five calls of the delete were made to fail.
  EXPECT_GT(n, 5);
  EXPECT_LT(n, 200);
}

}  // namespace
