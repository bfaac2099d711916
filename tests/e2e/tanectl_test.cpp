// tanectl call against the real server: the password comes from the environment or
// standard input, never from the command line.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "server_fixture.h"

namespace tane_e2e {
namespace {

using Tanectl = ServerFixture;

// Starts tanectl as a child process and holds its exit code and standard output against what the
// fixture module must have answered. Tane() forks, feeds standard input, drains the output and
// reaps the child; the test runs it for four pairings of password source and correctness, then for
// a method that fails. Standard error is not captured.
struct CtlRun {
  int exitCode;
  std::string out;
};

// Runs tanectl with args; env adds TANECTL_PASSWORD when given; input goes to its stdin.
CtlRun Tane(const std::vector<std::string>& args, const char* envPassword,
            const std::string& input) {
  int in[2], out[2];
  EXPECT_EQ(pipe(in), 0);
  EXPECT_EQ(pipe(out), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    // Left open here, this copy of the write end would keep the child's own standard input from
    // ever reaching end of file.
    close(in[1]);
    close(out[0]);
    if (envPassword) {
      setenv("TANECTL_PASSWORD", envPassword, 1);
    } else {
      // A value inherited from the test's environment must not stand in for the one on standard
      // input.
      unsetenv("TANECTL_PASSWORD");
    }
    std::vector<std::string> all = {TANE_CTL_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only when execv fails; _exit keeps the forked copy from running the test program's
    // exit handlers.
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  (void)!write(in[1], input.data(), input.size());
  close(in[1]);
  CtlRun r{0, ""};
  char buf[4096];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof(buf))) > 0) r.out.append(buf, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  // Reaped after the output is drained: a child blocked on a full pipe would never exit.
  waitpid(pid, &status, 0);
  // -1 marks a child that a signal ended.
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

TEST_F(Tanectl, CallsWithThePasswordFromEnvironmentOrStdin) {
  std::vector<std::string> args = {"call",      "TANE.Test.Fixture", "echo",  "--url",
                                   url(),       "--account",         "admin", "name=photo",
                                   "list=[1,2]"};
  static const struct {
    bool fromEnv;
    bool right;
    int exitCode;
  } kCases[] = {{true, true, 0}, {false, true, 0}, {true, false, 1}, {false, false, 1}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << "env " << c.fromEnv << " right " << c.right);
    std::string password = c.right ? adminPassword_ : "wrong";
    CtlRun r = Tane(args, c.fromEnv ? password.c_str() : nullptr, c.fromEnv ? "" : password + "\n");
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out;
    if (c.exitCode == 0) {
      Json::Value v;
      Json::CharReaderBuilder rb;
      std::istringstream in(r.out);
      std::string err;
      ASSERT_TRUE(Json::parseFromStream(rb, in, &v, &err)) << r.out;
      EXPECT_EQ(v["data"]["params"]["name"].asString(), "photo");
      // list=[1,2] has to arrive as a JSON array, so index 1 holds 2.
      EXPECT_EQ(v["data"]["params"]["list"][1].asInt(), 2);
    }
  }
  // A method error is a failing exit code with the envelope printed.
  CtlRun fail =
      Tane({"call", "TANE.Test.Fixture", "fail", "--url", url(), "--account", "admin", "code=3305"},
           adminPassword_.c_str(), "");
  EXPECT_EQ(fail.exitCode, 1);
  EXPECT_NE(fail.out.find("3305"), std::string::npos) << fail.out;
}

}  // namespace
}  // namespace tane_e2e
