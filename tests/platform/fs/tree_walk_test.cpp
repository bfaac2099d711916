// The tree walker through its callers: a tree of every kind of entry through the clone's
// copy, the move's copy and tanectl's template copy; a failing listing, a mount appearing
// during a move, and folders swapped for links and files for FIFOs while each walks.
#include <btrfsutil.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "platform/fs/tree_walk_fixture.h"
#include "tane/crypto/crypto.h"
#include "tane/share/record.h"
#include "tane/folder/move.h"
#include "tane/fs/tree_walk.h"

namespace tane_test {
namespace {

// The copy of tanectl's `system init` (host/cli/system_core.cpp): merged into what exists,
// modes only, nothing mounted inside.
int TanectlCopy(const std::string& from, const std::string& to) {
  tane::TreeCopyOptions copy;
  copy.flags = tane::kTreeMerge | tane::kTreeSkipMounts;
  return tane::TreeCopy(from, to, copy) == 0 ? 0 : KLIBCErrGet();
}

// What tanectl's copy keeps of a picture: no FIFO or device, hard links as separate files,
// the owner the copier's; folders made by mkdir(2) with the mode (no set-group-id bit).
std::map<std::string, std::string> AsTanectlCopies(std::map<std::string, std::string> p) {
  p.erase("fifo");
  p.erase("null");
  p["setgid"] = "d 775 0:0";
  char owner[32];
  snprintf(owner, sizeof(owner), "%u:%u", geteuid(), getegid());
  for (auto& e : p) {
    std::string& d = e.second;
    const size_t a = d.find(' ', 2), b = d.find(' ', a + 1);
    d = d.substr(0, a + 1) + owner + (b == std::string::npos ? "" : d.substr(b));
    const size_t hash = d.find(" #");
    if (hash != std::string::npos) d.resize(hash);
  }
  return p;
}

class TreeWalkTest : public TreeFixture {
 public:
  void TearDown() override {
    if (share_ && share_->szName == "transform") TANEShareEncShareUnmount("transform");
    TreeFixture::TearDown();
  }
};

TEST_F(TreeWalkTest, EveryKindOfEntryThroughEachCaller) {
  if (!IsRoot()) GTEST_SKIP() << "devices and bind mounts need root";
  struct Case {
    const char* caller;
    bool mounts;  // the move refuses a tree with a mount inside (below)
    std::function<int(TreeWalkTest*)> run;
    std::string copy;  // where the copy is, below other_
    std::function<std::map<std::string, std::string>(std::map<std::string, std::string>)> expect;
  };
  const Case cases[] = {
      {"clone", true, [](TreeWalkTest* t) { return t->Clone("copy"); }, "copy", Kept},
      {"move", false, [](TreeWalkTest* t) { return t->Move(); }, "move", Kept},
      // Encrypted: copied into the new cipher folder's mount, then mounted at other_.
      {"transform", false,
       [](TreeWalkTest* t) {
         TANESHAREARGS args;
         args.encPassword = "pass phrase 7";
         return TANEShareTransform("transform", t->other_.c_str(), nullptr, 0, &args) == 0
                    ? 0
                    : KLIBCErrGet();
       },
       "transform", Kept},
      {"tanectl", true,
       [](TreeWalkTest* t) {
         mkdir((t->other_ + "/init").c_str(), 0755);
         const mode_t old = umask(0);
         int rc = TanectlCopy(t->src_, t->other_ + "/init");
         umask(old);
         return rc;
       },
       "init", [](std::map<std::string, std::string> p) { return AsTanectlCopies(Kept(p)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caller);
    const bool encrypts = std::string(c.caller) == "transform";
    if (encrypts && !HaveFuse()) {
      if (InCi()) ADD_FAILURE() << "/dev/fuse is not available";
      continue;
    }
    ASSERT_NO_FATAL_FAILURE(Fresh(c.caller));
    ASSERT_NO_FATAL_FAILURE(MakeEveryKind(src_, c.mounts));
    const auto before = Picture(src_);
    const auto outsideBefore = Picture(outside_);
    ASSERT_EQ(0, c.run(this)) << std::hex << KLIBCErrGet();
    const std::string copy = other_ + "/" + c.copy;
    EXPECT_EQ(c.expect(before), Picture(copy));
    EXPECT_FALSE(HoldsSecret(copy));
    EXPECT_EQ(outsideBefore, Picture(outside_));
    struct stat a, b;
    if (std::string(c.caller) != "tanectl") {
      // Hard links stay links, the set-id and sticky bits are kept.
      ASSERT_EQ(0, lstat((copy + "/d/f").c_str(), &a));
      ASSERT_EQ(0, lstat((copy + "/hard2").c_str(), &b));
      EXPECT_EQ(a.st_ino, b.st_ino);
      EXPECT_EQ(3u, a.st_nlink);
      for (auto m : {std::make_pair("setuid", 04755), {"setgid", 02775}, {"sticky", 01777}}) {
        ASSERT_EQ(0, lstat((copy + "/" + m.first).c_str(), &a)) << m.first;
        EXPECT_EQ(static_cast<mode_t>(m.second), a.st_mode & 07777) << m.first;
      }
    } else {
      // Merging again keeps what is there.
      WriteFile(copy + "/d/f", "changed");
      EXPECT_EQ(0, TanectlCopy(src_, copy));
      EXPECT_EQ("changed", ReadFile(copy + "/d/f"));
    }
  }
}

// A listing that fails part way (the disk's read error, through the seam) fails the copy;
// the move keeps its source and leaves nothing at the destination.
TEST_F(TreeWalkTest, AFailingListingIsAnsweredAndKeepsTheSource) {
  struct Case {
    const char* caller;
    std::function<int(TreeWalkTest*)> run;
    const char* dest;
  } cases[] = {
      {"clone", [](TreeWalkTest* t) { return t->Clone("copy"); }, "copy"},
      {"move", [](TreeWalkTest* t) { return t->Move(); }, "move"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caller);
    ASSERT_NO_FATAL_FAILURE(Fresh(c.caller));
    for (const char* dir : {"/a", "/b"}) {
      ASSERT_EQ(0, mkdir((src_ + dir).c_str(), 0755));
      for (int i = 0; i < 20; ++i) WriteFile(src_ + dir + "/f" + std::to_string(i), "data");
    }
    const auto before = Picture(src_);
    TANETestAnswer("TANETreeWalk.list_eio_depth", 2);  // the listings of a and b
    EXPECT_EQ(TANE_ERR_IO, c.run(this));
    TANETestReset();
    EXPECT_EQ(before, Picture(src_));
    struct stat st;
    EXPECT_NE(0, lstat((other_ + "/" + c.dest).c_str(), &st));
  }
}

// A mount made inside the folder while it is being moved is not entered: the move fails
// with 0x9A00 and copies nothing of it.
int gMountOnce = 0;
std::vector<std::string>* gMountsAt = nullptr;
std::string gMountFrom;
int MountInside(uint64_t, uint64_t) {
  if (gMountOnce++ == 0)
    for (const std::string& at : *gMountsAt)
      mount(gMountFrom.c_str(), at.c_str(), nullptr, MS_BIND, nullptr);
  return 0;
}

TEST_F(TreeWalkTest, MoveDoesNotEnterAMountMadeDuringTheCopy) {
  if (!IsRoot()) GTEST_SKIP() << "bind mounts need root";
  std::vector<std::string> points;
  for (int i = 0; i < 30; ++i) {
    char name[16];
    snprintf(name, sizeof(name), "/%02d", i);
    ASSERT_EQ(0, mkdir((src_ + name).c_str(), 0755));
    WriteFile(src_ + name + "/file", std::string(4096, 'a'));
    ASSERT_EQ(0, mkdir((src_ + name + "/m").c_str(), 0755));
    points.push_back(src_ + name + "/m");
  }
  mounts_ = points;
  gMountOnce = 0;
  gMountsAt = &points;
  gMountFrom = outside_ + "/dir";
  TANETestAnswer("TANEShareMoveDelayMs", 10);  // the first report comes after ~20 files
  EXPECT_NE(0, TANEShareMove("src", other_.c_str(), MountInside, 0, nullptr));
  EXPECT_EQ(TANE_ERR_HAS_MOUNT, KLIBCErrGet());
  EXPECT_GT(gMountOnce, 0);
  EXPECT_FALSE(HoldsSecret(other_));
  struct stat st;
  EXPECT_EQ(0, lstat((src_ + "/00/file").c_str(), &st));
  EXPECT_EQ("SECRET", ReadFile(outside_ + "/dir/secret"));
}

// A folder swapped for a link to outside the tree and a file for a FIFO, again and again
// while each caller walks: no walk hangs, nothing outside is copied or changed, and what
// is answered success holds no part of it.
TEST_F(TreeWalkTest, SwapsDuringTheWalkAreAnsweredNeverFollowed) {
  struct Case {
    const char* caller;
    std::function<int(TreeWalkTest*, int)> run;
    int rounds;
  } cases[] = {
      {"clone", [](TreeWalkTest* t, int i) { return t->Clone("c" + std::to_string(i)); }, 6},
      {"tanectl",
       [](TreeWalkTest* t, int i) {
         const std::string to = t->other_ + "/t" + std::to_string(i);
         mkdir(to.c_str(), 0755);
         return TanectlCopy(t->src_, to);
       },
       6},
      {"move",
       [](TreeWalkTest* t, int) {
         TANETestAnswer("TANEShareMoveDelayMs", 1);
         return t->Move();
       },
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caller);
    ASSERT_NO_FATAL_FAILURE(Fresh(c.caller));
    const std::string pub = src_ + "/pub";
    ASSERT_EQ(0, mkdir(pub.c_str(), 0755));
    ASSERT_EQ(0, chmod(pub.c_str(), 01777));
    ASSERT_EQ(0, mkdir((pub + "/x").c_str(), 0755));
    for (int i = 0; i < 200; ++i) WriteFile(pub + "/x/f" + std::to_string(i), "x");
    ASSERT_EQ(0, symlink((outside_ + "/dir").c_str(), (pub + "/l").c_str()));
    for (int i = 0; i < 50; ++i) WriteFile(pub + "/g" + std::to_string(i), "g");
    WriteFile(pub + "/file", "file");
    ASSERT_EQ(0, mkfifo((pub + "/fifo").c_str(), 0644));
    const auto outsideBefore = Picture(outside_);
    int answered = 0, succeeded = 0;
    for (int i = 0; i < c.rounds; ++i) {
      FifoWatchdog watchdog({pub + "/file", pub + "/fifo"}, 20);
      Swapper links(pub + "/x", pub + "/l"), fifos(pub + "/file", pub + "/fifo");
      const int rc = c.run(this, i);
      links.Stop();
      fifos.Stop();
      EXPECT_FALSE(watchdog.Done()) << "the walk waited on a FIFO";
      (rc == 0 ? succeeded : answered)++;
    }
    EXPECT_FALSE(HoldsSecret(other_)) << answered << " answered, " << succeeded << " succeeded";
    EXPECT_EQ(outsideBefore, Picture(outside_));
  }
}

}  // namespace
}  // namespace tane_test

namespace tane_test {
namespace {

// A nested btrfs subvolume is part of the folder's data: the move copies it as a folder
// (the clone, a snapshot on the same file system, keeps it out as before).
TEST(TreeWalkBtrfsTest, MoveCopiesANestedSubvolumeAsAFolder) {
  TestRoot root;
  std::string btrfs;
  TANE_REQUIRE_BTRFS(btrfs);
  const std::string other = root.MakeDir("other");
  TANEVOLUME v;
  v.path = other;
  ASSERT_EQ(0, TANEVolumeAdd(v));
  tane::ShareOwner share(MakeSnapShare(btrfs, "nest"));
  ASSERT_TRUE(share.get());
  const std::string sub = share->szPath + "/sub";
  ASSERT_EQ(BTRFS_UTIL_OK, btrfs_util_create_subvolume(sub.c_str(), 0, nullptr, nullptr));
  WriteFile(sub + "/f", "inside");
  EXPECT_EQ(0, TANEShareMove("nest", other.c_str(), nullptr, 0, nullptr))
      << std::hex << KLIBCErrGet();
  EXPECT_EQ("inside", ReadFile(other + "/nest/sub/f"));
  btrfs_util_delete_subvolume(sub.c_str(), 0);
  RemoveTree(btrfs);
}

// kTreeNoCow: each file of the copy is made no-copy-on-write before its data is written.
TEST(TreeWalkBtrfsTest, NoCowCopyMakesNoCowFiles) {
  TestRoot root;
  std::string btrfs;
  TANE_REQUIRE_BTRFS(btrfs);
  ASSERT_EQ(0, mkdir((btrfs + "/from").c_str(), 0755));
  ASSERT_EQ(0, mkdir((btrfs + "/from/d").c_str(), 0755));
  WriteFile(btrfs + "/from/d/f", std::string(100000, 'n'));
  ASSERT_EQ(0, mkdir((btrfs + "/to").c_str(), 0755));
  tane::TreeCopyOptions copy;
  copy.flags = tane::kTreeAttrs | tane::kTreeNoCow;
  ASSERT_EQ(0, tane::TreeCopy(btrfs + "/from", btrfs + "/to", copy)) << std::hex << KLIBCErrGet();
  int fd = open((btrfs + "/to/d/f").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  int flags = 0;
  EXPECT_EQ(0, ioctl(fd, FS_IOC_GETFLAGS, &flags));
  close(fd);
  EXPECT_TRUE(flags & FS_NOCOW_FL);
  EXPECT_EQ(std::string(100000, 'n'), ReadFile(btrfs + "/to/d/f"));
  RemoveTree(btrfs);
}

}  // namespace
}  // namespace tane_test
