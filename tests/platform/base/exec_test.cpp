// The program runner: no shell, standard input text, output capture, root-first lookup; and
// whether a process is alive.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/root_fixture.h"
#include "tane/base/error.h"
#include "tane/base/exec.h"

namespace {

// Starts real system programs and compares their exit status and captured output with known
// results. The fixture holds a TestRoot, built anew for each test, and the files a test needs are
// placed through its Path. KLIBCExecIO takes a vector, input text and an optional output string,
// while KLIBCExec takes a null-terminated pointer array.
class CoreExecTest : public ::testing::Test {
 protected:
  tane_test::TestRoot root_;
};

TEST_F(CoreExecTest, ArgumentsReachTheProgramLiterally) {
  std::string marker = root_.Path("/tmp/pwned");
  static const char* const kArgs[] = {
      "$(touch MARK)",
      "`touch MARK`",
      "a; touch MARK",
      "'quoted' \"double\"",
      "x && touch MARK",
      "*",
      "",
      "line\nbreak",
      "| cat",
  };
  // printf repeats its format until the arguments run out, so each one comes back on its own
  // bracketed line, and the empty one shows as [].
  std::vector<std::string> argv = {"/usr/bin/printf", "[%s]\n"};
  std::string want;
  for (const char* a : kArgs) {
    std::string s(a);
    // The search restarts at the front after every replacement, so the loop ends only while the
    // marker path does not itself contain MARK.
    for (size_t p; (p = s.find("MARK")) != std::string::npos;) s.replace(p, 4, marker);
    argv.push_back(s);
    want += "[" + s + "]\n";
  }
  std::string out;
  ASSERT_EQ(0, KLIBCExecIO(argv, "", &out));
  EXPECT_EQ(want, out);
  struct stat st;
  EXPECT_NE(0, stat(marker.c_str(), &st)) << "a shell ran";

  // These pointers borrow the strings in argv, which must stay unchanged until the call below
  // returns.
  std::vector<const char*> cargv;
  for (const std::string& a : argv) cargv.push_back(a.c_str());
  cargv.push_back(nullptr);
  EXPECT_EQ(0, KLIBCExec(cargv.data()));
  EXPECT_NE(0, stat(marker.c_str(), &st)) << "a shell ran";
}

TEST_F(CoreExecTest, InputOutputAndExitStatus) {
  std::string out;
  // One MiB exceeds a pipe's usual capacity, so cat can pass it through only if input is written
  // and output read in turns.
  std::string big(1 << 20, 'x');
  ASSERT_EQ(0, KLIBCExecIO({"/bin/cat"}, big, &out));
  EXPECT_EQ(big, out);
  // A program that never reads its input cannot stall or kill the caller.
  EXPECT_EQ(0, KLIBCExecIO({"/bin/true"}, big, nullptr));
  // A missing program and a bare name without a slash both give 127, and death by a signal gives
  // -1.
  static const struct {
    std::vector<std::string> argv;
    int want;
  } kCases[] = {
      {{"/bin/false"}, 1},      {{"/bin/sh", "-c", "exit 7"}, 7},      {{"/no/such/program"}, 127},
      {{"relative-name"}, 127}, {{"/bin/sh", "-c", "kill -9 $$"}, -1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.argv[0]);
    EXPECT_EQ(c.want, KLIBCExecIO(c.argv, "", nullptr));
  }
  const char* none[] = {nullptr};
  EXPECT_EQ(-1, KLIBCExec(none));
  EXPECT_EQ(TANE_ERR_BAD_PARAM, KLIBCErrGet());
}

TEST_F(CoreExecTest, SystemProgramsAreLookedUpUnderTheRootFirst) {
  std::string prog = root_.Path("/usr/tane/bin/hello");
  // The temporary stream closes at the end of this statement, so the script is complete before it
  // is run.
  std::ofstream(prog) << "#!/bin/sh\necho rooted \"$1\"\n";
  chmod(prog.c_str(), 0755);
  std::string out;
  ASSERT_EQ(0, KLIBCExecIO({"/usr/tane/bin/hello", "ünï"}, "", &out));
  EXPECT_EQ("rooted ünï\n", out);
  // Not under the root: the real path is used.
  ASSERT_EQ(0, KLIBCExecIO({"/bin/echo", "real"}, "", &out));
  EXPECT_EQ("real\n", out);
}

TEST(CoreProcTest, ProcAliveSeesLivingAndEndedProcesses) {
  EXPECT_EQ(1, KLIBCProcAlive(getpid()));
  EXPECT_EQ(0, KLIBCProcAlive(0));
  EXPECT_EQ(0, KLIBCProcAlive(-5));
  // An ended child keeps its pid until waitpid, so the pid cannot pass to another process during
  // the checks before it.
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  ASSERT_GT(pid, 0);
  // Ended but not reaped yet: not alive.
  for (int i = 0; i < 200 && KLIBCProcAlive(pid); ++i) usleep(10 * 1000);
  EXPECT_EQ(0, KLIBCProcAlive(pid));
  waitpid(pid, nullptr, 0);
  EXPECT_EQ(0, KLIBCProcAlive(pid));
}

}  // namespace
