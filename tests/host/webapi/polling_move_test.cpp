// APIPolling as the share move uses it: the record names the detached child as its process
// and keeps no password of the request, and what the child mounts (a program it runs in a
// session of its own) outlives a Stop of the task.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "support/root_fixture.h"
#include "tane/base/exec.h"
#include "tane/base/root.h"
#include "tane/system/task.h"
#include "tane_webapi/api_request.h"
#include "tane_webapi/polling.h"

namespace {

using TANE::APIRequest;
using TANE::APIResponse;

// Starts a long-lived program the way a mount is made, writes its pid, then waits.
void StartsADaemon(APIRequest*, APIResponse* res, void*) {
  const std::string file = tane::RootPath("/tmp/daemon.pid");
  KLIBCExecIODetached({"/bin/sh", "-c", "sleep 60 >/dev/null 2>&1 & echo $! > '" + file + "'"}, "",
                      nullptr);
  res->SetSuccess(Json::Value("mounted"));
  for (;;) pause();
}

TEST(PollingMoveTest, RecordNamesTheChildKeepsNoPasswordAndStopSparesMounts) {
  tane_test::TestRoot root;
  Json::Value params;
  params["name"] = "docs";
  params["shareinfo"]["enc_passwd"] = "secret one";
  params["shareinfo"]["eam_passwd"] = "secret two";
  params["shareinfo"]["list"].append(Json::Value(Json::objectValue));
  params["shareinfo"]["list"][0]["enc_passwd"] = "secret three";
  params["shareinfo"]["desc"] = "kept";
  APIRequest req("TANE.Core.Share", 1, "set", params, "admin");
  APIResponse res;
  TANE::APIPolling polling(&req);
  polling.SetPrefixAttr("sharemove");
  ASSERT_NE(0, polling.Start(&res, StartsADaemon, nullptr));
  const std::string id = res.GetData()["task_id"].asString();
  auto task = VUK::TaskMgr("@administrators").getTask(id.substr(id.find('/') + 1));
  ASSERT_NE(nullptr, task);
  const int child = task->getProperty("pid").asInt();
  EXPECT_GT(child, 0);
  EXPECT_NE(getpid(), child);
  EXPECT_EQ(child, task->getCreatePid());
  const Json::Value kept = task->getProperty("info")["param"];
  EXPECT_EQ("kept", kept["shareinfo"]["desc"].asString());
  EXPECT_FALSE(kept["shareinfo"].isMember("enc_passwd"));
  EXPECT_FALSE(kept["shareinfo"].isMember("eam_passwd"));
  EXPECT_FALSE(kept["shareinfo"]["list"][0].isMember("enc_passwd"));
  int daemon = 0;
  for (int i = 0; i < 500 && daemon == 0; ++i) {
    std::ifstream in(root.Path("/tmp/daemon.pid"));
    in >> daemon;
    if (daemon == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GT(daemon, 0);
  ASSERT_NE(0, polling.Stop(id, true));
  EXPECT_EQ(0, KLIBCProcAlive(child));
  EXPECT_EQ(1, KLIBCProcAlive(daemon));
  kill(daemon, SIGKILL);
}

}  // namespace
