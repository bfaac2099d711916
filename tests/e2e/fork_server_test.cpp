// The server's worker parent: calls are forked from it, what a call leaks stays in the
// call's own process, the parent holds nothing of the store, and a parent that died is
// replaced. With --workers exec every call starts the worker program instead.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <thread>

#include "server_fixture.h"

namespace tane_e2e {
namespace {

// The descriptors of a process above standard error, each as the file it is open on.
std::multiset<std::string> OpenFiles(pid_t pid) {
  std::multiset<std::string> files;
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = opendir(dir.c_str());
  if (!d) return files;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.' || std::atoi(e->d_name) <= 2) continue;
    char target[4096];
    ssize_t n = readlink((dir + "/" + e->d_name).c_str(), target, sizeof(target) - 1);
    if (n > 0) files.insert(std::string(target, static_cast<size_t>(n)));
  }
  closedir(d);
  return files;
}

// What the parent's memory may grow by over the calls (the leak, were it the parent's, is
// 500 MiB); a sanitizer's runtime keeps some bookkeeping of each fork.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr long kRssSlackKb = 16 * 1024;
#else
constexpr long kRssSlackKb = 512;
#endif

long ResidentKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, 6, "VmRSS:") == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

// The state letter of a process ('Z' for a zombie), or 0 when it is gone.
char ProcessState(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t paren = text.rfind(')');
  return paren == std::string::npos || paren + 2 >= text.size() ? 0 : text[paren + 2];
}

class WorkerParent : public AdminServerFixture {
 protected:
  std::vector<std::string> ExtraArgs() const override {
    return {"--module", TANE_LEAK_MODULE_PATH};
  }
  // The pid of the newest parent the server logged as ready (-1 when none).
  pid_t ParentPid() const {
    static const std::regex kReady("worker parent ([0-9]+) ready");
    std::string log = ReadLog();
    pid_t pid = -1;
    for (std::sregex_iterator it(log.begin(), log.end(), kReady), end; it != end; ++it) {
      pid = std::stoi((*it)[1]);
    }
    return pid;
  }
  httplib::Result Leak() {
    return Call(cookie_, {{"api", "TANE.Test.Leak"}, {"version", "1"}, {"method", "leak"}});
  }
};

TEST_F(WorkerParent, LeakingCallsLeaveTheParentAsItWas) {
  const pid_t parent = ParentPid();
  ASSERT_GT(parent, 0) << ReadLog();
  auto first = Leak();
  ASSERT_TRUE(first);
  ASSERT_TRUE(Body(first)["success"].asBool()) << first->body;
  // The reply socket of a call is closed just after its end is reported: descriptors are
  // compared once the parent has settled.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const std::multiset<std::string> files = OpenFiles(parent);
  const long rss = ResidentKb(parent);
  ASSERT_FALSE(files.empty());
  ASSERT_GT(rss, 0);
  // Every second call leaves 1 MiB and a descriptor in its process.
  for (int i = 0; i < 1000; ++i) {
    auto res = i % 2 ? Fixture("echo") : Leak();
    ASSERT_TRUE(res) << i;
    ASSERT_TRUE(Body(res)["success"].asBool()) << i << ": " << res->body;
  }
  EXPECT_EQ(ParentPid(), parent) << "the same parent served every call";
  for (int i = 0; i < 50 && OpenFiles(parent) != files; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(OpenFiles(parent), files);
  EXPECT_LE(ResidentKb(parent), rss + kRssSlackKb) << "before: " << rss << " kB";
  // The parent never opened the store (or any file of the root): each call opens its own.
  for (const std::string& f : OpenFiles(parent)) {
    EXPECT_EQ(f.find(root_->path()), std::string::npos) << f;
  }
}

TEST_F(WorkerParent, AParentThatDiedIsReplaced) {
  const pid_t parent = ParentPid();
  ASSERT_GT(parent, 0);
  ASSERT_EQ(kill(parent, SIGKILL), 0);
  // Once it is dead (its spare children go with it; a call one of them took in that moment
  // would answer 107, its end unknown), the next calls are answered by a new parent.
  for (int i = 0; i < 500 && ProcessState(parent) != 'Z'; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(ProcessState(parent), 'Z');
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  for (int i = 0; i < 3; ++i) {
    auto res = Fixture("echo", {{"n", std::to_string(i)}});
    ASSERT_TRUE(res);
    EXPECT_TRUE(Body(res)["success"].asBool()) << res->body;
  }
  const pid_t next = ParentPid();
  EXPECT_GT(next, 0);
  EXPECT_NE(next, parent);
  EXPECT_NE(ReadLog().find("worker parent " + std::to_string(parent) + " ended"), std::string::npos)
      << ReadLog();
  // A crash in a call of the new parent is still the call's own.
  auto crash = Fixture("crash");
  ASSERT_TRUE(crash);
  EXPECT_EQ(Body(crash)["error"]["code"].asInt(), 107) << crash->body;
  EXPECT_EQ(ParentPid(), next);
  EXPECT_EQ(kill(next, 0), 0);
}

class ExecWorkers : public AdminServerFixture {
 protected:
  std::vector<std::string> ExtraArgs() const override { return {"--workers", "exec"}; }
};

TEST_F(ExecWorkers, CallsRunInTheWorkerProgram) {
  auto echo = Fixture("echo", {{"name", "photo"}});
  ASSERT_TRUE(echo);
  EXPECT_EQ(Body(echo)["data"]["params"]["name"].asString(), "photo") << echo->body;
  auto crash = Fixture("crash");
  ASSERT_TRUE(crash);
  EXPECT_EQ(crash->status, 502);
  EXPECT_EQ(Body(crash)["error"]["code"].asInt(), 107) << crash->body;
  EXPECT_EQ(ReadLog().find("worker parent"), std::string::npos) << ReadLog();
}

}  // namespace
}  // namespace tane_e2e
