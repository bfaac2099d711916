// `tanectl system snapshot`: take, list, retention and the scheduled snapshot that the task
// scheduler runs, on real btrfs.
#include <sstream>

#include "module/snapshot/snapshot_fixture.h"
#include "tane/base/exec.h"
#include "tane/base/list.h"

namespace {

using tane_test::SnapshotModuleTest;

// Adds the command line to the snapshot fixture: commands run in a child process on the fixture's
// root, while attributes and events are read in this process.
class SnapshotCliTest : public SnapshotModuleTest {
 protected:
  int Ctl(std::vector<std::string> args, std::string* out = nullptr) {
    args.insert(args.begin(), {TANE_CTL_PATH, "system", "--root", env_.root().path(), "snapshot"});
    std::string text;
    int rc = KLIBCExecIO(args, "", &text);
    // Replaces the caller's text instead of adding to it, so one string can serve several calls.
    if (out) *out = text;
    return rc;
  }
  // Splits without the line ends. Empty text gives an empty list, and at(0) on that throws, which
  // fails the test if a command printed no name.
  std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  std::string Attr(const std::string& snap, const char* key) {
    tane::HashOwner attrs;
    // Stands for a key that is absent as well as for attributes that could not be read, and
    // differs from an empty value.
    std::string value = "(none)";
    if (TANEShareSnapAttrGet(share_, snap.c_str(), attrs.addr()) == 0 &&
        KLIBCSzHashGetValue(attrs.get(), key))
      value = KLIBCSzHashGetValue(attrs.get(), key);
    return value;
  }
};

TEST_F(SnapshotCliTest, TakeListRetentionAndScheduled) {
  std::string out;
  ASSERT_EQ(0, Ctl({"take", "--desc", "before upgrade", "--lock", "docs"}, &out));
  // `take` prints the new snapshot's name on its first line; the checks below use that name.
  const std::string locked = Lines(out).at(0);
  EXPECT_EQ("before upgrade", Attr(locked, "desc"));
  EXPECT_EQ("true", Attr(locked, "lock"));
  ASSERT_EQ(0, Ctl({"take", "docs"}, &out));
  const std::string plain = Lines(out).at(0);
  EXPECT_EQ("(none)", Attr(plain, "lock"));

  ASSERT_EQ(0, Ctl({"list", "docs"}, &out));
  EXPECT_EQ((std::vector<std::string>{plain, locked}), Lines(out));  // newest first

  // Keep the newest one: the scheduled snapshot stays, the plain one goes, the locked one
  // is always kept.
  ASSERT_EQ(0, Ctl({"retention", "docs", "1", "0"}));
  // The "--" ends the options, so docs is read as the share's name. Three snapshots exist for a
  // moment: with one to keep, scheduled stays as the newest, plain is deleted, and locked stays on
  // account of its lock.
  ASSERT_EQ(0, Ctl({"scheduled", "--", "docs"}, &out));
  const std::string scheduled = Lines(out).at(0);
  EXPECT_EQ("true", Attr(scheduled, "schedule_snapshot"));
  ASSERT_EQ(0, Ctl({"list", "docs"}, &out));
  EXPECT_EQ((std::vector<std::string>{scheduled, locked}), Lines(out));
  int byUser = 0, bySchedule = 0;
  for (const auto& e : Events()) {
    // The comparison's 0 or 1 is added to the count. The event number is tested first, so args[2]
    // is read only for the events counted here.
    byUser += e.event == 0x13C00001 && e.args[2] == "user";
    bySchedule += (e.event == 0x13C00001 || e.event == 0x13C00003) && e.args[2] == "schedule";
  }
  // The locked and the plain snapshot, both taken by hand.
  EXPECT_EQ(2, byUser);
  EXPECT_EQ(2, bySchedule);  // the scheduled snapshot and the retention's deletion

  static const struct {
    const char* what;
    std::vector<std::string> args;
    // 1 when a well-formed command fails on the share, 2 when the command itself is malformed.
    int rc;
  } kRefusals[] = {
      {"no such share", {"take", "nosuch"}, 1},
      {"retention not a number", {"retention", "docs", "x", "0"}, 2},
      {"unknown verb", {"frobnicate", "docs"}, 2},
      {"no name", {"list"}, 2},
  };
  for (const auto& c : kRefusals) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.rc, Ctl(c.args));
  }
}

}  // namespace
