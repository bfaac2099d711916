// The task manager across processes.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "support/root_fixture.h"
#include "tane/base/exec.h"
#include "tane/system/task.h"

namespace {

// Uses the task manager from several processes at once, which share a task's record through files.
// A manager hands out an id, and each process fetches its own task object for that id. Writers put
// their property changes between beginUpdate and endUpdate, while the parent waits for a property
// or reads once its children are reaped.
class CoreTaskTest : public ::testing::Test {
 protected:
  tane_test::TestRoot root_;
  VUK::TaskMgr mgr_{"@administrators"};

  // Runs fn in a child process; returns its exit code.
  template <typename Fn>
  pid_t Fork(Fn fn) {
    // The parent gets the child's pid at once and passes it to Reap, which yields 0 when fn
    // returned true and 1 when it returned false.
    pid_t pid = fork();
    // _exit skips exit handlers and static destructors, which would otherwise run in the child on
    // state copied from the parent.
    if (pid == 0) _exit(fn() ? 0 : 1);
    return pid;
  }
  static int Reap(pid_t pid) {
    int status = 0;
    // A child ended by a signal has no exit code; -1 keeps it from passing as a success.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }
};

TEST_F(CoreTaskTest, RecordCarriesCreatorAndPropertiesAcrossProcesses) {
  std::string id = mgr_.getUniqueTaskId("sharemove");
  ASSERT_EQ("sharemove1", id);
  auto task = mgr_.getTask(id);
  ASSERT_NE(nullptr, task);
  EXPECT_EQ(getpid(), task->getCreatePid());
  EXPECT_FALSE(task->isFinished());
  EXPECT_FALSE(task->hasProperty("progress"));
  EXPECT_TRUE(task->getProperty("progress").isNull());

  // The child hands data over after a while; the parent waits for it.
  pid_t child = Fork([&] {
    usleep(200 * 1000);
    auto t = VUK::TaskMgr("@administrators").getTask(id);
    if (!t || !t->beginUpdate()) return false;
    Json::Value info;
    info["param"]["name"] = "photo";
    t->setProperty("info", info);
    t->setProperty("progress", 42);
    return t->endUpdate();
  });
  // task was fetched before the child wrote anything, so the wait also has to refresh it for the
  // reads that follow.
  EXPECT_TRUE(task->waitForDataReady("progress", 10));
  EXPECT_EQ(42, task->getProperty("progress").asInt());
  EXPECT_EQ("photo", task->getProperty("info")["param"]["name"].asString());
  EXPECT_EQ(0, Reap(child));
  EXPECT_FALSE(task->waitForDataReady("never", 0));

  ASSERT_TRUE(task->finish());
  auto again = mgr_.getTask(id);
  ASSERT_NE(nullptr, again);
  EXPECT_TRUE(again->isFinished());
  EXPECT_EQ(42, again->getProperty("progress").asInt());
  ASSERT_TRUE(again->remove());
  EXPECT_EQ(nullptr, mgr_.getTask(id));
  // This object is older than the removal, which was done through another one; it must notice that
  // the record is gone.
  EXPECT_FALSE(task->beginUpdate());
  EXPECT_FALSE(task->reload());
}

TEST_F(CoreTaskTest, ConcurrentUpdatesAndIdsFromManyProcesses) {
  std::string id = mgr_.getUniqueTaskId("counter");
  ASSERT_FALSE(id.empty());
  {
    auto t = mgr_.getTask(id);
    ASSERT_TRUE(t->beginUpdate());
    t->setProperty("n", 0);
    ASSERT_TRUE(t->endUpdate());
  }
  const int kProcs = 6, kRounds = 25;
  std::vector<pid_t> kids;
  for (int p = 0; p < kProcs; ++p) {
    kids.push_back(Fork([&] {
      VUK::TaskMgr mgr("@administrators");
      for (int i = 0; i < kRounds; ++i) {
        auto t = mgr.getTask(id);
        if (!t || !t->beginUpdate()) return false;
        // The read has to sit inside the update as well. If two processes read the same n, one
        // increment would be lost and the total would fall short of 6 * 25 = 150.
        t->setProperty("n", t->getProperty("n").asInt() + 1);
        if (!t->endUpdate()) return false;
      }
      return !mgr.getUniqueTaskId("MigrateShare").empty();
    }));
  }
  for (pid_t k : kids) EXPECT_EQ(0, Reap(k));
  auto t = mgr_.getTask(id);
  ASSERT_NE(nullptr, t);
  EXPECT_EQ(kProcs * kRounds, t->getProperty("n").asInt());

  std::vector<std::string> ids = mgr_.getAllTaskId("MigrateShare");
  EXPECT_EQ(static_cast<size_t>(kProcs), ids.size());
  EXPECT_EQ(ids.size(), std::set<std::string>(ids.begin(), ids.end()).size());
  std::vector<std::string> all = mgr_.getAllTaskId("");
  // Six MigrateShare tasks and the counter; an empty prefix matches every task.
  ASSERT_EQ(static_cast<size_t>(kProcs + 1), all.size());
  EXPECT_EQ(id, all.front());  // oldest first
  // The creators have exited and been reaped.
  for (const std::string& m : ids) {
    auto task = mgr_.getTask(m);
    ASSERT_NE(nullptr, task);
    // This relies on the children having been reaped, as a process that has exited but not been
    // waited for still holds its pid.
    EXPECT_EQ(0, KLIBCProcAlive(task->getCreatePid()));
  }
  EXPECT_EQ(nullptr, mgr_.getTask("../escape"));
  EXPECT_TRUE(VUK::TaskMgr("other").getAllTaskId("").empty());
}

TEST_F(CoreTaskTest, IdsAreNotReusedAfterRemoval) {
  std::string a = mgr_.getUniqueTaskId("p");
  ASSERT_TRUE(mgr_.getTask(a)->remove());
  // No task with this prefix is left, yet the number moves on, so an id kept from the removed task
  // cannot reach a new one.
  std::string b = mgr_.getUniqueTaskId("p");
  EXPECT_NE(a, b);
}

TEST_F(CoreTaskTest, DamagedRecordsNeitherThrowNorLoad) {
  std::string dir = root_.Path("/var/run/tane/tasks/@administrators");
  ASSERT_FALSE(mgr_.getUniqueTaskId("x").empty());  // makes the folder
  // Valid JSON with fields of the wrong type: the task loads, with 0 as its pid and not finished.
  std::ofstream(dir + "/odd.json") << R"({"pid": "x", "finish": "yes", "seq": "a"})";
  std::ofstream(dir + "/broken.json") << "{not json";
  auto odd = mgr_.getTask("odd");
  ASSERT_NE(nullptr, odd);
  EXPECT_EQ(0, odd->getCreatePid());
  EXPECT_FALSE(odd->isFinished());
  EXPECT_EQ(nullptr, mgr_.getTask("broken"));
  // The record that does not parse is left out of the list without spoiling it for the others.
  EXPECT_EQ((std::vector<std::string>{"odd", "x1"}), mgr_.getAllTaskId(""));
}

}  // namespace
