// An encrypted share made with its password is initialised before its record exists: there
// is never a record whose cipher folder the first mount would give a password of its own.
#include <sys/stat.h>

#include <string>

#include "support/root_fixture.h"
#include "support/share_record.h"
#include "tane/crypto/crypto.h"
#include "tane/base/error.h"
#include "tane/share/attr.h"
#include "tane/folder/create.h"
#include "tane/base/testing.h"
#include "tane/fs/volume.h"

namespace {

const char kPassword[] = "correct horse 42";

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

class CryptoCreateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TANE_REQUIRE_FUSE();
    ASSERT_EQ(0, tane_test::AddDirVolume(root_, &vol_));
  }
  void TearDown() override { TANEShareEncShareUnmount("vault"); }

  // Creates the encrypted share "vault" with password; the platform error or 0.
  int Create(const char* password) {
    PTANESHARE share = nullptr;
    std::string path = vol_ + "/vault";
    TANESHAREDEFARG def = {"vault", path.c_str(), 0, 0};
    EXPECT_EQ(0, TANEShareDefaultGet(&def, &share));
    EXPECT_EQ(0, KLIBShareIsEncryptionSet(share, 1));
    PTANESHAREARGS args = TANEShareArgsAlloc();
    EXPECT_EQ(0, TANEShareArgsSetEncryptPassword(args, password));
    int err = TANEShareCreate(share, args) == 0 ? 0 : KLIBCErrGet();
    TANEShareArgsFree(args);
    TANEShareFree(share);
    return err;
  }

  bool HasRecord() {
    int exists = -1;
    EXPECT_EQ(0, KLIBShareIsExist("vault", &exists));
    return exists == 1;
  }

  tane_test::TestRoot root_;
  std::string vol_;
};

TEST_F(CryptoCreateTest, RecordAppearsWithItsCipherFolderInitialised) {
  ASSERT_EQ(0, Create(kPassword));
  EXPECT_TRUE(HasRecord());
  EXPECT_TRUE(Exists(vol_ + "/@vault@/gocryptfs.conf"));
  // The first mount checks the password the folder was made with; it sets none.
  EXPECT_EQ(-1, TANEShareEncShareMount("vault", "someone else's"));
  EXPECT_EQ(TANE_ERR_WRONG_PASSWORD, KLIBCErrGet());
  EXPECT_FALSE(Exists(vol_ + "/vault/gocryptfs.conf"));
  EXPECT_EQ(0, TANEShareEncShareMount("vault", kPassword));
}

TEST_F(CryptoCreateTest, AFailureLeavesNoFolderRecordOrVerifier) {
  TANETestFailNext("TANEShareInsert", TANE_ERR_DB, 1);
  EXPECT_EQ(TANE_ERR_DB, Create(kPassword));
  EXPECT_FALSE(HasRecord());
  EXPECT_FALSE(Exists(vol_ + "/vault"));
  EXPECT_FALSE(Exists(vol_ + "/@vault@"));
  // A password gocryptfs could not read as one line is refused before anything is made.
  EXPECT_EQ(TANE_ERR_WRONG_PASSWORD, Create("two\nlines"));
  EXPECT_FALSE(Exists(vol_ + "/@vault@"));
  // Made afresh, the share takes its own password only.
  ASSERT_EQ(0, Create(kPassword));
  EXPECT_EQ(0, TANEShareEncShareMount("vault", kPassword));
}

}  // namespace
