// The schedule really runs: tane-scheduler (with a one-second interval) runs the task that
// `set_schedule` made, the project's tanesnapschedtask.sh takes a scheduled snapshot of a
// folder whose name holds shell characters, and retention removes the oldest unlocked one;
// a task that runs long does not hold back another.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "module/snapshot/snapshot_fixture.h"
#include "support/file_read.h"
#include "tane/base/list.h"
#include "tane/system/sched.h"

namespace {

using tane_test::Exists;
using tane_test::SnapshotModuleTest;

// Copies the project's scheduled-snapshot command into the test root.
void InstallCommand(const std::string& root) {
  const std::string rel = "/usr/tane/bin/tanesnapschedtask.sh";
  std::string dir = root + "/usr/tane/bin";
  std::string cmd = "mkdir -p '" + dir + "'";
  ASSERT_EQ(0, system(cmd.c_str()));
  std::ifstream in(std::string(TANE_SOURCE_DIR) + "/rootfs" + rel, std::ios::binary);
  ASSERT_TRUE(in.good());
  std::ofstream(root + rel, std::ios::binary) << in.rdbuf();
  ASSERT_EQ(0, chmod((root + rel).c_str(), 0755));
}

// Starts tane-scheduler (a check every second, ending by itself after 90 s) in cwd, in a
// process group of its own: StopScheduler ends it and the tasks it started.
pid_t StartScheduler(const std::string& cwd) {
  const std::string prog = std::string(TANE_BUILD_DIR) + "/host/tane-scheduler";
  EXPECT_EQ(0, access(prog.c_str(), X_OK)) << prog << " is not built";
  pid_t pid = fork();
  if (pid == 0) {
    if (setpgid(0, 0) != 0 || chdir(cwd.c_str()) != 0) _exit(127);
    execl(prog.c_str(), prog.c_str(), "--interval", "1", "--exit-after", "90", nullptr);
    _exit(127);
  }
  if (pid > 0) setpgid(pid, pid);  // also here, so the group exists before any stop
  return pid;
}

void StopScheduler(pid_t pid, int* status = nullptr) {
  kill(-pid, SIGTERM);
  waitpid(pid, status, 0);
}

// A task saved enabled, with a slot every minute (so due now), running command.
long SaveDueTask(const std::string& command) {
  TANESCHEDTASK task;
  EXPECT_EQ(0, TANESchedCTaskSetCommand(&task, command.c_str()));
  EXPECT_EQ(0, TANESchedCTaskSetState(&task, 1));
  task.hour = 0;
  task.minute = 0;
  task.repeatMinutes = 1;
  EXPECT_EQ(0, TANESchedTaskSave(&task));
  return task.id;
}

// Tasks run side by side: one that takes long does not keep the next from its time.
TEST_F(SnapshotModuleTest, ALongTaskDoesNotHoldBackTheNext) {
  std::string dir = env_.root().MakeDir("side");
  SaveDueTask("/bin/sleep 15");  // the lower id: taken first in a pass
  SaveDueTask("/bin/touch '" + dir + "/ran'");
  pid_t pid = StartScheduler(dir);
  ASSERT_GE(pid, 0);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
  while (std::chrono::steady_clock::now() < deadline && !Exists(dir + "/ran"))
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const bool ran = Exists(dir + "/ran");  // before the stop, which waits for a serial run
  StopScheduler(pid);
  EXPECT_TRUE(ran);
}

TEST_F(SnapshotModuleTest, SchedulerTakesTheSnapshotAndAppliesRetention) {
  InstallCommand(env_.root().path());
  const std::string name = "q\"d $(touch pwned) `touch pwned2` $HOME";
  other_ = AddRawShare(name);
  ASSERT_NE(nullptr, other_);
  std::string oldLocked = Take({"lock", "true"}, other_);
  std::string oldest = Take({}, other_);
  std::string newer = Take({}, other_);
  ASSERT_EQ(0, TANERETENTIONSetShare(name.c_str(), 2, 0));

  Json::Value p = Params(name);
  p["task_id"] = -1;
  p["enable_snapshot_schedule"] = true;
  for (int d = 0; d < 7; ++d) p["schedule"]["week_days"].append(d);
  p["schedule"]["hour"] = 0;
  p["schedule"]["minute"] = 0;
  p["schedule"]["repeat_minutes"] = 1;  // a slot every minute: due now
  Json::Value answer = Call("set_schedule", p);
  ASSERT_TRUE(answer["success"].asBool()) << answer;

  std::string cwd = env_.root().MakeDir("cwd");
  pid_t pid = StartScheduler(cwd);
  ASSERT_GE(pid, 0);
  std::vector<std::string> names;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(75);
  int created = 0, deleted = 0;
  auto countEvents = [&] {
    created = deleted = 0;
    for (const auto& e : Events()) {
      created += e.event == 0x13C00001 && e.args[0] == name && e.args[2] == "schedule";
      deleted += e.event == 0x13C00003 && e.args[1] == oldest && e.args[2] == "schedule";
    }
  };
  // Until the run is over: its last step writes the retention's delete event.
  while (std::chrono::steady_clock::now() < deadline) {
    tane::ListOwner list(KLIBCSzListAlloc(8));
    TANEShareSnapList(other_, list.addr(), nullptr);
    names.assign(list->items.begin(), list->items.begin() + list->nItem);
    countEvents();
    if (names.size() == 3 && names[0] != newer && deleted > 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  int status = 0;
  StopScheduler(pid, &status);

  ASSERT_EQ(3u, names.size());
  EXPECT_EQ(newer, names[1]);
  EXPECT_EQ(oldLocked, names[2]);
  EXPECT_NE(oldest, names[0]);
  tane::HashOwner attrs;
  ASSERT_EQ(0, TANEShareSnapAttrGet(other_, names[0].c_str(), attrs.addr()));
  EXPECT_STREQ("true", KLIBCSzHashGetValue(attrs.get(), "schedule_snapshot"));
  EXPECT_FALSE(Exists(cwd + "/pwned"));
  EXPECT_FALSE(Exists(cwd + "/pwned2"));
  countEvents();
  EXPECT_EQ(1, created);
  EXPECT_EQ(1, deleted);
  EXPECT_TRUE(WIFEXITED(status) || WIFSIGNALED(status));
}

}  // namespace
