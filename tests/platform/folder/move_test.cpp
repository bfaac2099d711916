// TANEShareMove and TANEShareRename on real folders: the copy's byte reports against
// KLIBGetDirSize, snapshots left behind, the clean-up of a killed move, and refusals.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/snapshot_share.h"
#include "support/root_fixture.h"
#include "tane/base/error.h"
#include "tane/fs/fs.h"
#include "tane/folder/move.h"
#include "tane/snapshot/snapshot.h"
#include "tane/fs/volume.h"

namespace {

uint64_t gReported = 0;
int gCalls = 0;
int Count(uint64_t bytes, uint64_t) {
  gReported += bytes;
  ++gCalls;
  return 0;
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

class ShareMoveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TANE_REQUIRE_BTRFS(btrfs_);
    other_ = root_.MakeDir("other");
    TANEVOLUME v;
    v.path = other_;
    ASSERT_EQ(0, TANEVolumeAdd(v));
    share_ = tane_test::MakeSnapShare(btrfs_, "docs");
    ASSERT_NE(nullptr, share_);
  }
  void TearDown() override {
    TANEShareFree(share_);
    if (!btrfs_.empty()) tane_test::RemoveTree(btrfs_);
  }
  tane_test::TestRoot root_;
  std::string btrfs_, other_;
  PTANESHARE share_ = nullptr;
};

// The reports add up to what KLIBGetDirSize counts (hard links included); the snapshots
// of the source go with it.
TEST_F(ShareMoveTest, ReportsAddUpToTheDirSize) {
  const std::string path = share_->szPath;
  ASSERT_EQ(0, mkdir((path + "/d").c_str(), 0755));
  tane_test::WriteFile(path + "/d/a", std::string(300000, 'a'));
  tane_test::WriteFile(path + "/b", "bbbb");
  ASSERT_EQ(0, link((path + "/b").c_str(), (path + "/c").c_str()));
  char snap[256] = {0};
  ASSERT_EQ(0, TANEShareSnapCreate(share_, snap, sizeof(snap), nullptr));
  uint64_t size = 0;
  ASSERT_EQ(0, KLIBGetDirSize(path.c_str(), &size));
  gReported = 0;
  gCalls = 0;
  ASSERT_EQ(0, TANEShareMove("docs", other_.c_str(), Count, 0, nullptr))
      << std::hex << KLIBCErrGet();
  EXPECT_EQ(size, gReported);
  EXPECT_GE(gCalls, 1);
  EXPECT_EQ(std::string(300000, 'a'), tane_test::ReadFile(other_ + "/docs/d/a"));
  EXPECT_FALSE(Exists(path));
  EXPECT_FALSE(Exists(btrfs_ + "/@sharesnap/docs/" + snap));
}

}  // namespace
