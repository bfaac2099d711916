// `tanectl system log`: on a root that is not the machine's own, the lines the demo keeps in
// the root's var/log/tane.log, the most recent ones last.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/root_fixture.h"
#include "tane/base/exec.h"

namespace {

class LogCliTest : public ::testing::Test {
 protected:
  tane_test::TestRoot root_;

  int Ctl(std::vector<std::string> args, std::string* out) {
    args.insert(args.begin(), {TANE_CTL_PATH, "system", "--root", root_.path()});
    return KLIBCExecIO(args, "", out);
  }
};

TEST_F(LogCliTest, ShowsTheKeptLinesOrSaysWhereNoneAre) {
  std::string out;
  // Nothing kept yet: no journal for this root and no file.
  EXPECT_EQ(1, Ctl({"log"}, &out));
  EXPECT_EQ("", out);

  ASSERT_EQ(0, mkdir(root_.Path("/var/log").c_str(), 0755));
  {
    std::ofstream log(root_.Path("/var/log/tane.log"));
    for (int i = 1; i <= 5; ++i) log << "tane-webapi: line " << i << "\n";
  }
  ASSERT_EQ(0, Ctl({"log"}, &out));
  EXPECT_EQ(out.find("line 1"), 0u + std::string("tane-webapi: ").size()) << out;
  ASSERT_EQ(0, Ctl({"log", "--lines", "2"}, &out));
  EXPECT_EQ("tane-webapi: line 4\ntane-webapi: line 5\n", out);

  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"log", "--lines", "x"}, {"log", "--lines"}, {"log", "extra"}}) {
    EXPECT_EQ(2, Ctl(bad, &out)) << bad.back();
  }
}

}  // namespace
