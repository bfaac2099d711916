// Share attributes: record accessors, read-only registrations, rights, volume kinds and the
// btrfs facts of real subvolumes.
#include <btrfsutil.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "support/root_fixture.h"
#include "tane/base/error.h"
#include "tane/share/record.h"
#include "tane/share/attr.h"
#include "tane/account/user.h"
#include "tane/fs/volume.h"

namespace {

// Each test gets a fresh fixture, and so its own root_. Tests of calls that look a share up by
// name first register one through AddShare, while tests of plain record accessors work on a
// TANESHARE of their own that is never inserted. The two meet in the read-only and volume tests,
// which insert a share, load it with TANEShareGet and then mix calls by name with calls on the
// loaded record.
class ShareAttrTest : public ::testing::Test {
 protected:
  // Registers a volume of kind and a share "name" on it; returns the share's path.
  std::string AddShare(const std::string& name, int kind, const std::string& volDir = "") {
    TANEVOLUME vol;
    vol.path = volDir.empty() ? root_.MakeDir("vol") : volDir;
    vol.kind = kind;
    // EXPECT is used here because ASSERT returns from the function without a value, which does not
    // compile in a function returning a string. A failed registration is reported, but the test
    // runs on.
    EXPECT_EQ(0, TANEVolumeAdd(vol));
    TANESHARE share;
    share.szName = name;
    share.szPath = vol.path + "/" + name;
    share.szVolPath = vol.path;
    mkdir(share.szPath.c_str(), 0755);
    EXPECT_EQ(0, TANEShareInsert(&share));
    return share.szPath;
  }

  tane_test::TestRoot root_;
};

// One table drives accessors of two sorts. A row with a bit is checked directly in fStatus, a row
// with bit 0 only through its getter, and a row with a null getter only through its bit, so a new
// row needs at least one of the two to check anything.
TEST_F(ShareAttrTest, StatusBitAccessors) {
  typedef int (*Setter)(PTANESHARE, int);
  typedef int (*Getter)(PTANESHARE, int*);
  const struct {
    const char* name;
    Setter set;
    Getter get;
    unsigned int bit;
  } kCases[] = {
      {"encryption", KLIBShareIsEncryptionSet, KLIBShareIsEncryptionGet, TANE_SHARE_ST_ENCRYPTED},
      {"auto decrypt", KLIBShareIsAutoDecryptSet, KLIBShareIsAutoDecryptGet,
       TANE_SHARE_ST_AUTO_DECRYPT},
      {"acl status", KLIBShareACLStatusSet, KLIBShareACLStatusGet, TANE_SHARE_ST_ACL},
      {"recycle", KLIBShareRecycleStatusSet, nullptr, TANE_SHARE_ST_RECYCLE},
      {"recycle admin", KLIBShareRecycleAdminOnlyStatusSet, nullptr, TANE_SHARE_ST_RECYCLE_ADMIN},
      {"hide unreadable", KLIBShareHideUnreadableSet, nullptr, TANE_SHARE_ST_HIDE_UNREADABLE},
      {"win share", KLIBShareIsWinShareSet, KLIBShareIsWinShareGet, 0},
      {"skip smb", KLIBShareIsSkipSmbPermSet, KLIBShareIsSkipSmbPermGet, 0},
      {"browseable", KLIBShareBrowseableSet, KLIBShareBrowseableGet, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TANESHARE share;
    share.fStatus = 0x10000;  // an unrelated bit must survive
    // Setting 1 before 0 on the same record matters: the second pass then has a bit to clear,
    // where 0 on a fresh record would pass even if the setter did nothing.
    for (int value : {1, 0}) {
      ASSERT_EQ(0, c.set(&share, value));
      if (c.bit) {
        EXPECT_EQ(value ? c.bit : 0u, share.fStatus & c.bit);
      }
      EXPECT_NE(0u, share.fStatus & 0x10000);
      if (c.get) {
        // Starting at -1 catches a getter that returns success without writing its result, since
        // neither 0 nor 1 would match.
        int got = -1;
        ASSERT_EQ(0, c.get(&share, &got));
        EXPECT_EQ(value, got);
      }
    }
    int got = 0;
    if (c.get) {
      EXPECT_EQ(-1, c.get(nullptr, &got));
    }
    EXPECT_EQ(-1, c.set(nullptr, 1));
  }
}

// Locked means encrypted and unmounted together. An encrypted share that is mounted reads 0, and
// so does an unmounted share that is not encrypted.
TEST_F(ShareAttrTest, EncryptedStateAndDefaults) {
  TANESHARE share;
  int value = -1;
  EXPECT_EQ(0, KLIBShareBrowseableGet(&share, &value));
  EXPECT_EQ(1, value);  // browseable unless set otherwise
  EXPECT_EQ(0, KLIBShareEncKeyLengthGet(&share, &value));
  EXPECT_EQ(32, value);
  const struct {
    unsigned int status;
    int locked;
  } kCases[] = {{0, 0},
                {TANE_SHARE_ST_UNMOUNTED, 0},
                {TANE_SHARE_ST_ENCRYPTED, 0},
                {TANE_SHARE_ST_ENCRYPTED | TANE_SHARE_ST_UNMOUNTED, 1}};
  // value still holds 32 from the key length when the loop starts, so the first row passes only if
  // the getter really writes its 0.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.status);
    share.fStatus = c.status;
    ASSERT_EQ(0, KLIBShareIsEncryptedGet(&share, &value));
    EXPECT_EQ(c.locked, value);
  }
}

TEST_F(ShareAttrTest, AdvancePrivilegeMask) {
  TANESHARE share;
  int mask = -1;
  // The rejected values lie on both sides of a three-bit mask: -1 is below it and 8 is the first
  // number that needs a fourth bit. The 5 accepted below is binary 101, two separate bits that
  // must both come back.
  for (int bad : {-1, 8, 100}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(-1, KLIBShareAdvancePrivSet(&share, bad));
    EXPECT_EQ(TANE_ERR_BAD_PARAM, KLIBCErrGet());
  }
  ASSERT_EQ(0, KLIBShareAdvancePrivSet(&share, 5));
  ASSERT_EQ(0, KLIBShareAdvancePrivGet(&share, &mask));
  EXPECT_EQ(5, mask);
}

// Registrations stack up per share: the share is read-only while at least one is left, and the
// oldest one left supplies the subscriber and the text.
TEST_F(ShareAttrTest, ReadOnlyRegistrations) {
  AddShare("docs", TANE_VOL_INTERNAL);
  tane::ShareOwner share;
  ASSERT_EQ(0, TANEShareGet("docs", share.addr()));
  int readOnly = -1;
  // A non-null marker that is never dereferenced or freed. It lets the check below prove that the
  // call itself sets the pointer to null when there is no text to give.
  char* text = reinterpret_cast<char*>(1);
  ASSERT_EQ(0, KLIBShareIsReadOnlyGet(share.get(), &readOnly));
  EXPECT_EQ(0, readOnly);
  EXPECT_EQ(1, TANEShareAttrReadOnlyCanReg("docs", 0, &text));
  EXPECT_EQ(nullptr, text);
  EXPECT_EQ(0, TANEShareAttrReadOnlySubscriberGet("docs", &text));
  EXPECT_EQ(nullptr, text);

  ASSERT_EQ(0, TANEShareAttrReadOnlyReg("docs", "replication", "a replica of another system"));
  ASSERT_EQ(0, TANEShareAttrReadOnlyReg("DOCS", "backup", "restoring"));
  // The record was loaded before the two registrations and is not reloaded, yet it must read 1
  // now, so the answer cannot come from the loaded copy alone.
  ASSERT_EQ(0, KLIBShareIsReadOnlyGet(share.get(), &readOnly));
  EXPECT_EQ(1, readOnly);
  EXPECT_EQ(0, TANEShareAttrReadOnlyCanReg("docs", 0, &text));
  EXPECT_EQ(TANE_ERR_READ_ONLY, KLIBCErrGet());
  ASSERT_NE(nullptr, text);
  EXPECT_STREQ("a replica of another system", text);  // the first registration
  // The returned text belongs to the caller, who releases it with free; the same holds for the
  // subscriber names below.
  free(text);
  ASSERT_EQ(0, TANEShareAttrReadOnlySubscriberGet("docs", &text));
  ASSERT_NE(nullptr, text);
  EXPECT_STREQ("replication", text);
  free(text);

  // Dropping the first registration must not make the share writable: backup moves up as the
  // subscriber, and only its own removal brings the state back to 0.
  ASSERT_EQ(0, TANEShareAttrReadOnlyUnreg("docs", "replication"));
  ASSERT_EQ(0, TANEShareAttrReadOnlySubscriberGet("docs", &text));
  EXPECT_STREQ("backup", text);
  free(text);
  ASSERT_EQ(0, TANEShareAttrReadOnlyUnreg("docs", "backup"));
  ASSERT_EQ(0, KLIBShareIsReadOnlyGet(share.get(), &readOnly));
  EXPECT_EQ(0, readOnly);
  EXPECT_EQ(-1, TANEShareAttrReadOnlyReg("docs", "", "no subscriber"));
}

// No access beats read-write, which beats read-only, and an entry through a group counts as much
// as the user's own. So @staff in the read-write list lifts alice above her own read-only entry,
// and @staff in the no-access list overrides her own read-write one. In the last row neither bob
// nor the unknown group @gone matches her, and ALICE matches whatever its case.
TEST_F(ShareAttrTest, UserRightFromListsAndGroups) {
  TANEUSERREC alice;
  alice.name = "alice";
  ASSERT_EQ(0, TANEUserAdd(alice, nullptr));
  TANEGROUPREC staff;
  staff.name = "staff";
  ASSERT_EQ(0, TANEGroupAdd(staff));
  ASSERT_EQ(0, TANEGroupAddMember("staff", "alice"));
  const struct {
    const char* na;
    const char* rw;
    const char* ro;
    int right;
  } kCases[] = {
      {"", "", "", TANE_RIGHT_NONE},
      {"", "", "alice", TANE_RIGHT_RO},
      {"", "@staff", "alice", TANE_RIGHT_RW},
      {"@staff", "alice", "", TANE_RIGHT_NA},
      {"bob,@gone", "ALICE", "", TANE_RIGHT_RW},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.na) + "|" + c.rw + "|" + c.ro);
    TANESHARE share;
    ASSERT_EQ(0, KLIBSharePrivListSet(&share, c.na, c.rw, c.ro));
    EXPECT_EQ(c.right, KLIBShareUserRightGet("alice", &share));
  }
}

// The last path component is wrapped in @ signs and its parent is kept, with a trailing slash
// dropped first. A relative path, the root and an empty path have no component to wrap under an
// absolute parent, so they fail.
TEST_F(ShareAttrTest, EntityPathOfEncryptedShare) {
  const struct {
    const char* path;
    const char* entity;  // null: fails
  } kCases[] = {
      {"/volume1/secret", "/volume1/@secret@"},
      {"/volume1/secret/", "/volume1/@secret@"},
      {"/a/b/c d", "/a/b/@c d@"},
      {"relative", nullptr},
      {"/", nullptr},
      {"", nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    char buf[4096];
    int r = KLIBShareEncryptPathGet(c.path, buf, sizeof(buf));
    if (c.entity) {
      ASSERT_EQ(0, r);
      EXPECT_STREQ(c.entity, buf);
    } else {
      EXPECT_EQ(-1, r);
    }
  }
  // The result /volume1/@secret@ takes 17 characters and a terminator, 18 bytes in all. With room
  // for 8 the call must fail, not hand back a cut path that names another folder.
  char small[8];
  EXPECT_EQ(-1, KLIBShareEncryptPathGet("/volume1/secret", small, sizeof(small)));
}

TEST_F(ShareAttrTest, VolumeKindsAndLists) {
  AddShare("internal", TANE_VOL_INTERNAL);
  AddShare("stick", TANE_VOL_USB);
  AddShare("esata", TANE_VOL_SATA);
  AddShare("card", TANE_VOL_SD);
  AddShare("cold", TANE_VOL_COLD);
  const struct {
    const char* name;
    int usb, sata, sd, cold;
  } kCases[] = {
      {"internal", 0, 0, 0, 0}, {"stick", 1, 0, 0, 0}, {"esata", 0, 1, 0, 0},
      {"card", 0, 0, 1, 0},     {"cold", 0, 0, 0, 1},  {"missing", 0, 0, 0, 0},
  };
  // The row for the missing share expects 0, not -1, from the three lookups by name. The cold
  // storage check takes a record, so it is skipped when there is none to load.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.usb, BlShareIIsUsbSection(c.name));
    EXPECT_EQ(c.sata, BlShareIIsSATASection(c.name));
    EXPECT_EQ(c.sd, TANEShareIsSdShare(c.name));
    tane::ShareOwner share;
    if (TANEShareGet(c.name, share.addr()) == 0) {
      EXPECT_EQ(c.cold, KLIBIsColdStorageShare(share.get()));
    }
  }

  EXPECT_EQ(0, TANES2SIsSyncedShare("internal"));
  ASSERT_EQ(0, TANES2SSyncedShareSet("internal", 1));
  EXPECT_EQ(1, TANES2SIsSyncedShare("INTERNAL"));
  ASSERT_EQ(0, TANES2SSyncedShareSet("internal", 0));
  EXPECT_EQ(0, TANES2SIsSyncedShare("internal"));

  tane::ShareOwner share;
  ASSERT_EQ(0, TANEShareGet("internal", share.addr()));
  EXPECT_EQ(1, TANEShareIsSupportAcl(share.get()));
  EXPECT_EQ(1, TANEShareNeedMigrate(share.get()));
  // This changes the loaded record, and the migration check that follows takes the same record, so
  // no update of the store is needed in between.
  ASSERT_EQ(0, KLIBShareIsWinShareSet(share.get(), 1));
  EXPECT_EQ(0, TANEShareNeedMigrate(share.get()));  // already in ACL mode
  ASSERT_EQ(0, TANEShareServiceNameSet("internal", 1));
  EXPECT_EQ(1, KLIBShareIsServiceShareName("Internal"));
  EXPECT_EQ(0, TANEShareIsSupportAcl(share.get()));
  // A uuid has 36 characters, so 37 bytes is the smallest buffer that also holds the terminator.
  // The call below with 36 must fail.
  char uuid[37];
  ASSERT_EQ(0, TANEShareUuidGet(share.get(), uuid, sizeof(uuid)));
  EXPECT_EQ(36u, strlen(uuid));
  EXPECT_EQ(-1, TANEShareUuidGet(share.get(), uuid, 36));
  char vol[4096];
  ASSERT_EQ(0, TANEShareVolPathGet(share->szPath.c_str(), vol, sizeof(vol)));
  EXPECT_EQ(share->szVolPath, vol);
}

// Real btrfs: the qgroup of a subvolume, its nodatacow flag and compression property.
TEST_F(ShareAttrTest, BtrfsQuotaCowAndCompression) {
  std::string btrfs;
  TANE_REQUIRE_BTRFS(btrfs);
  TANESHARE share;
  share.szName = "data";
  share.szPath = btrfs + "/data";
  ASSERT_EQ(BTRFS_UTIL_OK, btrfs_util_create_subvolume(share.szPath.c_str(), 0, nullptr, nullptr));

  ASSERT_EQ(0, TANEQuotaShareQuotaSet(&share, 100));
  {
    // The inner block closes the stream, which hands its buffered data to the kernel before the
    // sync below.
    std::ofstream out(share.szPath + "/blob", std::ios::binary);
    out << std::string(1 << 20, 'q');
  }
  int fd = open(share.szPath.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // Btrfs brings qgroup usage up to date when a transaction commits. Without this sync the usage
  // read next could still miss the 1 MiB just written.
  syncfs(fd);
  TANESHAREQUOTA quota;
  ASSERT_EQ(0, TANEQuotaShareQuotaGet(&share, &quota));
  EXPECT_FLOAT_EQ(100.0f, quota.quota);
  EXPECT_GE(quota.used, 1u << 20);
  // Setting 0 takes the limit off, and it reads back as 0 with success, not as an error.
  ASSERT_EQ(0, TANEQuotaShareQuotaSet(&share, 0));
  ASSERT_EQ(0, TANEQuotaShareQuotaGet(&share, &quota));
  EXPECT_FLOAT_EQ(0.0f, quota.quota);

  EXPECT_EQ(0, KLIBFSGetBTRFSNodatacow(share.szPath.c_str()));
  EXPECT_EQ(0, KLIBFSGetBTRFSCompression(share.szPath.c_str()));
  const std::string nocow = share.szPath + "/nocow";
  ASSERT_EQ(0, mkdir(nocow.c_str(), 0755));
  int dfd = open(nocow.c_str(), O_RDONLY);
  // The flags are read first and written back with one bit added, because FS_IOC_SETFLAGS replaces
  // the whole set and would otherwise clear the others.
  long flags = 0;
  ASSERT_EQ(0, ioctl(dfd, FS_IOC_GETFLAGS, &flags));
  flags |= FS_NOCOW_FL;
  ASSERT_EQ(0, ioctl(dfd, FS_IOC_SETFLAGS, &flags));
  close(dfd);
  EXPECT_EQ(1, KLIBFSGetBTRFSNodatacow(nocow.c_str()));
  ASSERT_EQ(0, setxattr(share.szPath.c_str(), "btrfs.compression", "zstd", 4, 0));
  EXPECT_EQ(1, KLIBFSGetBTRFSCompression(share.szPath.c_str()));
  close(fd);

  // An ordinary directory on btrfs is not a subvolume and has no qgroup of its own, so asking for
  // its quota is a bad parameter, not a quota of 0.
  TANESHARE plain;
  plain.szPath = btrfs + "/plain";
  ASSERT_EQ(0, mkdir(plain.szPath.c_str(), 0755));
  EXPECT_EQ(-1, TANEQuotaShareQuotaGet(&plain, &quota));
  EXPECT_EQ(TANE_ERR_BAD_PARAM, KLIBCErrGet());
  EXPECT_EQ(-1, KLIBFSGetBTRFSNodatacow((btrfs + "/missing").c_str()));
  tane_test::RemoveTree(btrfs);
}

}  // namespace
