// Volumes and file systems on real folders, btrfs subvolumes and mounts.
#include <btrfsutil.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "support/root_fixture.h"
#include "tane/base/error.h"
#include "tane/fs/fs.h"
#include "tane/base/list.h"
#include "tane/base/testing.h"
#include "tane/fs/volume.h"

namespace {

// Checks what the library reports about file systems, mounts, directory sizes and volumes against
// real folders and mounts made by each test. TmpfsMount ties a mount to a C++ scope, so leaving a
// block is how a test unmounts, and the order of declarations decides what is mounted at each
// query. TANETestFailNext and TANETestAnswer replace the result of a named function where a real
// failure or a network mount would be hard to produce. The last two tests deal with remembered
// answers: the mount table has to follow each change, while a FactScope keeps its first answer on
// purpose.
void WriteFile(const std::string& path, size_t bytes) {
  std::ofstream out(path, std::ios::binary);
  out << std::string(bytes, 'x');
}

// A tmpfs mounted for the length of a test.
class TmpfsMount {
 public:
  // The result of mkdir is ignored because the folder may exist already, as when it comes from
  // MakeDir. A failed mount is only recorded, so a test has to check ok() before relying on it.
  explicit TmpfsMount(const std::string& dir) : dir_(dir) {
    mkdir(dir.c_str(), 0755);
    ok_ = mount("tane-test", dir.c_str(), "tmpfs", 0, "size=1m") == 0;
  }
  ~TmpfsMount() {
    // Unmounts only what this object mounted. MNT_DETACH takes the mount out of the tree at once,
    // even if something still has it open.
    if (ok_) umount2(dir_.c_str(), MNT_DETACH);
  }
  bool ok() const { return ok_; }

 private:
  std::string dir_;
  bool ok_ = false;
};

class FsTest : public ::testing::Test {
 protected:
  tane_test::TestRoot root_;
};

TEST_F(FsTest, FileSystemTypeOfPaths) {
  std::string btrfs;
  TANE_REQUIRE_BTRFS(btrfs);
  const struct {
    std::string path;
    int type;
  } kCases[] = {
      {btrfs, TANE_FS_BTRFS},
      {"/dev/shm", TANE_FS_TMPFS},
      {"/proc", TANE_FS_UNKNOWN},
  };
  // The /proc row shows that an existing file system of a kind not told apart gives
  // TANE_FS_UNKNOWN, while a missing path gives -1 with an error.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(c.type, TANEGetFSType(c.path.c_str(), 0));
  }
  EXPECT_EQ(-1, TANEGetFSType((btrfs + "/missing").c_str(), 0));
  EXPECT_EQ(TANE_ERR_NOT_FOUND, KLIBCErrGet());
  // The same path answered correctly in the loop, so the error that follows can only come from
  // this injected failure.
  TANETestFailNext("TANEGetFSType", TANE_ERR_IO);
  EXPECT_EQ(-1, TANEGetFSType(btrfs.c_str(), 0));
  EXPECT_EQ(TANE_ERR_IO, KLIBCErrGet());
}

TEST_F(FsTest, BtrfsSubvolumeTest) {
  std::string btrfs;
  TANE_REQUIRE_BTRFS(btrfs);
  const std::string subvol = btrfs + "/sub";
  const std::string plain = btrfs + "/plain";
  ASSERT_EQ(BTRFS_UTIL_OK, btrfs_util_create_subvolume(subvol.c_str(), 0, nullptr, nullptr));
  ASSERT_EQ(0, mkdir(plain.c_str(), 0755));
  // Three outcomes are kept apart: 1 for a subvolume, 0 for a folder that is none, and -1 for a
  // path that cannot be examined.
  EXPECT_EQ(1, TANEBtrfsIsSubVol(subvol.c_str()));
  EXPECT_EQ(0, TANEBtrfsIsSubVol(plain.c_str()));
  EXPECT_EQ(0, TANEBtrfsIsSubVol(root_.path().c_str()));  // not btrfs at all
  EXPECT_EQ(-1, TANEBtrfsIsSubVol((btrfs + "/missing").c_str()));
  tane_test::RemoveTree(btrfs);
}

TEST_F(FsTest, MountPointsInsideAFolder) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  const std::string share = root_.MakeDir("share");
  const std::string inner = share + "/inner dir";  // a space: escaped in the mount table
  TmpfsMount m(inner);
  ASSERT_TRUE(m.ok());
  // The kernel lists this folder with its space written as \040, so the path matches only after
  // that is decoded.
  EXPECT_EQ(1, TANEFSDirIsMntPoint(inner.c_str()));
  EXPECT_EQ(0, TANEFSDirIsMntPoint(share.c_str()));
  // The answer is the type of the file system mounted exactly at the path, or 0 when nothing is
  // mounted there, even if a mount lies below.
  EXPECT_EQ(TANE_FS_TMPFS, TANEFSIsInMountTable(inner.c_str()));
  EXPECT_EQ(0, TANEFSIsInMountTable(share.c_str()));
  EXPECT_EQ(1, TANEFSHasMountPointType(share.c_str(), TANE_MNT_VIRTUAL));
  // The inverted mask asks for every kind of mount except snapshots, which the tmpfs satisfies.
  EXPECT_EQ(1, TANEFSHasMountPointType(share.c_str(), ~TANE_MNT_SNAPSHOT));
  EXPECT_EQ(0, TANEFSHasMountPointType(share.c_str(), TANE_MNT_FUSE | TANE_MNT_REMOTE));
  EXPECT_EQ(0, TANEFSHasMountPointType((share + "x").c_str(), ~0));  // a sibling prefix

  tane::ListOwner list(KLIBCSzListAlloc(1024));
  ASSERT_NE(nullptr, list.get());
  EXPECT_GT(FSPathEnum(0, list.addr()), 0);
  // KLIBCSzListFind gives an index, so 0 is a hit too and only a negative value means that the
  // path is not listed.
  EXPECT_GE(KLIBCSzListFind(list.get(), inner.c_str()), 0);

  uint64_t size = 0;
  // A tree with a mount inside is refused as a whole instead of giving a size with or without the
  // mounted files.
  EXPECT_EQ(-1, KLIBGetDirSize(share.c_str(), &size));
  EXPECT_EQ(TANE_ERR_HAS_MOUNT, KLIBCErrGet());
  // The share gave 0 above, so the CIFS answer shows that the override works without a network
  // mount.
  TANETestAnswer("TANEFSIsInMountTable", TANE_FS_CIFS);
  EXPECT_EQ(TANE_FS_CIFS, TANEFSIsInMountTable(share.c_str()));
}

TEST_F(FsTest, DirSizeSumsRegularFiles) {
  const std::string dir = root_.MakeDir("data");
  ASSERT_EQ(0, mkdir((dir + "/a").c_str(), 0755));
  WriteFile(dir + "/one", 100);
  WriteFile(dir + "/a/two", 2000);
  ASSERT_EQ(0, symlink("one", (dir + "/link").c_str()));
  uint64_t size = 0;
  ASSERT_EQ(0, KLIBGetDirSize(dir.c_str(), &size));
  // 100 + 2000 bytes. Following the link would count "one" twice and give 2200, and adding the
  // link's own length or the folders would also miss 2100.
  EXPECT_EQ(2100u, size);
  EXPECT_EQ(-1, KLIBGetDirSize((dir + "/missing").c_str(), &size));
}

TEST_F(FsTest, VolumeRecordsOfPaths) {
  const struct {
    const char* hint;
    int kind;
    const char* display;
    int type;
    bool removable;
    std::string shown;  // display name of a removable volume
  } kCases[] = {
      {"volume1", TANE_VOL_INTERNAL, "", TANE_VOLTYPE_INTERNAL, false, ""},
      {"usb1", TANE_VOL_USB, "My Stick", TANE_VOLTYPE_USB, true, "My Stick"},
      {"sata1", TANE_VOL_SATA, "", TANE_VOLTYPE_SATA, true, "eSATA Disk "},
      {"sd1", TANE_VOL_SD, "", TANE_VOLTYPE_SD, true, "SD Card "},
      {"cold1", TANE_VOL_COLD, "", TANE_VOLTYPE_COLD, false, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.hint);
    TANEVOLUME vol;
    vol.path = root_.MakeDir(c.hint);
    vol.kind = c.kind;
    vol.displayName = c.display;
    ASSERT_EQ(0, TANEVolumeAdd(vol));
    TANEVOLPATHINFO info;
    // The folders share/sub are never created: the volume is found from the path alone.
    ASSERT_EQ(0, VolumePathParseEx((vol.path + "/share/sub").c_str(), &info));
    EXPECT_EQ(vol.path, info.szVolPath);
    EXPECT_EQ(c.type, info.type);
    EXPECT_EQ(c.removable, (info.flags & TANE_VOLFLAG_REMOVABLE) != 0);
    EXPECT_NE(0u, info.flags & TANE_VOLFLAG_WRITABLE);
    if (c.removable) {
      std::string shown = c.shown;
      // A trailing space in the table marks a default label, to which the volume's folder name is
      // added: a folder named sata1 would give "eSATA Disk sata1". Calling back() needs a text
      // that is not empty, which holds for the removable rows.
      if (shown.back() == ' ') shown += vol.path.substr(vol.path.rfind('/') + 1);
      EXPECT_EQ(shown, TANE::WBT::STORAGE_WEBUTILS::Volume::ToUIUsbSataVolumeStr(vol.path));
    }
    TANEMOUNTVOLINFO mounted;
    ASSERT_EQ(0, TANEMountVolInfoGet((vol.path + "/share").c_str(), &mounted));
    EXPECT_EQ(1, mounted.found);
    EXPECT_EQ(1, mounted.writable);
    EXPECT_EQ(vol.path, mounted.szVolPath);
  }
  TANEVOLPATHINFO info;
  EXPECT_EQ(-1, VolumePathParseEx("/nowhere/share", &info));
  EXPECT_EQ(TANE_ERR_NOT_FOUND, KLIBCErrGet());
  EXPECT_STREQ("", info.szVolPath);
  TANEMOUNTVOLINFO mounted;
  // The two calls report a path on no volume differently: VolumePathParseEx fails, while this one
  // succeeds and sets found to 0.
  EXPECT_EQ(0, TANEMountVolInfoGet("/nowhere/share", &mounted));
  EXPECT_EQ(0, mounted.found);
}

// The mount table is read again only when the kernel reports a change: every mount and
// unmount between two queries is seen, also after a forked child asked (the child must not
// take the parent's change report), and also by the child.
TEST_F(FsTest, MountTableFollowsMountsAndUnmounts) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  const std::string dir = root_.MakeDir("mnt");
  // Asking before the mount makes the library read the table once, so the next answer is right
  // only if the change is noticed.
  EXPECT_EQ(0, TANEFSDirIsMntPoint(dir.c_str()));
  {
    TmpfsMount m(dir);
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(1, TANEFSDirIsMntPoint(dir.c_str()));
    EXPECT_EQ(TANE_FS_TMPFS, TANEFSIsInMountTable(dir.c_str()));
  }
  EXPECT_EQ(0, TANEFSDirIsMntPoint(dir.c_str()));

  TmpfsMount again(dir);
  ASSERT_TRUE(again.ok());
  // The parent does not ask between the mount and the fork, so the change is still unseen by both
  // processes when the child starts.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // _exit skips destructors; a normal return would run the child's copy of `again` and unmount the
  // tmpfs under the parent.
  if (pid == 0) _exit(TANEFSDirIsMntPoint(dir.c_str()) == 1 ? 0 : 1);
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status)) << "the child did not see the mount";
  EXPECT_EQ(1, TANEFSDirIsMntPoint(dir.c_str())) << "the parent did not see the mount";
}

// Within a FactScope the file-system type and the volume of a path are asked once; outside
// one, every call asks again.
TEST_F(FsTest, FactScopeKeepsAnswersForOneRequest) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  const std::string dir = root_.MakeDir("facts");
  const int before = TANEGetFSType(dir.c_str(), 0);
  ASSERT_GE(before, 0);
  // If the folder were on tmpfs already, the mount below would not change the type and the test
  // could not tell a kept answer from a new one.
  ASSERT_NE(TANE_FS_TMPFS, before);
  {
    tane::fs::FactScope scope;
    EXPECT_EQ(before, TANEGetFSType(dir.c_str(), 0));
    // Declared after the scope, so it is unmounted before the scope ends.
    TmpfsMount m(dir);
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(before, TANEGetFSType(dir.c_str(), 0)) << "asked again within the scope";
    {
      tane::fs::FactScope inner;  // nested: the outer scope's answers stay
      EXPECT_EQ(before, TANEGetFSType(dir.c_str(), 0));
    }
  }
  // The folder is mounted once more, now with no scope alive, so the new type has to show.
  TmpfsMount m(dir);
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(TANE_FS_TMPFS, TANEGetFSType(dir.c_str(), 0)) << "kept beyond the scope";

  TANEVOLUME vol;
  vol.path = root_.MakeDir("vol");
  ASSERT_EQ(0, TANEVolumeAdd(vol));
  TANEVOLUME found;
  {
    tane::fs::FactScope scope;
    ASSERT_EQ(0, TANEVolumeOfPath((vol.path + "/share").c_str(), &found));
    EXPECT_EQ(vol.path, found.path);
    // A repeated question within the scope has to fill in the result just as the first one did.
    ASSERT_EQ(0, TANEVolumeOfPath((vol.path + "/share").c_str(), &found));
    EXPECT_EQ(vol.path, found.path);
  }
  EXPECT_EQ(-1, TANEVolumeOfPath("/nowhere/share", &found));
}

}  // namespace
