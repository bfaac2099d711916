// The platform's small utilities: mkdir -p, the platform error of an errno, UUID text and
// trimming.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <regex>
#include <string>

#include "base/dirs.h"
#include "base/uuid.h"
#include "support/root_fixture.h"
#include "tane/base/error.h"
#include "tane/base/list.h"

namespace {

// Runs four helpers on fixed inputs and compares exact results, each case independent of the
// others. Only the folder case touches the disk, below its own TestRoot, and there the order
// counts: the tree made first is reused for the repeat call and for the file put in the way. The
// tables of cases name the failing input in the output.
TEST(MakeDirs, MakesEveryMissingFolderAndRefusesAFileInTheWay) {
  tane_test::TestRoot root;
  const std::string deep = root.Path("/a/b/c");
  EXPECT_TRUE(tane::MakeDirs(deep));
  struct stat st;
  EXPECT_TRUE(stat(deep.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
  EXPECT_TRUE(tane::MakeDirs(deep));  // already there
  std::ofstream(root.Path("/a/file")) << "x";
  EXPECT_FALSE(tane::MakeDirs(root.Path("/a/file")));
  // A regular file at the last component is a failure, not "already there". errno is part of the
  // result, so it is checked before another call can overwrite it.
  EXPECT_EQ(ENOTDIR, errno);
  EXPECT_FALSE(tane::MakeDirs(root.Path("/a/file/d")));
}

TEST(ErrOfErrno, ReadAndWriteMappings) {
  const struct {
    int e, read, write;
  } cases[] = {
      {ENOENT, TANE_ERR_NOT_FOUND, TANE_ERR_WRITE}, {ENOTDIR, TANE_ERR_NOT_FOUND, TANE_ERR_WRITE},
      {EEXIST, TANE_ERR_IO, TANE_ERR_DEST_EXISTS},  {EACCES, TANE_ERR_IO, TANE_ERR_WRITE},
      {ENOSPC, TANE_ERR_IO, TANE_ERR_WRITE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.e);
    // The direction matters: EEXIST is a plain I/O error for a read, but "destination exists" for
    // a write.
    EXPECT_EQ(c.read, tane::ErrOfErrno(c.e));
    EXPECT_EQ(c.write, tane::WriteErrOfErrno(c.e));
  }
}

TEST(UuidText, FormOfGivenAndNewUuids) {
  const uint8_t bytes[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                             0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  EXPECT_EQ("00112233-4455-6677-8899-aabbccddeeff", tane::UuidText(bytes));
  const std::string a = tane::NewUuid(), b = tane::NewUuid();
  // The fixed 4 is the version digit; [89ab] is the variant digit, whose top two bits must be 10.
  // Capitals would fail.
  const std::regex v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  EXPECT_TRUE(std::regex_match(a, v4)) << a;
  EXPECT_TRUE(std::regex_match(b, v4)) << b;
  EXPECT_NE(a, b);
}

TEST(Trim, BlanksAtBothEndsGo) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"  a b\t\r", "a b"}, {"\r\tx", "x"}, {"x", "x"}, {" \t\r ", ""}, {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(c.out, tane::Trim(c.in)) << c.in;
}

}  // namespace
