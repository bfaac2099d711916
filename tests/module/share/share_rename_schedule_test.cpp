// After a rename the scheduler really snapshots the folder under its new name, a name that
// holds a quote, a dollar sign and a backquote.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "module/share/share_update_fixture.h"
#include "tane/system/sched.h"
#include "tane/snapshot/snapshot.h"

namespace {

using tane_test::ShareUpdateTest;

// Runs the built scheduler as a separate process against the fixture's root, then polls the
// renamed share's snapshot list until an entry shows up or time runs out.
TEST_F(ShareUpdateTest, SchedulerSnapshotsTheRenamedFolder) {
  std::string dir;
  TANE_REQUIRE_BTRFS(dir);
  const std::string vol = AddVolume(TANE_VOL_INTERNAL, dir);
  // The project's scheduled-snapshot command, in the root.
  const std::string rel = "/usr/tane/bin/tanesnapschedtask.sh";
  ASSERT_EQ(0, system(("mkdir -p '" + env_.root().path() + "/usr/tane/bin'").c_str()));
  {
    std::ifstream in(std::string(TANE_SOURCE_DIR) + "/rootfs" + rel, std::ios::binary);
    ASSERT_TRUE(in.good());
    std::ofstream(env_.root().path() + rel, std::ios::binary) << in.rdbuf();
  }
  ASSERT_EQ(0, chmod((env_.root().path() + rel).c_str(), 0755));
  ASSERT_TRUE(Create("docs", vol)["success"].asBool());
  Json::Value p;
  p["name"] = "docs";
  p["task_id"] = -1;
  p["enable_snapshot_schedule"] = true;
  for (int d = 0; d < 7; ++d) p["schedule"]["week_days"].append(d);
  p["schedule"]["hour"] = 0;
  p["schedule"]["minute"] = 0;
  p["schedule"]["repeat_minutes"] = 1;  // due now
  ASSERT_TRUE(env_.Call("TANE.Core.Share.Snapshot", 1, "set_schedule", p)["success"].asBool());
  // If a shell expanded this name, the backquotes would run touch and leave a file called pwned in
  // the working directory; the apostrophe would end a single-quoted string early.
  const std::string name = "it's $HOME `touch pwned`";
  Json::Value info;
  info["name"] = name;
  ASSERT_TRUE(Set("docs", info, vol)["success"].asBool());

  const std::string cwd = env_.root().MakeDir("cwd");
  const std::string prog = std::string(TANE_BUILD_DIR) + "/host/tane-scheduler";
  pid_t pid = fork();
  if (pid == 0) {
    // Its own process group lets one signal reach the scheduler and the commands it starts, and
    // the fresh directory is where a stray relative touch would land.
    if (setpgid(0, 0) != 0 || chdir(cwd.c_str()) != 0) _exit(127);
    execl(prog.c_str(), prog.c_str(), "--interval", "1", "--exit-after", "60", nullptr);
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  // Set from the parent too, since either process may run first and the group must exist before
  // the kill below.
  setpgid(pid, pid);
  TANESHARE rec = Record(name);
  int count = 0;
  // The 45 second limit stays under the scheduler's 60 second --exit-after.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(45);
  while (std::chrono::steady_clock::now() < until && count == 0) {
    PKLIBSZLIST list = KLIBCSzListAlloc(8);
    if (TANEShareSnapList(&rec, &list, nullptr) >= 0) count = list->nItem;
    KLIBCSzListFree(list);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  // A negative pid signals the whole group; waitpid then reaps the scheduler itself.
  kill(-pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  EXPECT_GE(count, 1);
  struct stat st;
  // A non-zero lstat means no pwned file was found.
  EXPECT_NE(0, lstat((cwd + "/pwned").c_str(), &st));
  TANEShareSnapPurge(&rec, TANE_SNAP_PURGE_CONF);
  tane_test::RemoveTree(dir);
}

}  // namespace
