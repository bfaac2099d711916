// Mount and unmount of encrypted folders against the kernel's mount table: concurrent
// mounts, a record that disagrees with the table, a mount point in use, the "#snapshot"
// binding, and the password check without mounting.
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "support/file_read.h"
#include "support/root_fixture.h"
#include "support/share_record.h"
#include "tane/crypto/crypto.h"
#include "tane/base/error.h"
#include "tane/base/exec.h"
#include "tane/fs/fs.h"
#include "tane/share/record.h"
#include "tane/share/attr.h"
#include "tane/folder/create.h"
#include "tane/fs/volume.h"

namespace {

// Every test starts from an encrypted share "vault" that is initialised and locked, then compares
// up to three views of it: the returned error, the number of mounts the kernel shows at the path,
// and the lock state in the stored record. The tests bring these out of step through outside
// mounts, a second process or a stray file, and check that the platform's calls bring record and
// table together again.
const char kPassword[] = "Mount-Pass-6604";

class CryptoMountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TANE_REQUIRE_FUSE();
    ASSERT_EQ(0, tane_test::AddDirVolume(root_, &vol_));
    path_ = vol_ + "/vault";
    tane::ShareOwner share;
    TANESHAREDEFARG def = {"vault", path_.c_str(), 0, 0};
    ASSERT_EQ(0, TANEShareDefaultGet(&def, share.addr()));
    ASSERT_EQ(0, KLIBShareIsEncryptionSet(share.get(), 1));
    ASSERT_EQ(0, TANEShareCreate(share.get(), nullptr));
    // This first mount fixes the password. Without it the mounts in the tests would set a password
    // instead of checking one, and the verify test would have nothing to check against.
    ASSERT_EQ(0, TANEShareEncShareMount("vault", kPassword));  // initialises the cipher folder
    ASSERT_EQ(0, TANEShareEncShareUnmount("vault"));
  }
  void TearDown() override {
    // Loops because mounts can be stacked on one point, and stops at the first failed unmount so
    // that a busy view cannot hang the run. It has to happen here, before root_ is destroyed.
    while (Mounts(path_) > 0 && TANEShareEncShareUnmount("vault") == 0) {
    }
  }
  static int Mounts(const std::string& point) { return tane_test::MountsAt(point); }
  // 1 locked, 0 unlocked, as the record says.
  static int RecordLocked() {
    tane::ShareOwner share;
    // -1 matches neither state, so an unreadable record fails the comparison in the test instead
    // of passing as unlocked.
    if (TANEShareGet("vault", share.addr()) < 0) return -1;
    int locked = -1;
    KLIBShareIsEncryptedGet(share.get(), &locked);
    return locked;
  }
  int MountErr(const char* password) {
    return TANEShareEncShareMount("vault", password) == 0 ? 0 : KLIBCErrGet();
  }

  tane_test::TestRoot root_;
  std::string vol_, path_;
};

TEST_F(CryptoMountTest, TwoMountsAtOnceMakeOneMount) {
  pid_t kids[2];
  for (pid_t& kid : kids) {
    kid = fork();
    // An exit status keeps only 8 bits, so the code is shifted to fit; an error below 0x100 would
    // look like success. _exit keeps the child from running the parent's exit handlers.
    if (kid == 0) _exit(MountErr(kPassword) >> 8);  // 0 or the platform code's high byte
  }
  int results[2];
  for (int i = 0; i < 2; ++i) {
    int status = 0;
    ASSERT_EQ(kids[i], waitpid(kids[i], &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    results[i] = WEXITSTATUS(status);
  }
  // Either child may win, so the sum is compared and not the order. The next check rules out two
  // failures that happen to add up to the same number.
  EXPECT_EQ(TANE_ERR_DEST_EXISTS >> 8, results[0] + results[1]);  // one 0, one 0xE7
  EXPECT_TRUE(results[0] == 0 || results[1] == 0);
  EXPECT_EQ(1, Mounts(path_));
  EXPECT_EQ(0, RecordLocked());
}

TEST_F(CryptoMountTest, RecordFollowsTheMountTable) {
  // Mounted behind the platform's back, as when a request died before storing the record.
  const std::string cipher = vol_ + "/@vault@";
  // gocryptfs reads the password as one line from standard input, hence the added newline. The
  // record is not touched, so it still says locked afterwards.
  ASSERT_EQ(0, KLIBCExecIO({"/usr/bin/gocryptfs", "-q", "-passfile", "/dev/stdin", cipher, path_},
                           std::string(kPassword) + "\n", nullptr));
  EXPECT_EQ(1, RecordLocked());
  // The mount is refused, yet the call has a lasting effect: it corrects the record to unlocked.
  EXPECT_EQ(TANE_ERR_DEST_EXISTS, MountErr(kPassword));
  EXPECT_EQ(0, RecordLocked());
  EXPECT_EQ(1, Mounts(path_));
  // Unmounted behind its back: locking succeeds and says so.
  const char* argv[] = {"/bin/fusermount", "-u", path_.c_str(), nullptr};
  ASSERT_EQ(0, KLIBCExec(argv));
  EXPECT_EQ(0, TANEShareEncShareUnmount("vault"));
  EXPECT_EQ(1, RecordLocked());
  EXPECT_EQ(0, Mounts(path_));
}

TEST_F(CryptoMountTest, MountPointInUseIsLeftAlone) {
  // Written while the share is locked, so the file lies in the bare mount point, where a mount
  // would hide it.
  std::ofstream(path_ + "/stray.txt") << "not mine";
  EXPECT_EQ(TANE_ERR_DEST_EXISTS, MountErr(kPassword));
  EXPECT_EQ(0, Mounts(path_));
  EXPECT_EQ(1, RecordLocked());
  std::ifstream in(path_ + "/stray.txt");
  std::string text;
  std::getline(in, text);
  EXPECT_EQ("not mine", text);
  unlink((path_ + "/stray.txt").c_str());
  // With the file gone the same call succeeds, so the file was the only obstacle.
  EXPECT_EQ(0, MountErr(kPassword));
}

TEST_F(CryptoMountTest, UnmountRemovesTheSnapshotBindingFirst) {
  ASSERT_EQ(0, MountErr(kPassword));
  const std::string source = root_.MakeDir("snaps"), target = path_ + "/#snapshot";
  ASSERT_EQ(0, mkdir(target.c_str(), 0755));
  // A mount inside the view keeps the view busy, so a plain unmount of the vault would fail until
  // this one is gone. A bind mount ignores the file system type, hence the null.
  ASSERT_EQ(0, mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr));
  ASSERT_EQ(1, Mounts(target));
  EXPECT_EQ(0, TANEShareEncShareUnmount("vault"));
  EXPECT_EQ(0, Mounts(target));
  EXPECT_EQ(0, Mounts(path_));
  EXPECT_EQ(1, RecordLocked());
  // Unlocked again, the plain view holds no leftover "#snapshot" folder.
  ASSERT_EQ(0, MountErr(kPassword));
  struct stat st;
  // The folder was made through the view and so is stored in the cipher folder. It must be removed
  // while the view is still mounted, or it would come back with this mount.
  EXPECT_NE(0, lstat(target.c_str(), &st));
}

TEST_F(CryptoMountTest, KeyVerifyMountsNothing) {
  tane::ShareOwner share;
  ASSERT_EQ(0, TANEShareGet("vault", share.addr()));
  EXPECT_EQ(0, TANEShareEncKeyVerify(share.get(), kPassword));
  EXPECT_EQ(-1, TANEShareEncKeyVerify(share.get(), "wrong"));
  EXPECT_EQ(TANE_ERR_WRONG_PASSWORD, KLIBCErrGet());
  EXPECT_EQ(-1, TANEShareEncKeyVerify(share.get(), "line\nbreak"));
  EXPECT_EQ(TANE_ERR_WRONG_PASSWORD, KLIBCErrGet());
  // Changes this copy only, not the stored record. The password is still the right one, so the
  // refusal comes from the flag alone.
  share->fStatus &= ~TANE_SHARE_ST_ENCRYPTED;  // as a plain share
  EXPECT_EQ(-1, TANEShareEncKeyVerify(share.get(), kPassword));
  EXPECT_EQ(TANE_ERR_NOT_ENCRYPTED, KLIBCErrGet());
  EXPECT_EQ(-1, TANEShareEncKeyVerify(nullptr, kPassword));
  EXPECT_EQ(0, Mounts(path_));
}

}  // namespace
