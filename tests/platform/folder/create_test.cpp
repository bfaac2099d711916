// Share creation and deletion on real directories and btrfs: name rules, the folder and its
// attributes, the platform errors, and a deletion that removes exactly what it should.
#include <btrfsutil.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "base/store.h"
#include "support/root_fixture.h"
#include "tane/base/error.h"
#include "tane/base/exec.h"
#include "tane/fs/fs.h"
#include "tane/base/list.h"
#include "tane/share/record.h"
#include "tane/share/attr.h"
#include "tane/folder/create.h"
#include "tane/base/testing.h"
#include "tane/fs/volume.h"

namespace {

// Checks share creation and deletion by what they leave on disk and in the record store, as well
// as by return codes. The fixture registers a directory as a volume, which has to happen before a
// share is created on it. Create fills a default share and passes it to the creating call, and
// Delete turns a list of names into one code per name. Tests compare those codes with what
// HasRecord and Exists find, so a refusal must also leave the folders and records as they were.
// Exists uses lstat, so a symbolic link counts as present whatever it points to.
bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

void Touch(const std::string& path) { std::ofstream(path) << "data"; }

class ShareCreateTest : public ::testing::Test {
 protected:
  // Registers dir (a fresh directory when empty) as an internal volume.
  std::string AddVolume(std::string dir = "") {
    TANEVOLUME vol;
    vol.path = dir.empty() ? root_.MakeDir("vol") : dir;
    // EXPECT is used because gtest's ASSERT macros return without a value, which a function
    // returning a string cannot do.
    EXPECT_EQ(0, TANEVolumeAdd(vol));
    return vol.path;
  }

  // TANEShareDefaultGet + TANEShareCreate; the platform result, the error in *err.
  int Create(const std::string& name, const std::string& path, int nodatacow = -1,
             int compression = -1, int* err = nullptr) {
    tane::ShareOwner share;
    TANESHAREDEFARG def = {name.c_str(), path.c_str(), 0, 0};
    // A refusal here and one from TANEShareCreate both come out as -1 with the error state, so
    // callers cannot tell which of the two steps refused.
    if (TANEShareDefaultGet(&def, share.addr()) < 0) {
      if (err) *err = KLIBCErrGet();
      return -1;
    }
    tane::ShareArgsOwner args(TANEShareArgsAlloc());
    // A negative value means the setter is not called at all. This is a different case from 0,
    // which is passed on as an explicit "off".
    if (nodatacow >= 0) TANEShareArgsSetNodatacow(args.get(), nodatacow);
    if (compression >= 0) TANEShareArgsSetCompression(args.get(), compression);
    int r = TANEShareCreate(share.get(), args.get());
    if (err) *err = r < 0 ? KLIBCErrGet() : 0;
    return r;
  }

  // Deletes names; the per-item codes.
  std::vector<int> Delete(const std::vector<std::string>& names) {
    tane::ListOwner list(KLIBCSzListAlloc(4));
    for (const auto& n : names) KLIBCSzListPush(list.addr(), n.c_str());
    tane::MResultOwner result(KLIBCMResultAlloc(4));
    // The call itself returns 0 even when single items fail; their errors are only in the result
    // list. Deleting {"missing", "docs"} returns 0 here and yields TANE_ERR_SHARE_NOT_FOUND and 0
    // as the codes.
    EXPECT_EQ(0, TANEShareDelete(list.get(), 1, result.addr()));
    std::vector<int> codes;
    for (size_t i = 0; i < names.size(); ++i) {
      codes.push_back(KLIBCMResultGetCoreErrorByIndex(result.get(), static_cast<int>(i)));
    }
    return codes;
  }

  bool HasRecord(const std::string& name) {
    // Starts at -1 so that a call that leaves it unset is not taken for an existing record; only 1
    // counts.
    int exists = -1;
    EXPECT_EQ(0, KLIBShareIsExist(name.c_str(), &exists));
    return exists == 1;
  }

  tane_test::TestRoot root_;
};

TEST_F(ShareCreateTest, NameRules) {
  static const struct {
    std::string name;
    // The exact return value of ShareNameCheck, where 0 means that the name can be used.
    int bits;
  } kCases[] = {
      {"photo", 0},
      {"Media 2024", 0},
      {"\xe4\xb8\xad\xe6\x96\x87", 0},  // CJK
      {std::string(64, 'a'), 0},
      {"", TANE_SHARE_NAME_INVALID},
      {std::string(65, 'a'), TANE_SHARE_NAME_INVALID},
      {"a/b", TANE_SHARE_NAME_INVALID},
      {"a\\b", TANE_SHARE_NAME_INVALID},
      {"tab\there", TANE_SHARE_NAME_INVALID},
      {"nl\n", TANE_SHARE_NAME_INVALID},
      {"..", TANE_SHARE_NAME_INVALID},
      {".", TANE_SHARE_NAME_INVALID},
      {"@sharesnap", TANE_SHARE_NAME_INVALID},
      {" lead", TANE_SHARE_NAME_INVALID},
      {"bad\xff", TANE_SHARE_NAME_INVALID},
      {"over\xc0\xaflong", TANE_SHARE_NAME_INVALID},
      {"q?", TANE_SHARE_NAME_INVALID},
  };
  // The rows of 64 and 65 letters pin the length limit from both sides. The bytes c0 af are an
  // overlong UTF-8 form of "/" (0x2f), so a lenient decoder would let a path separator through.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.bits, ShareNameCheck(c.name.c_str()));
  }
  // Runs after the table because "photo" has to be free there. Once it has a record, "PHOTO" is
  // taken too, so the comparison ignores case.
  std::string vol = AddVolume();
  ASSERT_EQ(0, Create("photo", vol + "/photo"));
  EXPECT_EQ(TANE_SHARE_NAME_EXISTS, ShareNameCheck("PHOTO"));
}

TEST_F(ShareCreateTest, CreatesFolderAndRecordInNormalForm) {
  std::string vol = AddVolume();
  const std::string decomposed = "Cafe\xcc\x81";  // "e" + combining acute
  const std::string composed = "Caf\xc3\xa9";
  // Both the name and the last part of the path are given decomposed, as 6 bytes ending in 65 cc
  // 81. Record and folder are then expected under the 5-byte form ending in c3 a9.
  ASSERT_EQ(0, Create(decomposed, vol + "/" + decomposed));
  tane::ShareOwner share;
  ASSERT_EQ(0, TANEShareGet(composed.c_str(), share.addr()));
  EXPECT_EQ(composed, share->szName);
  EXPECT_EQ(vol + "/" + composed, share->szPath);
  EXPECT_EQ(vol, share->szVolPath);
  EXPECT_TRUE(Exists(vol + "/" + composed));
  // Linux file systems commonly compare names byte by byte, so the two spellings would be two
  // folders; only the composed one may exist.
  EXPECT_FALSE(Exists(vol + "/" + decomposed));
}

TEST_F(ShareCreateTest, CreateErrorsLeaveNothingBehind) {
  std::string vol = AddVolume();
  std::string outside = root_.MakeDir("outside");
  ASSERT_EQ(0, Create("taken", vol + "/taken"));
  // A folder without a record: its name is free, so the refusal has to come from the folder
  // itself.
  mkdir((vol + "/stray").c_str(), 0755);
  // A path through this link begins with the volume's path as text but ends up in the outside
  // folder.
  ASSERT_EQ(0, symlink(outside.c_str(), (vol + "/@sharebin").c_str()));
  static const struct {
    const char* what;
    std::string name;
    std::string path;
    int err;
  } kCases[] = {
      {"existing name", "TAKEN", vol + "/TAKEN", TANE_ERR_SHARE_EXISTS},
      {"invalid name", "a\x01", vol + "/a\x01", TANE_ERR_SHARE_NAME},
      {"not a volume", "x1", outside + "/x1", TANE_ERR_SHARE_PATH},
      {"dot-dot", "x2", vol + "/../x2", TANE_ERR_SHARE_PATH},
      {"name differs from folder", "x3", vol + "/other", TANE_ERR_SHARE_PATH},
      {"bin folder is a link", "x4", vol + "/@sharebin/x4", TANE_ERR_SHARE_PATH},
      {"folder exists", "stray", vol + "/stray", TANE_ERR_DEST_EXISTS},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    int err = 0;
    EXPECT_EQ(-1, Create(c.name, c.path, -1, -1, &err));
    EXPECT_EQ(c.err, err);
    // "TAKEN" is refused because "taken" already has a record, so looking for a record under that
    // name would say nothing about the failed call.
    if (c.err != TANE_ERR_SHARE_EXISTS) {
      EXPECT_FALSE(HasRecord(c.name));
    }
  }
  // Had the bad paths been followed, x1 would appear here directly and x4 through the @sharebin
  // link.
  EXPECT_FALSE(Exists(outside + "/x1"));
  EXPECT_FALSE(Exists(outside + "/x4"));
  EXPECT_FALSE(Exists(vol + "/other"));
}

TEST_F(ShareCreateTest, ReadOnlyVolumeIsAWriteFailure) {
  std::string vol = AddVolume();
  // Binding the folder onto itself keeps its path, so the registered volume can be made read-only
  // without touching the file system around it.
  if (mount(vol.c_str(), vol.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    GTEST_SKIP() << "bind mounts need root";
  }
  // Linux ignores MS_RDONLY on the first bind call, so read-only takes this second call that
  // remounts the bind.
  ASSERT_EQ(0, mount(nullptr, vol.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr));
  int err = 0;
  EXPECT_EQ(-1, Create("ro", vol + "/ro", -1, -1, &err));
  EXPECT_EQ(TANE_ERR_WRITE, err);
  EXPECT_FALSE(HasRecord("ro"));
  umount2(vol.c_str(), MNT_DETACH);
}

TEST_F(ShareCreateTest, BtrfsSubvolumeWithAttributes) {
  std::string dir;
  TANE_REQUIRE_BTRFS(dir);
  std::string vol = AddVolume(dir);
  static const struct {
    const char* name;
    int nodatacow, compression;
  } kCases[] = {{"plain", -1, -1}, {"nocow", 1, -1}, {"zip", -1, 1}, {"cow", 0, 0}};
  // Only an explicit 1 turns an attribute on: "plain" (-1, -1) and "cow" (0, 0) both have to read
  // back as 0 and 0.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string path = vol + "/" + c.name;
    ASSERT_EQ(0, Create(c.name, path, c.nodatacow, c.compression));
    EXPECT_EQ(1, TANEBtrfsIsSubVol(path.c_str()));
    EXPECT_EQ(c.nodatacow == 1 ? 1 : 0, KLIBFSGetBTRFSNodatacow(path.c_str()));
    EXPECT_EQ(c.compression == 1 ? 1 : 0, KLIBFSGetBTRFSCompression(path.c_str()));
  }
  int err = 0;
  // Btrfs does not compress files that are written without copy-on-write, so asking for both is
  // refused as a bad parameter and no folder remains.
  EXPECT_EQ(-1, Create("both", vol + "/both", 1, 1, &err));
  EXPECT_EQ(TANE_ERR_BAD_PARAM, err);
  EXPECT_FALSE(Exists(vol + "/both"));
  EXPECT_EQ(std::vector<int>({0, 0, 0, 0}), Delete({"plain", "nocow", "zip", "cow"}));
  for (const auto& c : kCases) EXPECT_FALSE(Exists(vol + "/" + c.name)) << c.name;
  tane_test::RemoveTree(dir);
}

TEST_F(ShareCreateTest, DeleteRemovesDataAndReportsEachItem) {
  std::string vol = AddVolume();
  ASSERT_EQ(0, Create("docs", vol + "/docs"));
  mkdir((vol + "/docs/sub").c_str(), 0755);
  Touch(vol + "/docs/sub/file");
  // Removing the tree has to unlink this link itself; following it would reach into the real /etc.
  ASSERT_EQ(0, symlink("/etc", (vol + "/docs/link").c_str()));
  // The unknown name comes first to show that one failing item does not stop the next, and that
  // the codes keep the order of the names.
  EXPECT_EQ(std::vector<int>({TANE_ERR_SHARE_NOT_FOUND, 0}), Delete({"missing", "docs"}));
  EXPECT_FALSE(Exists(vol + "/docs"));
  EXPECT_FALSE(HasRecord("docs"));
  EXPECT_TRUE(Exists("/etc/hostname") || Exists("/etc/passwd"));  // the link's target stays
}

TEST_F(ShareCreateTest, DeleteRemovesSnapshotsOnBtrfs) {
  std::string dir;
  TANE_REQUIRE_BTRFS(dir);
  std::string vol = AddVolume(dir);
  ASSERT_EQ(0, Create("snapped", vol + "/snapped"));
  Touch(vol + "/snapped/file");
  std::string snaps = vol + "/@sharesnap/snapped";
  // The snapshot call creates only the last part of its path, so the folders above it have to
  // exist first.
  ASSERT_EQ(0, system(("mkdir -p '" + snaps + "'").c_str()));
  ASSERT_EQ(BTRFS_UTIL_OK,
            btrfs_util_create_snapshot((vol + "/snapped").c_str(),
                                       (snaps + "/GMT+00-2024.01.01-00.00.00").c_str(),
                                       BTRFS_UTIL_CREATE_SNAPSHOT_READ_ONLY, nullptr, nullptr));
  // The snapshot lies outside the share's own folder and is read-only, so removing the files of
  // the share alone would not get rid of it.
  EXPECT_EQ(std::vector<int>({0}), Delete({"snapped"}));
  EXPECT_FALSE(Exists(vol + "/snapped"));
  EXPECT_FALSE(Exists(snaps));
  tane_test::RemoveTree(dir);
}

// A record whose folder leads outside its volume is refused, and nothing is removed.
TEST_F(ShareCreateTest, DeleteRefusesPathsLeavingTheVolume) {
  std::string vol = AddVolume();
  std::string outside = root_.MakeDir("outside");
  Touch(outside + "/keep");
  ASSERT_EQ(0, symlink(outside.c_str(), (vol + "/linked").c_str()));
  // Three ways out of the volume: a link inside it, a ".." step in the path, and a path that does
  // not begin with the volume at all. The ".." row takes the last part of outside's path, so it
  // reaches that folder when both folders have the same parent.
  static const struct {
    const char* name;
    std::string path;
  } kCases[] = {
      {"linked", vol + "/linked"},
      {"dotdot", vol + "/../" + outside.substr(outside.rfind('/') + 1)},
      {"elsewhere", outside},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TANESHARE s;
    s.szName = c.name;
    s.szPath = c.path;
    s.szVolPath = vol;
    // The record is inserted directly because TANEShareCreate refuses paths outside the volume, as
    // CreateErrorsLeaveNothingBehind checks.
    ASSERT_EQ(0, TANEShareInsert(&s));
    EXPECT_EQ(std::vector<int>({TANE_ERR_SHARE_PATH}), Delete({c.name}));
    // The record has to survive the refusal as well; dropping it would leave a share that is half
    // deleted.
    EXPECT_TRUE(HasRecord(c.name));
    EXPECT_TRUE(Exists(outside + "/keep"));
  }
  EXPECT_TRUE(Exists(vol + "/linked"));
}

TEST_F(ShareCreateTest, DeleteRefusesAFolderWithAMountInside) {
  std::string vol = AddVolume();
  ASSERT_EQ(0, Create("busy", vol + "/busy"));
  std::string inner = vol + "/busy/mnt";
  mkdir(inner.c_str(), 0755);
  if (mount("tane-test", inner.c_str(), "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "tmpfs mounts need root";
  }
  // This file lives on the tmpfs and not on the volume, so it shows whether the deletion crossed
  // into another file system.
  Touch(inner + "/other-fs-file");
  EXPECT_EQ(std::vector<int>({TANE_ERR_HAS_MOUNT}), Delete({"busy"}));
  EXPECT_TRUE(Exists(inner + "/other-fs-file"));
  EXPECT_TRUE(HasRecord("busy"));
  // Once the mount is gone the same deletion succeeds, which shows that the mount was the only
  // obstacle and that the refusal left the share usable.
  umount2(inner.c_str(), MNT_DETACH);
  EXPECT_EQ(std::vector<int>({0}), Delete({"busy"}));
  EXPECT_FALSE(Exists(vol + "/busy"));
}

// The record's removal is made certain before any data goes: when the store takes no write
// (a full file system does that), the deletion fails with the folder, its files and its
// record all in place. When only the last step fails, the record stays marked as being
// deleted and the next deletion finishes the job.
TEST_F(ShareCreateTest, DeleteMarksTheRecordBeforeRemovingData) {
  std::string vol = AddVolume();
  ASSERT_EQ(0, Create("docs", vol + "/docs"));
  Touch(vol + "/docs/file");
  // With query_only set, SQLite still answers reads but refuses writes. The deletion can look up
  // the share and then fails at its first write.
  ASSERT_TRUE(tane::store::Exec("PRAGMA query_only = 1"));
  EXPECT_EQ(std::vector<int>({TANE_ERR_DB}), Delete({"docs"}));
  // Writes have to be allowed again before the later steps, which depend on the mark being stored.
  ASSERT_TRUE(tane::store::Exec("PRAGMA query_only = 0"));
  EXPECT_TRUE(Exists(vol + "/docs/file"));
  ASSERT_TRUE(HasRecord("docs"));
  PTANESHARE share = nullptr;
  ASSERT_EQ(0, TANEShareGet("docs", &share));
  // The failed attempt must not leave the share marked as being deleted.
  EXPECT_EQ(0u, share->fStatus & TANE_SHARE_ST_DELETING);
  TANEShareFree(share);
  TANETestFailNext("TANEShareUpdate", TANE_ERR_DB, 1);  // the mark itself is not written
  EXPECT_EQ(std::vector<int>({TANE_ERR_DB}), Delete({"docs"}));
  EXPECT_TRUE(Exists(vol + "/docs/file"));
  ASSERT_TRUE(HasRecord("docs"));

  // This time the mark is written and the data removed, and only the removal of the record fails.
  TANETestFailNext("TANEShareRecordRemove", TANE_ERR_DB, 1);
  EXPECT_EQ(std::vector<int>({TANE_ERR_DB}), Delete({"docs"}));
  EXPECT_FALSE(Exists(vol + "/docs"));
  ASSERT_EQ(0, TANEShareGet("docs", &share));  // listed, and marked for what it is
  EXPECT_NE(0u, share->fStatus & TANE_SHARE_ST_DELETING);
  TANEShareFree(share);
  // The folder is already gone, so this also shows that a missing folder is no error when an
  // interrupted deletion is finished.
  EXPECT_EQ(std::vector<int>({0}), Delete({"docs"}));
  EXPECT_FALSE(HasRecord("docs"));
}

}  // namespace
