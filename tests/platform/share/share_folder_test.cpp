// Removing share folders: a removal that meets another one at work on the same tree (the
// background `rm -rf` of a moved share's old folder, the start's clean-up of its note)
// still ends with the tree gone and reports success.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "share/share_folder.h"
#include "support/root_fixture.h"

namespace {

// A tree of dirs x files small files.
void MakeTree(const std::string& top, int dirs, int files) {
  ASSERT_EQ(0, mkdir(top.c_str(), 0755));
  for (int d = 0; d < dirs; ++d) {
    const std::string dir = top + "/d" + std::to_string(d);
    ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
    for (int f = 0; f < files; ++f) std::ofstream(dir + "/f" + std::to_string(f)) << "data";
  }
}

TEST(ShareFolderTest, RemovalBesideAnotherRemovalOfTheSameTreeSucceeds) {
  tane_test::TestRoot root;
  const std::string top = root.MakeDir("vol") + "/tree";
  for (int round = 0; round < 10; ++round) {
    MakeTree(top, 40, 40);
    pid_t rm = fork();
    ASSERT_GE(rm, 0);
    if (rm == 0) {
      execl("/bin/rm", "rm", "-rf", "--", top.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    EXPECT_EQ(0, tane::sharefs::RemoveFolder(top)) << "round " << round;
    waitpid(rm, nullptr, 0);
    struct stat st;
    ASSERT_NE(0, lstat(top.c_str(), &st)) << "round " << round;
  }
}

}  // namespace
