// `tanectl system` verbs of the share facts: each changes what the platform then reports.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/root_fixture.h"
#include "support/share_record.h"
#include "tane/base/exec.h"
#include "tane/share/record.h"
#include "tane/share/attr.h"
#include "tane/fs/volume.h"

namespace {

// Every verb runs in a child process on root_, and the result is read back here through the
// library. SetUp provides the one share, "docs", that the verbs act on.
class SystemShareVerbs : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string vol;
    ASSERT_EQ(0, tane_test::AddShareOnNewVolume(root_, "docs", &vol));
  }
  int Ctl(std::vector<std::string> args) {
    args.insert(args.begin(), {TANE_CTL_PATH, "system", "--root", root_.path()});
    std::string out;
    return KLIBCExecIO(args, "", &out);
  }
  // Reads a boolean attribute of the stored record through getter.
  int Flag(int (*getter)(PTANESHARE, int*)) {
    tane::ShareOwner share;
    int value = -1;
    if (TANEShareGet("docs", share.addr()) == 0) getter(share.get(), &value);
    return value;
  }
  tane_test::TestRoot root_;
};

TEST_F(SystemShareVerbs, FlagsListsAndRegistrations) {
  const struct {
    const char* flag;
    int (*getter)(PTANESHARE, int*);
  } kFlags[] = {{"cluster", KLIBShareIsClusterGet},
                {"win-acl", KLIBShareIsWinShareGet},
                {"skip-smb", KLIBShareIsSkipSmbPermGet}};
  for (const auto& f : kFlags) {
    SCOPED_TRACE(f.flag);
    // On comes first, so that the 0 after off is a real change and not just the initial state.
    ASSERT_EQ(0, Ctl({"share-flag", "docs", f.flag, "on"}));
    EXPECT_EQ(1, Flag(f.getter));
    ASSERT_EQ(0, Ctl({"share-flag", "docs", f.flag, "off"}));
    EXPECT_EQ(0, Flag(f.getter));
  }
  // This call and the next have one fault each: an unknown flag on a share that exists, then a
  // known flag on a share that does not.
  EXPECT_NE(0, Ctl({"share-flag", "docs", "nonsense", "on"}));
  EXPECT_NE(0, Ctl({"share-flag", "missing", "cluster", "on"}));

  ASSERT_EQ(0, Ctl({"synced-share", "add", "docs"}));
  EXPECT_EQ(1, TANES2SIsSyncedShare("docs"));
  ASSERT_EQ(0, Ctl({"service-share", "add", "docs"}));
  EXPECT_EQ(1, KLIBShareIsServiceShareName("docs"));
  ASSERT_EQ(0, Ctl({"share-readonly", "add", "docs", "replication", "a replica"}));
  char* reason = nullptr;
  // With a registration in place the result is 0 and reason receives the text given to `add`. It
  // starts as null so that a call which sets nothing is caught before the comparison; the caller
  // frees it.
  ASSERT_EQ(0, TANEShareAttrReadOnlyCanReg("docs", 0, &reason));
  ASSERT_NE(nullptr, reason);
  EXPECT_STREQ("a replica", reason);
  free(reason);
  // Removal needs the share and "replication" but not the reason text. The read-only flag must
  // then be 0.
  ASSERT_EQ(0, Ctl({"share-readonly", "remove", "docs", "replication"}));
  EXPECT_EQ(0, Flag(KLIBShareIsReadOnlyGet));
  // Refused because nothing follows the share's name.
  EXPECT_NE(0, Ctl({"share-readonly", "add", "docs"}));
}

}  // namespace
