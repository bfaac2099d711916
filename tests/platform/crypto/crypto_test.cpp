// Encrypted folders with gocryptfs: the first mount initialises the cipher folder, files land
// encrypted there, wrong passwords are refused, and the password is never stored in clear.
#include <sys/stat.h>

#include <string>

#include "support/file_read.h"
#include "support/root_fixture.h"
#include "support/share_record.h"
#include "tane/crypto/crypto.h"
#include "tane/base/error.h"
#include "tane/fs/fs.h"
#include "tane/base/list.h"
#include "tane/share/record.h"
#include "tane/share/attr.h"
#include "tane/folder/create.h"
#include "tane/fs/volume.h"

namespace {

// Follows encrypted shares from creation through mounting and locking to deletion, looking at both
// sides on disk: the plain view at the share's path and the cipher folder "@name@" beside it.
// CreateEncrypted leaves a share without a password, the first MountErr sets it, and later mounts
// are checked against it. Created names collect in made_, from which TearDown unmounts whatever a
// test left open.
const char kPassword[] = "correct horse 42";

// lstat does not follow links, so a dangling link still counts as present; any failure of the call
// reads as absent.
bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

using tane_test::DirEntries;
using tane_test::ReadFileBytes;

class CryptoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TANE_REQUIRE_FUSE();
    ASSERT_EQ(0, tane_test::AddDirVolume(root_, &vol_));
  }
  void TearDown() override {
    // The result is ignored, since a share may be locked already or never have been mounted.
    for (const auto& n : made_) TANEShareEncShareUnmount(n.c_str());
  }

  // Creates an encrypted share (locked, cipher folder not yet initialised).
  void CreateEncrypted(const std::string& name) {
    tane::ShareOwner share;
    std::string path = vol_ + "/" + name;
    TANESHAREDEFARG def = {name.c_str(), path.c_str(), 0, 0};
    ASSERT_EQ(0, TANEShareDefaultGet(&def, share.addr()));
    ASSERT_EQ(0, KLIBShareIsEncryptionSet(share.get(), 1));
    // Null arguments carry no password, so nothing can be initialised yet; that is left to the
    // first mount.
    ASSERT_EQ(0, TANEShareCreate(share.get(), nullptr));
    // Reached only if all the steps above passed, because a failed ASSERT returns from this
    // helper. It does not end the calling test.
    made_.push_back(name);
  }

  int MountErr(const char* name, const char* password) {
    if (TANEShareEncShareMount(name, password) == 0) return 0;
    return KLIBCErrGet();
  }

  tane_test::TestRoot root_;
  std::string vol_;
  std::vector<std::string> made_;
};

TEST_F(CryptoTest, PasswordRules) {
  static const struct {
    const char* password;
    int valid;
  } kCases[] = {{"secret", 1}, {"a", 1}, {"", 0}, {"line\nbreak", 0}, {"tab\t", 0}, {nullptr, 0}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.password ? c.password : "(null)");
    EXPECT_EQ(c.valid, TANEShareEncIsValidPassword(c.password));
  }
  // The limit is inclusive: 64 characters pass, 65 do not.
  EXPECT_EQ(1, TANEShareEncIsValidPassword(std::string(64, 'p').c_str()));
  EXPECT_EQ(0, TANEShareEncIsValidPassword(std::string(65, 'p').c_str()));
}

TEST_F(CryptoTest, FirstMountInitialisesAndFilesLandEncrypted) {
  CreateEncrypted("vault");
  const std::string path = vol_ + "/vault", cipher = vol_ + "/@vault@";
  // The empty folder is the baseline that shows the configuration file found below came from the
  // mount.
  EXPECT_TRUE(DirEntries(cipher).empty());
  ASSERT_EQ(0, MountErr("vault", kPassword));
  EXPECT_EQ(TANE_FS_FUSE, TANEFSIsInMountTable(path.c_str()));
  std::ofstream(path + "/plain-name.txt") << "plain content";
  ASSERT_EQ("plain content", ReadFileBytes(path + "/plain-name.txt"));
  EXPECT_TRUE(Exists(cipher + "/gocryptfs.conf"));
  bool sawCipherFile = false;
  for (const auto& e : DirEntries(cipher)) {
    EXPECT_EQ(std::string::npos, e.find("plain-name"));
    // rfind from position 0 is a prefix test. It skips gocryptfs's own files, such as
    // gocryptfs.conf, so that what remains is the stored data.
    if (e.rfind("gocryptfs.", 0) != 0) {
      sawCipherFile = true;
      EXPECT_EQ(std::string::npos, ReadFileBytes(cipher + "/" + e).find("plain content"));
    }
  }
  // Without this the content check could pass simply because the loop met no data file.
  EXPECT_TRUE(sawCipherFile);
  tane::ShareOwner share;
  ASSERT_EQ(0, TANEShareGet("vault", share.addr()));
  int locked = -1;
  EXPECT_EQ(0, KLIBShareIsEncryptedGet(share.get(), &locked));
  EXPECT_EQ(0, locked);

  EXPECT_EQ(TANE_ERR_DEST_EXISTS, MountErr("vault", kPassword));  // already unlocked
  ASSERT_EQ(0, TANEShareEncShareUnmount("vault"));
  EXPECT_FALSE(Exists(path + "/plain-name.txt"));
  // The same call that accepted any valid password on the first mount now compares it, as the
  // cipher folder has its configuration.
  EXPECT_EQ(TANE_ERR_WRONG_PASSWORD, MountErr("vault", "not the password"));
  ASSERT_EQ(0, MountErr("vault", kPassword));
  EXPECT_EQ("plain content", ReadFileBytes(path + "/plain-name.txt"));
}

TEST_F(CryptoTest, MountErrors) {
  TANESHARE plain;
  plain.szName = "plain";
  plain.szPath = vol_ + "/plain";
  plain.szVolPath = vol_;
  // Inserted directly, without making a folder, so the expected error has to come from the
  // record's missing encryption flag.
  ASSERT_EQ(0, TANEShareInsert(&plain));
  EXPECT_EQ(TANE_ERR_SHARE_NOT_FOUND, MountErr("nothing", kPassword));
  EXPECT_EQ(TANE_ERR_NOT_ENCRYPTED, MountErr("plain", kPassword));
  EXPECT_EQ(-1, TANEShareEncShareUnmount("plain"));
  EXPECT_EQ(TANE_ERR_NOT_ENCRYPTED, KLIBCErrGet());
}

TEST_F(CryptoTest, PasswordIsNeverStoredInClear) {
  CreateEncrypted("secretive");
  ASSERT_EQ(0, MountErr("secretive", kPassword));
  // SQLite may keep recent writes in the -wal file before they reach the main one, so both are
  // searched.
  for (const char* file : {"/var/lib/tane/tane.db", "/var/lib/tane/tane.db-wal"}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(std::string::npos, ReadFileBytes(root_.Path(file)).find(kPassword));
  }
  EXPECT_EQ(std::string::npos, ReadFileBytes(vol_ + "/@secretive@/gocryptfs.conf").find(kPassword));
}

TEST_F(CryptoTest, DeleteUnmountsAndRemovesTheCipherFolder) {
  CreateEncrypted("gone");
  ASSERT_EQ(0, MountErr("gone", kPassword));
  std::ofstream(vol_ + "/gone/file") << "x";
  tane::ListOwner list(KLIBCSzListAlloc(1));
  KLIBCSzListPush(list.addr(), "gone");
  tane::MResultOwner result;
  ASSERT_EQ(0, TANEShareDelete(list.get(), 1, result.addr()));
  // The call's own 0 does not speak for each share; the outcome for "gone" is in the result list
  // at its index, 0.
  EXPECT_EQ(0, KLIBCMResultGetCoreErrorByIndex(result.get(), 0));
  EXPECT_EQ(0, TANEFSIsInMountTable((vol_ + "/gone").c_str()));
  EXPECT_FALSE(Exists(vol_ + "/gone"));
  EXPECT_FALSE(Exists(vol_ + "/@gone@"));
  // Nothing is left to unmount. If an earlier ASSERT fails, this is skipped and TearDown still
  // tries the name.
  made_.clear();
}

}  // namespace
