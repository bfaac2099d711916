// A file deleted over SMB lands in the recycle bin (conf test covers the switch); a snapshot
// of a btrfs folder is a previous version whose file reads back the data of its moment.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "samba/samba_fixture.h"
#include "tane/fs/volume.h"

namespace {

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class SambaSnapshotTest : public tane_test::SambaTest {
 protected:
  // The btrfs folder lies outside the test root, so it needs its own removal, done after the base
  // teardown. btrfs_ is still empty when TANE_REQUIRE_BTRFS skipped or failed the test, and
  // nothing is removed then.
  void TearDown() override {
    SambaTest::TearDown();
    if (!btrfs_.empty()) tane_test::RemoveTree(btrfs_);
  }
  std::string btrfs_;
};

TEST_F(SambaSnapshotTest, ASnapshotIsAPreviousVersion) {
  TANE_REQUIRE_BTRFS(btrfs_);
  // The mode given to mkdir is narrowed by the umask, while chmod sets exactly 0755.
  chmod(btrfs_.c_str(), 0755);
  TANEVOLUME v;
  v.path = btrfs_;
  ASSERT_EQ(0, TANEVolumeAdd(v));
  AddUser("eve", "Eve-pass1");
  CreateShare("photos", btrfs_);
  SetRight("photos", "eve", false, "is_writable");
  const std::string file = btrfs_ + "/photos/seed.txt";
  // The temporary stream closes at the end of the statement, so the text is written out before the
  // snapshot is taken.
  std::ofstream(file) << "first moment\n";
  Json::Value p(Json::objectValue);
  p["name"] = "photos";
  p["snapinfo"]["desc"] = "first";
  Json::Value snap = Call("TANE.Core.Share.Snapshot", "create", p);
  ASSERT_TRUE(snap["success"].asBool()) << snap;
  const std::string name = snap["data"].asString();  // GMT+0000-YYYY.MM.DD-hh.mm.ss
  ASSERT_EQ(0u, name.find("GMT+0000-"));
  std::ofstream(file, std::ios::trunc) << "second moment\n";

  // Dropping the 9 characters of "GMT+0000-", checked above, turns GMT+0000-2024.01.02-03.04.05
  // into @GMT-2024.01.02-03.04.05, the form in which SMB names a previous version.
  const std::string token = "@GMT-" + name.substr(9);
  tane_test::ProgramRun info = Smb("eve", "photos", "allinfo seed.txt");
  EXPECT_NE(std::string::npos, info.out.find(token)) << info.out;
  const std::string got = env_.root().Path("/got.snap");
  EXPECT_TRUE(SmbOk("eve", "photos", "get " + token + "/seed.txt " + got));
  EXPECT_EQ("first moment\n", Slurp(got));
  const std::string now = env_.root().Path("/got.now");
  EXPECT_TRUE(SmbOk("eve", "photos", "get seed.txt " + now));
  EXPECT_EQ("second moment\n", Slurp(now));
}

}  // namespace
