// What a share request may reach: names and passwords are taken whole (a NUL or bad UTF-8
// is refused, never cut or folded), internal keys of shareinfo are never taken from the
// client, the attribute step acts only on the folder made, and the checks create relies on
// fail the request when they fail.
#include <sys/stat.h>

#include <string>

#include "base/store.h"
#include "module/share/share_create_fixture.h"
#include "tane/base/conf.h"
#include "tane/base/error.h"
#include "tane/system/sched.h"
#include "tane/share/attr.h"
#include "tane/base/testing.h"

namespace {

using tane_test::ShareModuleTest;

class ShareRequestTest : public ShareModuleTest {};

Json::Value Named(const std::string& name) {
  Json::Value p(Json::objectValue);
  p["name"] = name;
  return p;
}

TEST_F(ShareRequestTest, NamesWithANulOrBadUtf8AreRefusedWhole) {
  std::string vol = AddVolume();
  ASSERT_TRUE(Create("victim", vol)["success"].asBool());
  const std::string nul("victim\0junk", 11);
  EXPECT_EQ(403, Code(Share("get", Named(nul))));
  EXPECT_EQ(403, Code(Share("delete", Named(nul))));
  EXPECT_EQ(3300, Code(Share("validate_delete", Named(nul))));  // its answer to a failed rule
  EXPECT_TRUE(HasShare("victim"));
  EXPECT_TRUE(Exists(vol + "/victim"));
  for (const std::string& bad : {std::string("x\0y", 3), std::string("\xc3"),
                                 std::string("\xed\xa0\x80"), std::string("ab\xff")}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(403, Code(Create(bad, vol)));
    Json::Value p = Named("ok");
    p["shareinfo"]["name"] = bad;
    p["shareinfo"]["vol_path"] = vol;
    EXPECT_EQ(403, Code(Share("create", p)));
  }
  EXPECT_FALSE(HasShare("x"));
  EXPECT_FALSE(Exists(vol + "/x"));
  EXPECT_FALSE(HasShare("ok"));
}

TEST_F(ShareRequestTest, PasswordsWithANulOrALineBreakMakeNothing) {
  std::string vol = AddVolume();
  for (const std::string& pw : {std::string("Short\0-and-then-a-longer-secret", 32),
                                std::string("two\nlines"), std::string("cr\rhere")}) {
    SCOPED_TRACE(pw);
    Json::Value info;
    info["encryption"] = true;
    info["enc_passwd"] = pw;
    Json::Value a = Create("vault", vol, info);
    EXPECT_FALSE(a["success"].asBool());
    EXPECT_TRUE(Code(a) == 403 || Code(a) == 3300) << a;
    EXPECT_FALSE(HasShare("vault"));
    EXPECT_FALSE(Exists(vol + "/vault"));
    EXPECT_FALSE(Exists(vol + "/@vault@"));
  }
}

TEST_F(ShareRequestTest, InternalKeysAndOtherFoldersAreNotReached) {
  std::string vol = AddVolume();
  ASSERT_TRUE(Create("victim", vol)["success"].asBool());
  // A scheduled task of another folder.
  TANESCHEDTASK task;
  task.name = "victim's task";
  task.command = "/bin/true";
  ASSERT_EQ(0, TANESchedTaskSave(&task));
  ASSERT_GT(task.id, 0);
  Json::Value info;
  info["HasSchedTask"] = true;
  info["SchedTaskID"] = std::to_string(task.id);
  Json::Value a = Create("made", vol, info);
  EXPECT_TRUE(a["success"].asBool() || Code(a) == 403) << a;
  TANESCHEDTASK still;
  EXPECT_EQ(0, TANESchedTaskLoad(&still, task.id)) << "another folder's task was removed";
  // Nor by a set of a folder, nor by a clone of one.
  Json::Value set = Named("made");
  set["shareinfo"] = info;
  set["shareinfo"]["name"] = "made";
  set["shareinfo"]["vol_path"] = vol;
  set["shareinfo"]["desc"] = "edited";
  a = Share("set", set);
  EXPECT_TRUE(a["success"].asBool()) << a;
  EXPECT_EQ(0, TANESchedTaskLoad(&still, task.id)) << "set removed another folder's task";
  Json::Value clone(Json::objectValue);
  clone["shareinfo"] = info;
  clone["shareinfo"]["name"] = "made copy";
  clone["shareinfo"]["name_org"] = "made";
  clone["shareinfo"]["vol_path"] = vol;
  a = Share("clone", clone);
  EXPECT_TRUE(a["success"].asBool()) << a;
  EXPECT_TRUE(HasShare("made copy"));
  EXPECT_EQ(0, TANESchedTaskLoad(&still, task.id)) << "clone removed another folder's task";

  // shareinfo naming another, existing folder: that folder is not touched.
  PTANESHARE before = nullptr;
  ASSERT_EQ(0, TANEShareGet("victim", &before));
  Json::Value p = Named("third");
  p["shareinfo"]["name"] = "victim";
  p["shareinfo"]["vol_path"] = vol;
  p["shareinfo"]["enable_snapshot_browsing"] = false;
  p["shareinfo"]["share_quota"] = 5;
  a = Share("create", p);
  EXPECT_TRUE(a["success"].asBool() || Code(a) == 403) << a;
  PTANESHARE after = nullptr;
  ASSERT_EQ(0, TANEShareGet("victim", &after));
  EXPECT_EQ(before->fStatus, after->fStatus);
  EXPECT_EQ(before->attrs, after->attrs);
  TANEShareFree(before);
  TANEShareFree(after);
}

TEST_F(ShareRequestTest, AFailingNameCheckFailsTheCreate) {
  std::string vol = AddVolume();
  TANETestFailNext("ShareNameCheck", TANE_ERR_DB, 1);
  Json::Value a = Create("docs", vol);
  EXPECT_FALSE(a["success"].asBool()) << a;
  EXPECT_FALSE(HasShare("docs"));
  EXPECT_FALSE(Exists(vol + "/docs"));
}

TEST_F(ShareRequestTest, ANonNumericShareLimitTakesTheDefault) {
  std::string vol = AddVolume();
  for (const char* limit : {"many", "", "12abc"}) {
    SCOPED_TRACE(limit);
    SetConf("maxshares", limit);
    env_.ClearLogs();
    const std::string name = std::string("s") + std::to_string(strlen(limit));
    Json::Value a = Create(name, vol);
    EXPECT_TRUE(a["success"].asBool()) << a;
    EXPECT_TRUE(env_.HasLog("maxshares")) << "the bad setting is logged";
  }
  SetConf("maxshares", "3");  // a number still limits
  EXPECT_EQ(3309, Code(Create("over", vol)));
}

// A deletion stopped after its data went (the record's removal failed) leaves the record,
// marked as being deleted: list and get show the folder as it is, and the next delete
// finishes the job.
TEST_F(ShareRequestTest, AStoppedDeletionIsListedAndFinishedByTheNext) {
  std::string vol = AddVolume();
  ASSERT_TRUE(Create("docs", vol)["success"].asBool());
  ASSERT_TRUE(Create("other", vol)["success"].asBool());
  TANETestFailNext("TANEShareRecordRemove", TANE_ERR_DB, 1);
  EXPECT_FALSE(Share("delete", Named("docs"))["success"].asBool());
  EXPECT_FALSE(Exists(vol + "/docs"));
  Json::Value list = Share("list", Json::Value(Json::objectValue));
  ASSERT_TRUE(list["success"].asBool()) << list;
  EXPECT_EQ(2, list["data"]["total"].asInt());
  EXPECT_TRUE(Share("get", Named("docs"))["success"].asBool());
  PTANESHARE marked = nullptr;
  ASSERT_EQ(0, TANEShareGet("docs", &marked));
  EXPECT_NE(0u, marked->fStatus & TANE_SHARE_ST_DELETING);
  TANEShareFree(marked);
  EXPECT_TRUE(Share("delete", Named("docs"))["success"].asBool());
  EXPECT_FALSE(HasShare("docs"));
  EXPECT_EQ(1, Share("list", Json::Value(Json::objectValue))["data"]["total"].asInt());
  EXPECT_TRUE(HasShare("other"));
}

TEST_F(ShareRequestTest, ADamagedStoreFailsThePreCheck) {
  std::string vol = AddVolume();
  ASSERT_TRUE(Create("docs", vol)["success"].asBool());
  ASSERT_TRUE(tane::store::Exec("ALTER TABLE shares RENAME TO shares_damaged"));
  Json::Value a = Share("validate_delete", Named("docs"));
  ASSERT_TRUE(tane::store::Exec("ALTER TABLE shares_damaged RENAME TO shares"));
  EXPECT_FALSE(a["success"].asBool()) << "nothing was checked, yet nothing in the way: " << a;
  EXPECT_EQ(3300, Code(a));
  EXPECT_TRUE(Share("validate_delete", Named("docs"))["success"].asBool());
}

}  // namespace
