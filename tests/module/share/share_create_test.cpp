// TANE.Core.Share create: the folder and its attributes, the share limit, the parameter and
// name checks, encryption, the feasibility check and the platform error table.
#include <sys/stat.h>

#include <string>

#include "module/share/share_create_fixture.h"
#include "tane/crypto/crypto.h"
#include "tane/base/error.h"
#include "tane/system/eventlog.h"
#include "tane/fs/fs.h"
#include "tane/base/list.h"
#include "tane/share/record.h"
#include "tane/service/service.h"
#include "tane/share/attr.h"
#include "tane/base/testing.h"

namespace {

using tane_test::ShareModuleTest;

// Each test sends a create through the module's table, then looks at three places: the answer, the
// log, and the share records and folders left behind. Refused requests are held to leaving neither
// a record nor a folder. Platform failures are forced either by function name, for one step with a
// known error, or by position, for the sweep at the end. An armed fault has to be reset before the
// test asks the platform anything else. Tests on btrfs or encrypted folders start with a
// TANE_REQUIRE_ macro naming what they need.
class CreateTest : public ShareModuleTest {};

TEST_F(CreateTest, CreatesTheFolderWithItsAttributes) {
  std::string vol = AddVolume();
  Json::Value info;
  info["desc"] = "team documents";
  info["hidden"] = true;
  info["hide_unreadable"] = true;
  info["enable_recycle_bin"] = true;
  info["recycle_bin_admin_only"] = true;
  info["advanceperm"]["disable_modify"] = true;
  info["advanceperm"]["disable_download"] = true;
  // Read before the create, so that the last check asks for exactly one more reload, whatever the
  // count was at the start.
  long reloads = TANEServiceTypeReloadCount(8);
  Json::Value answer = Create("docs", vol, info);
  ASSERT_TRUE(answer["success"].asBool()) << answer;
  EXPECT_EQ("docs", answer["data"]["name"].asString());
  EXPECT_TRUE(Exists(vol + "/docs"));
  struct stat st;
  // With recycle_bin_admin_only set, the bin must be open to its owner alone. The mask 07777 drops
  // the file type but keeps the setuid, setgid and sticky bits, so one of those would fail the
  // check too.
  ASSERT_EQ(0, stat((vol + "/docs/#recycle").c_str(), &st));
  EXPECT_EQ(0700u, st.st_mode & 07777);
  tane::ShareOwner share;
  ASSERT_EQ(0, TANEShareGet("docs", share.addr()));
  EXPECT_EQ("team documents", share->szComment);
  // Starting at -1 exposes a getter that reports success without writing its result. The hidden
  // flag reads back inverted: hidden true gives browseable 0.
  int value = -1;
  EXPECT_EQ(0, KLIBShareBrowseableGet(share.get(), &value));
  EXPECT_EQ(0, value);
  EXPECT_EQ(0, KLIBShareAdvancePrivGet(share.get(), &value));
  EXPECT_EQ(6, value);
  // Only these three bits are compared, so the create may set other status bits without failing
  // the test.
  const unsigned int bits =
      TANE_SHARE_ST_HIDE_UNREADABLE | TANE_SHARE_ST_RECYCLE | TANE_SHARE_ST_RECYCLE_ADMIN;
  EXPECT_EQ(bits, share->fStatus & bits);
  std::vector<TANELOGEVENT> events;
  // A limit of 1 must return the create's own event, so no other event may be written after it.
  ASSERT_EQ(1, TANELogList(1, &events));
  EXPECT_EQ(0x11800D26u, events[0].event);
  EXPECT_EQ("docs", events[0].args[0]);
  EXPECT_EQ(reloads + 1, TANEServiceTypeReloadCount(8));
}

// With no enable_recycle_bin in the request the bin stays off: no #recycle folder is made, and the
// event is 0x11800D27 where the test above gets 0x11800D26.
TEST_F(CreateTest, RecycleBinOffLogsTheOtherEvent) {
  std::string vol = AddVolume();
  ASSERT_TRUE(Create("plain", vol)["success"].asBool());
  EXPECT_FALSE(Exists(vol + "/plain/#recycle"));
  std::vector<TANELOGEVENT> events;
  ASSERT_EQ(1, TANELogList(1, &events));
  EXPECT_EQ(0x11800D27u, events[0].event);
}

TEST_F(CreateTest, BtrfsSubvolumeWithCopyOnWriteAndCompression) {
  std::string dir;
  // dir must be filled before AddVolume, which makes an ordinary fresh directory under the test
  // root when it gets an empty path.
  TANE_REQUIRE_BTRFS(dir);
  std::string vol = AddVolume(TANE_VOL_INTERNAL, dir);
  static const struct {
    const char* name;
    bool cow, compress;
  } kCases[] = {{"nocow", false, false}, {"packed", true, true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Json::Value info;
    info["enable_share_cow"] = c.cow;
    info["enable_share_compress"] = c.compress;
    Json::Value answer = Create(c.name, vol, info);
    ASSERT_TRUE(answer["success"].asBool()) << answer;
    std::string path = vol + "/" + c.name;
    EXPECT_EQ(1, TANEBtrfsIsSubVol(path.c_str()));
    // The getter reports the absence of copy-on-write, so the expectation is inverted: "nocow"
    // (cow false) expects 1 and "packed" (cow true) expects 0. Compression on the next line is not
    // inverted.
    EXPECT_EQ(c.cow ? 0 : 1, KLIBFSGetBTRFSNodatacow(path.c_str()));
    EXPECT_EQ(c.compress ? 1 : 0, KLIBFSGetBTRFSCompression(path.c_str()));
  }
  tane_test::RemoveTree(dir);
}

TEST_F(CreateTest, ShareLimit) {
  std::string vol = AddVolume();
  // s0 to s15 fill the limit of 16 that holds while maxshares is not set, so the next create is
  // the 17th share and gets 3309. Adding the records directly keeps the create under test the only
  // one that goes through the module.
  for (int i = 0; i < 16; ++i) AddRecord("s" + std::to_string(i), vol);
  EXPECT_EQ(3309, Code(Create("one-more", vol)));
  EXPECT_FALSE(Exists(vol + "/one-more"));
  // The same request now fits, as 16 existing shares plus this one make 17. It also shows that the
  // setting is read again after a refusal.
  SetConf("maxshares", "17");
  EXPECT_TRUE(Create("one-more", vol)["success"].asBool());
}

TEST_F(CreateTest, ExistingNameIsLogged) {
  std::string vol = AddVolume();
  ASSERT_TRUE(Create("docs", vol)["success"].asBool());
  // Names clash regardless of case, while the log line quotes the spelling that was asked for,
  // DOCS, and not the stored docs.
  EXPECT_EQ(3301, Code(Create("DOCS", vol)));
  EXPECT_TRUE(env_.HasLog("Error: Share DOCS is already exists."));
}

// Bad input gets a clear code and changes nothing.
TEST_F(CreateTest, BadInputChangesNothing) {
  std::string vol = AddVolume();
  // This directory exists but is never registered, so the 3304 below comes from the missing
  // registration and not from a missing path.
  std::string stray = env_.root().MakeDir("notavolume");
  // The outer name is present here, which shows that it does not stand in for the one inside
  // shareinfo.
  Json::Value noName;
  noName["name"] = "x";
  noName["shareinfo"]["vol_path"] = vol;
  Json::Value noVol;
  noVol["name"] = "x";
  noVol["shareinfo"]["name"] = "x";
  // Everything inside shareinfo is valid, so only the numeric outer name can cause the 403.
  Json::Value numberName;
  numberName["name"] = 5;
  numberName["shareinfo"]["name"] = "x";
  numberName["shareinfo"]["vol_path"] = vol;
  // In the control character case the z after \x01 is not a hex digit, so the escape ends there
  // and the byte is 0x01. The first five rows use a registered volume, which leaves the name as
  // the only reason to refuse.
  static const struct {
    const char* what;
    std::string name;
    std::string vol;
    int code;
  } kCases[] = {
      {"slash", "a/b", vol, 3319},  {"control character", "a\x01z", vol, 3319},
      {"empty", "", vol, 3319},     {"over-long", std::string(65, 'n'), vol, 3319},
      {"dot-dot", "..", vol, 3319}, {"unregistered volume", "x", stray, 3304},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.code, Code(Create(c.name, c.vol)));
  }
  EXPECT_EQ(403, Code(Share("create", noName)));
  EXPECT_TRUE(env_.HasLog("Missing 'name' in shareInfo object."));
  EXPECT_EQ(403, Code(Share("create", noVol)));
  EXPECT_TRUE(env_.HasLog("Missing 'vol_path' in shareInfo object."));
  EXPECT_EQ(403, Code(Share("create", numberName)));
  tane::ListOwner list(KLIBCSzListAlloc(8));
  EXPECT_EQ(0, TANEShareEnum(list.addr(), 0xFFF));
  // A name of "a/b" taken as a path would leave a folder "a" on the volume, so that is the
  // leftover to look for.
  EXPECT_FALSE(Exists(vol + "/a"));
  EXPECT_FALSE(Exists(stray + "/x"));
}

TEST_F(CreateTest, StoresTheNormalisedName) {
  std::string vol = AddVolume();
  // Both spell the same word: the first ends in a plain e followed by the combining accent U+0301,
  // the second in the single character U+00E9.
  const std::string decomposed = "Cafe\xcc\x81", composed = "Caf\xc3\xa9";
  Json::Value answer = Create(decomposed, vol);
  ASSERT_TRUE(answer["success"].asBool()) << answer;
  // The answer echoes the spelling the caller sent, while the record and the folder below use the
  // composed form.
  EXPECT_EQ(decomposed, answer["data"]["name"].asString());
  tane::ShareOwner share;
  ASSERT_EQ(0, TANEShareGet(composed.c_str(), share.addr()));
  EXPECT_EQ(composed, share->szName);
  EXPECT_TRUE(Exists(vol + "/" + composed));
}

TEST_F(CreateTest, EncryptionParametersAreCheckedFirst) {
  std::string vol = AddVolume();
  Json::Value noPassword;
  noPassword["encryption"] = true;
  Json::Value autoOnPlain;
  autoOnPlain["encryption"] = false;
  autoOnPlain["enc_auto_mount"] = true;
  Json::Value badPassword;
  badPassword["encryption"] = true;
  badPassword["enc_passwd"] = "";
  // All three cases get the same code, 3300, so only the log text tells which check refused the
  // request.
  static const struct {
    const char* what;
    const Json::Value* info;
    const char* log;
  } kCases[] = {
      {"no password", &noPassword, "failed to set encryption share, loss parameter"},
      {"auto mount on a plain share", &autoOnPlain, "can't set auto mount on normal share"},
      {"invalid password", &badPassword, "invalid password"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(3300, Code(Create("enc", vol, *c.info)));
    EXPECT_TRUE(env_.HasLog(c.log));
    EXPECT_FALSE(HasShare("enc"));
    EXPECT_FALSE(Exists(vol + "/enc"));
    // The @name@ folder is where the encrypted data of a share lives, so it has to be absent along
    // with the visible folder.
    EXPECT_FALSE(Exists(vol + "/@enc@"));
  }
}

TEST_F(CreateTest, EncryptedFolderIsMountedAndFilesLandEncrypted) {
  TANE_REQUIRE_FUSE();
  std::string vol = AddVolume();
  Json::Value info;
  info["encryption"] = true;
  info["enc_passwd"] = "pass phrase 7";
  Json::Value answer = Create("vault", vol, info);
  ASSERT_TRUE(answer["success"].asBool()) << answer;
  // The visible folder must be a FUSE mount already when the create answers, or the file written
  // next would land unencrypted in a plain folder.
  EXPECT_EQ(TANE_FS_FUSE, TANEFSIsInMountTable((vol + "/vault").c_str()));
  { std::ofstream(vol + "/vault/report.txt") << "quarterly numbers"; }
  EXPECT_TRUE(Exists(vol + "/@vault@/gocryptfs.conf"));
  // gocryptfs encrypts file names as well as contents, so the clear name must not show up on the
  // encrypted side.
  EXPECT_FALSE(Exists(vol + "/@vault@/report.txt"));
  // The password must not appear in any log line the create produced.
  for (const std::string& line : env_.Logs()) {
    EXPECT_EQ(std::string::npos, line.find("pass phrase 7")) << line;
  }
  // Once unmounted, the visible folder no longer shows the file, which proves that it was stored
  // through the mount.
  TANEShareEncShareUnmount("vault");
  EXPECT_FALSE(Exists(vol + "/vault/report.txt"));
}

TEST_F(CreateTest, FeasibilityConflicts) {
  std::string vol = AddVolume();
  // The two rules on softone check that texts for one name are collected in the order they were
  // added. A soft rule blocks a create just as a hard one does: both get 3343.
  ASSERT_EQ(0, TANEFeasibilityRuleAdd(26, "hardone", TANE_FEASIBILITY_HARD, "used by backup"));
  ASSERT_EQ(0, TANEFeasibilityRuleAdd(26, "softone", TANE_FEASIBILITY_SOFT, "index rebuild"));
  ASSERT_EQ(0, TANEFeasibilityRuleAdd(26, "softone", TANE_FEASIBILITY_SOFT, "quota off"));
  static const struct {
    const char* name;
    const char* level;
    std::vector<std::string> texts;
  } kCases[] = {
      {"hardone", "hard", {"used by backup"}},
      {"softone", "soft", {"index rebuild", "quota off"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Json::Value answer = Create(c.name, vol);
    EXPECT_EQ(3343, Code(answer));
    // For softone this builds {"soft": {"softone": ["index rebuild", "quota off"]}}. Comparing the
    // whole object also catches an extra level or name.
    Json::Value expected(Json::objectValue);
    for (const auto& t : c.texts) expected[c.level][c.name].append(t);
    EXPECT_EQ(expected, answer["error"]["errors"]);
    EXPECT_FALSE(HasShare(c.name));
  }
}

TEST_F(CreateTest, PlatformErrorTable) {
  std::string vol = AddVolume();
  // Each row maps an error returned by TANEShareCreate to the module's code and a fragment of its
  // log line. Fragments such as "[0xD700" leave the bracket open because more text follows the
  // error number.
  static const struct {
    int err;
    int code;
    const char* log;
  } kCases[] = {
      {0x1300, 3301, "Error: Share x is already exists."},
      {0xD700, 3302, "Error: ACL is not support for this volume or share name x.[0xD700"},
      {0xE800, 3303, "Error: x Encrtyption is not support."},
      {0xBE00, 3304, "is invalid."},
      {0x1200, 3305, "Error: Share name x is invalid."},
      {0xE700, 3312, "The destination directory alredy exist, name:x, path: "},
      {0x0B00, 3320, "Error: Write failed: "},
      {0x0E00, 3300, "Error: x share create failed.[0x0E00"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.code);
    // Every row uses the share name x, so old lines are cleared to make sure the message comes
    // from this row's error.
    env_.ClearLogs();
    TANETestFailNext("TANEShareCreate", c.err);
    EXPECT_EQ(c.code, Code(Create("x", vol)));
    EXPECT_TRUE(env_.HasLog(c.log));
    EXPECT_FALSE(HasShare("x"));
  }
  TANETestReset();
}

TEST_F(CreateTest, ReservedNamesOnAUsbStation) {
  std::string dir;
  TANE_REQUIRE_BTRFS(dir);  // a volume whose file-system type is not 2
  std::string vol = AddVolume(TANE_VOL_INTERNAL, dir);
  SetConf("usbstation", "yes");
  // The reserved names have different codes, 3120 for homes and 3313 for web, and web is refused
  // in upper case too.
  EXPECT_EQ(3120, Code(Create("homes", vol)));
  EXPECT_EQ(3313, Code(Create("web", vol)));
  EXPECT_EQ(3313, Code(Create("WEB", vol)));
  EXPECT_FALSE(HasShare("homes"));
  EXPECT_FALSE(HasShare("web"));
  Json::Value answer = Create("stuff", vol);  // other names go to the bin folder
  ASSERT_TRUE(answer["success"].asBool()) << answer;
  EXPECT_TRUE(Exists(vol + "/@sharebin/stuff"));
  tane_test::RemoveTree(dir);
}

}  // namespace

namespace {

using tane_test::ShareModuleTest;

class CreateFaultTest : public ShareModuleTest {};

// Fails the Nth fallible platform call of a create, for N = 1, 2, ... until none fires: the
// answer is a success with the share made, or an error with nothing left behind.
TEST_F(CreateFaultTest, EveryFaultIsACleanAnswer) {
  std::string vol = AddVolume();
  Json::Value info;
  info["desc"] = "d";
  info["enable_recycle_bin"] = true;
  // Declared outside the loop because the final value is checked afterwards. The cap of 200 stops
  // a sweep in which a fault keeps firing.
  int n = 1;
  for (; n < 200; ++n) {
    SCOPED_TRACE(n);
    TANETestReset();
    TANETestFailNth(n, TANE_ERR_IO);
    Json::Value answer = Create("faulty", vol, info);
    bool fired = TANETestFaultFired();
    // Disarms a fault the create did not reach. Otherwise the checks and the delete below could
    // trip over it.
    TANETestReset();
    // A success is accepted even if the fault fired, provided the share is complete.
    if (answer["success"].asBool()) {
      EXPECT_TRUE(HasShare("faulty"));
      EXPECT_TRUE(Exists(vol + "/faulty"));
      // The share is removed so that the next round starts without it; a leftover would make the
      // next create fail on the existing name instead of on the fault.
      tane::ListOwner list(KLIBCSzListAlloc(1));
      KLIBCSzListPush(list.addr(), "faulty");
      tane::MResultOwner result;
      ASSERT_EQ(0, TANEShareDelete(list.get(), 1, result.addr()));
    } else {
      EXPECT_FALSE(HasShare("faulty"));
      EXPECT_FALSE(Exists(vol + "/faulty"));
    }
    // Leaving only after the checks means the first undisturbed run is verified as well. If a
    // create made 30 fallible calls, round 31 would be that run and n would end at 31.
    if (!fired) break;
  }
  EXPECT_GT(n, 10);  // the create passes many fault points
  EXPECT_LT(n, 200);
}

TEST_F(CreateFaultTest, FailedFirstMountRemovesTheShare) {
  TANE_REQUIRE_FUSE();
  std::string vol = AddVolume();
  Json::Value info;
  info["encryption"] = true;
  info["enc_passwd"] = "pass phrase 7";
  // The mount comes after the share has been made, so the create has to take back the record and
  // both folders. The same error, 0xE700, gives 3312 when TANEShareCreate returns it, but 3300
  // here.
  TANETestFailNext("TANEShareEncShareMount", TANE_ERR_DEST_EXISTS);
  EXPECT_EQ(3300, Code(Create("vault", vol, info)));
  TANETestReset();
  EXPECT_TRUE(env_.HasLog("Encryption share mount failed.[0xE700"));
  EXPECT_FALSE(HasShare("vault"));
  EXPECT_FALSE(Exists(vol + "/vault"));
  EXPECT_FALSE(Exists(vol + "/@vault@"));
}

}  // namespace
