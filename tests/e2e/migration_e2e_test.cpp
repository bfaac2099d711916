// Permission migration over HTTP: `start` in a worker, the task run detached from it, its
// status read by later requests until it finished, the folder converted.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "e2e/module_server.h"
#include "support/root_fixture.h"
#include "tane/share/acl.h"
#include "tane/share/record.h"
#include "tane/share/attr.h"
#include "tane/account/user.h"
#include "tane/fs/volume.h"

namespace {

// Runs one share conversion from setup to result. The test process writes a volume, a user, a
// small tree and a share record straight into a temporary root, then starts a real server on that
// root, so both work on the same state. Over HTTP it starts the migration, polls by task id, and
// then checks the outcome through the library rather than through the server.
TEST(MigrationE2E, ConversionThroughTheServer) {
  tane_test::TestRoot root;
  TANEVOLUME vol;
  vol.path = root.MakeDir("vol");
  ASSERT_EQ(0, TANEVolumeAdd(vol));
  TANEUSERREC bob;
  bob.name = "bob";
  ASSERT_EQ(0, TANEUserAdd(bob, nullptr));
  TANESHARE share;
  share.szName = "docs";
  share.szPath = vol.path + "/docs";
  share.szVolPath = vol.path;
  share.szRWList = "bob";
  // mkdir makes one level at a time, so the share's folder comes before sub, and sub before the
  // file.
  mkdir(share.szPath.c_str(), 0755);
  mkdir((share.szPath + "/sub").c_str(), 0755);
  std::ofstream(share.szPath + "/sub/file") << "x";
  ASSERT_EQ(0, TANEShareInsert(&share));
  tane_e2e::ModuleServer server;
  std::string error;
  ASSERT_TRUE(server.Start(root.path(), &error)) << error;

  Json::Value p(Json::objectValue);
  p["polling"] = "migrate";
  p["shares"].append("docs");
  p["migrate_method"] = 0;
  Json::Value started = server.Call("TANE.Core.Share.Migration", 1, "start", p);
  const std::string id = started["data"]["task_id"].asString();
  ASSERT_FALSE(id.empty()) << started.toStyledString() << server.ReadLog();
  Json::Value q(Json::objectValue);
  q["task_id"] = id;
  Json::Value status;
  // A null status reads as not finished, so the first check needs no answer yet. The sleeps add up
  // to at most 1000 x 10 ms = 10 s.
  for (int i = 0; i < 1000 && !status["data"]["finish"].asBool(); ++i) {
    status = server.Call("TANE.Core.Share.Migration", 1, "status", q);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(status["data"]["finish"].asBool()) << status.toStyledString();
  // The outer data is the answer's, the inner one the task's. 3 matches docs, docs/sub and
  // docs/sub/file.
  EXPECT_EQ(3, status["data"]["data"]["done"].asInt()) << status.toStyledString();
  PTANESHARE after = nullptr;
  ASSERT_EQ(0, TANEShareGet("docs", &after));
  EXPECT_TRUE(after->fStatus & TANE_SHARE_ST_ACL);
  EXPECT_EQ("", after->szRWList);
  TANEShareFree(after);
  EXPECT_EQ(1, TANEACLIsSupport((vol.path + "/docs/sub/file").c_str(), -1, 2));
  Json::Value list(Json::objectValue);
  list["polling"] = "migrate";
  EXPECT_TRUE(server.Call("TANE.Core.Share.Migration.Task", 1, "list", list)["data"].isNull());
}

}  // namespace
