// `tanectl system start` and the machine identity of `tanectl system init`, run as the real
// program against a test root.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/root_fixture.h"
#include "tane/base/exec.h"
#include "tane/keystore/keystore.h"

namespace {

class StartCliTest : public ::testing::Test {
 protected:
  tane_test::TestRoot root_;

  int Ctl(std::vector<std::string> args, std::string* out = nullptr) {
    args.insert(args.begin(), {TANE_CTL_PATH, "system"});
    std::string text;
    return KLIBCExecIO(args, "", out ? out : &text);
  }
};

TEST_F(StartCliTest, InitMakesTheMachineIdentityOnce) {
  ASSERT_EQ(0, Ctl({"init"}));
  const std::string uuid = TANEShareMachineUuidGet();
  const std::string key = TANEShareBase64PublicMachineKeyGet();
  EXPECT_EQ(36u, uuid.size());
  EXPECT_EQ(44u, key.size());
  struct stat st;
  ASSERT_EQ(0, stat(root_.Path("/usr/tane/etc/private/machine_key").c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  ASSERT_EQ(0, Ctl({"init"}));
  EXPECT_EQ(uuid, TANEShareMachineUuidGet());
  EXPECT_EQ(key, TANEShareBase64PublicMachineKeyGet());
}

TEST_F(StartCliTest, ExitStatusTellsAndTheLockGoes) {
  ASSERT_EQ(0, Ctl({"init"}));
  std::string out;
  EXPECT_EQ(0, Ctl({"start"}, &out));
  EXPECT_EQ("", out) << "nothing to do";
  EXPECT_NE(0, access(root_.Path("/tmp/enc.share.lock").c_str(), F_OK));
  // Held by a live process: the start cannot run.
  std::ofstream(root_.Path("/tmp/enc.share.lock")) << getpid() << "\n";
  EXPECT_EQ(2, Ctl({"start"}));
  EXPECT_EQ(0, access(root_.Path("/tmp/enc.share.lock").c_str(), F_OK));
  // Left by a process that is gone: removed, and the start runs.
  std::ofstream(root_.Path("/tmp/enc.share.lock")) << "999999999\n";
  EXPECT_EQ(0, Ctl({"start"}));
  EXPECT_NE(0, access(root_.Path("/tmp/enc.share.lock").c_str(), F_OK));
  EXPECT_EQ(2, Ctl({"start", "extra"}));
}

}  // namespace
