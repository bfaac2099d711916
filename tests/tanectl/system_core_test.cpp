// `tanectl system` core verbs, run as the real program against a test root.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/root_fixture.h"
#include "tane/base/conf.h"
#include "tane/base/exec.h"
#include "tane/account/user.h"
#include "tane/fs/volume.h"

namespace {

// The program runs as a child process while the checks call the library in this one, so what they
// share is the files under root_. A passing check therefore shows that the command stored its
// change.
class CoreCliTest : public ::testing::Test {
 protected:
  tane_test::TestRoot root_;

  // Runs `tanectl system ARGS` with input on standard input; returns the exit status.
  int Ctl(std::vector<std::string> args, const std::string& input = "") {
    // args is a copy, so the caller's list stays as it was and a test names only what follows
    // `system`. The program's output is dropped; only the status counts here.
    args.insert(args.begin(), {TANE_CTL_PATH, "system"});
    std::string out;
    return KLIBCExecIO(args, input, &out);
  }
};

TEST_F(CoreCliTest, InitVolumeUserGroupSetting) {
  // TANE_ROOT (set by the fixture) names the root; --root may name it too.
  ASSERT_EQ(0, Ctl({"init"}));
  // --root stands before the verb, as an option of `system` itself.
  ASSERT_EQ(0, Ctl({"--root", root_.path(), "volume", "add", root_.path() + "/volume1", "--kind",
                    "sd", "--display", "Card"}));
  // The password is checked below without the line feed, which must not become part of it. The
  // name is later looked up as "zoë" and "ZOË", so case must not matter for the non-ASCII letter
  // either.
  ASSERT_EQ(0, Ctl({"user", "add", "Zoë", "--uid", "1500", "--password-stdin"}, "pw ünï\n"));
  ASSERT_EQ(0, Ctl({"user", "add", "svc", "--internal", "--source", "domain"}));
  ASSERT_EQ(0, Ctl({"group", "add", "staff", "--gid", "3000"}));
  ASSERT_EQ(0, Ctl({"group", "member", "administrators", "zoë"}));
  ASSERT_EQ(0, Ctl({"setting", "set", "maxshares", "20"}));
  // A value other than the 20 set above, so the checks can tell the setting from its default.
  ASSERT_EQ(0, Ctl({"setting", "set", "maxshares", "16", "--defaults"}));

  struct stat st;
  EXPECT_EQ(0, stat(root_.Path("/var/lib/tane/tane.db").c_str(), &st));
  TANEVOLUME vol;
  ASSERT_EQ(0, TANEVolumeGet((root_.path() + "/volume1").c_str(), &vol));
  EXPECT_EQ(TANE_VOL_SD, vol.kind);
  EXPECT_EQ("Card", vol.displayName);
  TANEUSERREC user;
  ASSERT_EQ(0, TANEUserRecGet("zoë", &user));
  EXPECT_EQ(1500u, user.uid);
  EXPECT_EQ(1, TANEUserCheckPassword("zoë", "pw ünï"));
  ASSERT_EQ(0, TANEUserRecGet("svc", &user));
  EXPECT_TRUE(user.internal);
  EXPECT_EQ(TANE_SRC_DOMAIN, user.source);
  // This user was added without a password, and an empty one must not match: 1 means a match, 0
  // none.
  EXPECT_EQ(0, TANEUserCheckPassword("svc", ""));
  TANEGROUPREC group;
  ASSERT_EQ(0, TANEGroupRecGet("STAFF", &group));
  EXPECT_EQ(3000u, group.gid);
  EXPECT_EQ(1, TANEGroupHasMember("administrators", "Zoë"));
  // Still 20, although the default of 16 was written after it.
  EXPECT_EQ("20", TaneConf().Def("maxshares", ""));
  EXPECT_EQ(1, KLIBCFileCheckKeyValue("/etc.defaults/taneinfo.conf", "maxshares", "16"));

  // Replaces the password: the new one must match and the old one must stop matching.
  ASSERT_EQ(0, Ctl({"user", "passwd", "ZOË"}, "next\n"));
  EXPECT_EQ(1, TANEUserCheckPassword("zoë", "next"));
  EXPECT_EQ(0, TANEUserCheckPassword("zoë", "pw ünï"));
  // Existing names fail cleanly.
  EXPECT_EQ(1, Ctl({"user", "add", "ZOË"}));
  // The group exists, so the unknown user is what fails. The status is 1, not the 2 of a malformed
  // command.
  EXPECT_EQ(1, Ctl({"group", "member", "staff", "nobody"}));
}

TEST_F(CoreCliTest, InitCopiesTheRootTemplateAndKeepsLocalFiles) {
  std::string tmpl = std::string(TANE_SOURCE_DIR) + "/rootfs";
  std::string fresh = root_.MakeDir("fresh");
  // Set in root_, not in fresh, so that the init of root_ at the end finds a local setting to
  // keep.
  ASSERT_EQ(0, Ctl({"setting", "set", "kept", "yes"}));
  // The environment still names root_; --root has to win for the files to appear in fresh.
  ASSERT_EQ(0, Ctl({"--root", fresh, "init"}));
  struct stat st;
  EXPECT_EQ(0, stat((fresh + "/usr/tane/bin").c_str(), &st));
  EXPECT_EQ(0, stat((fresh + "/var/lib/tane/tane.db").c_str(), &st));
  // This file is expected in the new root only if the source tree's template has it.
  if (stat((tmpl + "/etc.defaults/taneinfo.conf").c_str(), &st) == 0) {
    EXPECT_EQ(0, stat((fresh + "/etc.defaults/taneinfo.conf").c_str(), &st));
  }
  // A second init leaves settings made since alone.
  ASSERT_EQ(0, Ctl({"init"}));
  EXPECT_EQ("yes", TaneConf().Def("kept", ""));
}

TEST_F(CoreCliTest, BadCommandsAreUsageErrors) {
  // Each entry is malformed in its own way. "12x", for one, begins with a valid number, so the
  // whole text has to be checked and not just its start.
  static const struct {
    std::vector<std::string> args;
  } kCases[] = {
      {{"bogus"}},
      {{"volume", "add", "/x", "--kind", "floppy"}},
      {{"volume", "remove", "/x"}},
      {{"user", "add"}},
      {{"user", "add", "a", "--uid", "12x"}},
      {{"user", "add", "a", "--password", "secret"}},
      {{"group", "add", "g", "--source", "cloud"}},
      {{"setting", "set", "k"}},
      {{"setting", "set", "k", "v", "--other"}},
      {{"--root"}},
  };
  for (const auto& c : kCases) {
    // The entry with only "--root" has no second argument, hence the size check.
    SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    EXPECT_EQ(2, Ctl(c.args));
  }
  TANEUSERREC user;
  // Several entries name the user "a" next to a bad option; none of them may have created it
  // before failing.
  EXPECT_EQ(-1, TANEUserRecGet("a", &user));
}

}  // namespace
