// The migration's walk through the platform's tree walker: a tree of every kind of entry
// (nothing outside it, nothing mounted inside, gets an ACL), and a folder swapped for a link
// to another folder while the conversion walks.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "migration_fixture.h"
#include "platform/fs/tree_walk_fixture.h"

namespace {

using tane_test::MigrationTest;

class MigrationWalkTest : public MigrationTest {
 protected:
  void TearDown() override {
    for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) umount2(it->c_str(), MNT_DETACH);
    TANETestReset();
  }
  std::vector<std::string> mounts_;
};

TEST_F(MigrationWalkTest, EveryKindOfEntry) {
  if (!tane_test::IsRoot()) GTEST_SKIP() << "devices and bind mounts need root";
  AddShare("docs", "", "bob", "");
  const std::string outside = env_.root().MakeDir("outside");
  tane_test::WriteFile(outside + "/secret", "SECRET");
  ASSERT_EQ(0, mkdir((outside + "/dir").c_str(), 0755));
  tane_test::WriteFile(outside + "/dir/secret", "SECRET");
  ASSERT_NO_FATAL_FAILURE(tane_test::MakeEveryKind(PathOf("docs"), outside, true, &mounts_));
  Json::Value last = RunMigrate(Shares({"docs"}), 0);
  EXPECT_FALSE(last.isMember("fail")) << last.toStyledString();
  EXPECT_TRUE(ReadRecord("docs").aclMode);
  for (const char* rel :
       {"d", "d/f", "hard2", "setuid", "setgid", "sticky", "sticky/own", "closed", "closed/inner"})
    EXPECT_TRUE(Inherits(ReadAcl(PathOf("docs") + "/" + rel))) << rel;
  for (const char* rel : {"/secret", "/dir", "/dir/secret"})
    EXPECT_FALSE(ReadAcl(outside + rel).present) << rel;
  for (const char* rel : {"inside", "outside", "fifo", "null", "sock"})
    EXPECT_TRUE(LoggedSkip("docs", rel)) << rel;
}

// A local user swaps a folder of a world-writable folder with a link to another share, again
// and again, while the conversion walks (each ACL write slowed down): the other share is
// never changed, and the folder is either converted or reported failed.
TEST_F(MigrationWalkTest, AFolderSwappedForALinkLeadsNowhereElse) {
  AddShare("a", "", "bob", "");
  AddShare("b", "", "bob", "");
  MakeDir("a", "pub/x");
  ASSERT_EQ(0, chmod((PathOf("a") + "/pub").c_str(), 01777));
  MakeDir("b", "y");
  for (int i = 0; i < 300; ++i) {
    MakeFile("a", "pub/x/f" + std::to_string(i));
    MakeFile("b", "y/f" + std::to_string(i));
  }
  ASSERT_EQ(0, symlink((PathOf("b") + "/y").c_str(), (PathOf("a") + "/pub/l").c_str()));
  TANETestAnswer("TANEACLSet.delay_us", 100);
  Json::Value last;
  long swaps = 0;
  {
    tane_test::Swapper swap(PathOf("a") + "/pub/x", PathOf("a") + "/pub/l");
    last = RunMigrate(Shares({"a"}), 0);
    swaps = swap.Stop();
  }
  EXPECT_GT(swaps, 0);
  int touched = 0;
  for (int i = 0; i < 300; ++i)
    touched += ReadAcl(PathOf("b") + "/y/f" + std::to_string(i)).present;
  EXPECT_EQ(0, touched) << "files of the other share given an ACL";
  EXPECT_FALSE(ReadAcl(PathOf("b") + "/y").present);
  if (!last.isMember("fail")) {
    EXPECT_TRUE(ReadRecord("a").aclMode);
  }
}

}  // namespace
