// Key files: what the format guarantees (sealed, 0600, never over something already there,
// refused when damaged, bounded reads).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "support/root_fixture.h"
#include "tane/base/conf.h"
#include "tane/crypto/crypto.h"
#include "tane/base/error.h"
#include "tane/base/list.h"

namespace {

const char kPassword[] = "Sealed-Pass-3370";

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class KeyFileTest : public ::testing::Test {
 protected:
  int Write(const char* path, const char* password) {
    return TANEShareEncKeyFileWrite(path, TANEShareEncExportKeySaltGet(), password);
  }
  tane_test::TestRoot root_;
};

TEST_F(KeyFileTest, RoundTripSealedAndPrivate) {
  ASSERT_EQ(0, Write("/tmp/a.key", kPassword));
  const std::string real = root_.Path("/tmp/a.key");
  struct stat st;
  ASSERT_EQ(0, stat(real.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  const std::string bytes = ReadAll(real);
  EXPECT_EQ(0, bytes.compare(0, 8, std::string("TANEKEY\0", 8)));
  EXPECT_EQ(1, bytes[8]);
  EXPECT_EQ(9u + 24 + strlen(kPassword) + 16, bytes.size());
  EXPECT_EQ(std::string::npos, bytes.find(kPassword));
  // The system path and the real path read the same.
  for (const std::string& path : {std::string("/tmp/a.key"), real}) {
    char buf[4096];
    memset(buf, 'x', sizeof(buf));
    EXPECT_EQ(static_cast<int>(strlen(kPassword)),
              TANEShareEncKeyFileRead(path.c_str(), TANEShareEncExportKeySaltGet(), buf, 4096));
    EXPECT_STREQ(kPassword, buf);
  }
  // Two files of one password differ (fresh nonce); another salt does not open them.
  ASSERT_EQ(0, Write("/tmp/b.key", kPassword));
  EXPECT_NE(bytes, ReadAll(root_.Path("/tmp/b.key")));
  char buf[64];
  EXPECT_EQ(-1, TANEShareEncKeyFileRead("/tmp/a.key", "another salt", buf, sizeof(buf)));
  EXPECT_EQ(TANE_ERR_WRONG_KEY, KLIBCErrGet());
  EXPECT_EQ(bytes, ReadAll(real));  // reading changed nothing
}

// The salt is a setting whose default is the same on every system; a site may set its own.
TEST_F(KeyFileTest, ExportSaltIsASettingWithTheCommonDefault) {
  const std::string common = TANEShareEncExportKeySaltGet();
  EXPECT_EQ("TANE.Core.Share export key salt 1", common);
  ASSERT_EQ(0, Write("/tmp/common.key", kPassword));
  ASSERT_EQ(0, KLIBCFileSetKeyValue("/etc/taneinfo.conf", "enc_export_key_salt", "site salt"));
  EXPECT_STREQ("site salt", TANEShareEncExportKeySaltGet());
  char buf[64];
  EXPECT_EQ(-1, TANEShareEncKeyFileRead("/tmp/common.key", TANEShareEncExportKeySaltGet(), buf,
                                        sizeof(buf)));
  EXPECT_EQ(TANE_ERR_WRONG_KEY, KLIBCErrGet());
}

TEST_F(KeyFileTest, WriteNeverReplacesOrFollows) {
  const std::string victim = root_.Path("/tmp/victim");
  std::ofstream(victim) << "keep me";
  ASSERT_EQ(0, symlink(victim.c_str(), root_.Path("/tmp/link.key").c_str()));
  std::ofstream(root_.Path("/tmp/there.key")) << "already";
  for (const char* path : {"/tmp/link.key", "/tmp/there.key"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(-1, Write(path, kPassword));
    EXPECT_EQ(TANE_ERR_DEST_EXISTS, KLIBCErrGet());
  }
  EXPECT_EQ("keep me", ReadAll(victim));
  EXPECT_EQ("already", ReadAll(root_.Path("/tmp/there.key")));
  EXPECT_EQ(-1, Write("/tmp/none/x.key", kPassword));  // no such folder
  EXPECT_EQ(TANE_ERR_WRITE, KLIBCErrGet());
  EXPECT_EQ(-1, Write("/tmp/empty.key", ""));
  EXPECT_EQ(-1, TANEShareEncKeyFileWrite(nullptr, "s", kPassword));
}

TEST_F(KeyFileTest, ReadIsBoundedAndTerminated) {
  ASSERT_EQ(0, Write("/tmp/a.key", kPassword));
  const int n = static_cast<int>(strlen(kPassword));
  // A buffer one byte too small for the NUL is refused and left zeroed; nothing past it
  // is touched.
  char buf[64];
  memset(buf, 'x', sizeof(buf));
  EXPECT_EQ(-1, TANEShareEncKeyFileRead("/tmp/a.key", TANEShareEncExportKeySaltGet(), buf, n));
  EXPECT_EQ(TANE_ERR_BAD_PARAM, KLIBCErrGet());
  for (int i = 0; i < n; ++i) EXPECT_EQ('\0', buf[i]) << i;
  for (int i = n; i < 64; ++i) EXPECT_EQ('x', buf[i]) << i;
  memset(buf, 'x', sizeof(buf));
  EXPECT_EQ(n, TANEShareEncKeyFileRead("/tmp/a.key", TANEShareEncExportKeySaltGet(), buf, n + 1));
  EXPECT_EQ('\0', buf[n]);
  EXPECT_EQ('x', buf[n + 1]);
  EXPECT_EQ(-1, TANEShareEncKeyFileRead("/tmp/a.key", TANEShareEncExportKeySaltGet(), buf, 0));
  // A folder or a FIFO is no key file.
  ASSERT_EQ(0, mkfifo(root_.Path("/tmp/fifo").c_str(), 0600));
  for (const char* path : {"/tmp", "/tmp/fifo"}) {
    EXPECT_EQ(-1, TANEShareEncKeyFileRead(path, TANEShareEncExportKeySaltGet(), buf, 64)) << path;
    EXPECT_EQ(TANE_ERR_WRONG_KEY, KLIBCErrGet()) << path;
  }
}

}  // namespace
