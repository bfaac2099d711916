// Share list and get over HTTP through tane-webapi and its worker give the same answers as
// the same calls made in process on the loaded module.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "e2e/module_server.h"
#include "support/root_fixture.h"
#include "tane/base/json.h"
#include "tane/share/record.h"
#include "tane/share/attr.h"
#include "tane/fs/volume.h"
#include "tane_webapi/api_request.h"
#include "tane_webapi/module_table.h"

namespace {

// Holds two ways to the same share data: the module loaded into the test process and a server with
// its own worker. Both work on root_, so a difference between their answers comes from the path
// over HTTP. Members are destroyed in reverse order: the server goes before the module, and the
// root last.
class ShareReadE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    module_ = TANE::LoadModule(TANE_MODULE_PATH, &error);
    ASSERT_NE(nullptr, module_) << error;
    const struct {
      const char* name;
      int kind;
      unsigned int status;
    } kShares[] = {{"docs", TANE_VOL_INTERNAL, TANE_SHARE_ST_RECYCLE},
                   {"stick", TANE_VOL_USB, 0},
                   {"secret", TANE_VOL_INTERNAL, TANE_SHARE_ST_ENCRYPTED | TANE_SHARE_ST_UNMOUNTED},
                   {"Ärger", TANE_VOL_INTERNAL, 0}};
    // Each row gets a volume record and a share on it; the rows differ in volume kind, status bits
    // and a name outside ASCII, so that the compared answers cover more than the plain case.
    for (const auto& s : kShares) {
      TANEVOLUME vol;
      vol.path = root_.MakeDir("vol");
      vol.kind = s.kind;
      vol.displayName = s.kind == TANE_VOL_USB ? "Stick" : "";
      ASSERT_EQ(0, TANEVolumeAdd(vol));
      TANESHARE share;
      share.szName = s.name;
      share.szPath = vol.path + "/" + s.name;
      share.szVolPath = vol.path;
      share.fStatus = s.status;
      mkdir(share.szPath.c_str(), 0755);
      ASSERT_EQ(0, TANEShareInsert(&share));
    }
    ASSERT_EQ(0, TANEShareAttrReadOnlyReg("docs", "replication", "replica"));
    ASSERT_TRUE(server_.Start(root_.path(), &error)) << error;
  }

  // Finds the method's row in the module's table and runs its entry directly, as user
  // "shareadmin", with no HTTP or worker between. ASSERT cannot be used in a function that returns
  // a value, hence EXPECT and the explicit return before row is used.
  Json::Value InProcess(const std::string& method, const Json::Value& params) {
    const TANE::APITableRow* row = module_->Find("TANE.Core.Share", 1, method);
    EXPECT_NE(nullptr, row);
    if (!row) return Json::Value();
    TANE::APIRequest request("TANE.Core.Share", 1, method, params, "shareadmin");
    TANE::APIResponse response;
    TANE::RunEntry(row->entry, &request, &response);
    return response.ToJson();
  }

  // The same call's answer text, as a worker writes it.
  std::string InProcessText(const std::string& method, const Json::Value& params) {
    const TANE::APITableRow* row = module_->Find("TANE.Core.Share", 1, method);
    if (!row) return "";
    TANE::APIRequest request("TANE.Core.Share", 1, method, params, "shareadmin");
    TANE::APIResponse response;
    TANE::RunEntry(row->entry, &request, &response);
    return response.ToCompactText();
  }

  tane_test::TestRoot root_;
  std::unique_ptr<TANE::LoadedModule> module_;
  tane_e2e::ModuleServer server_;
};

TEST_F(ShareReadE2E, SameAnswersAsInProcess) {
  Json::Value every(Json::arrayValue);
  for (const char* extra :
       {"hidden", "advance_privilege", "recyclebin", "encryption", "is_aclmode", "migrate",
        "is_force_readonly", "force_readonly_reason", "force_readonly_subscriber",
        "is_share_moving", "support_snapshot", "is_cluster_share", "is_exfat_share",
        "is_cold_storage_share", "unite_permission"}) {
    every.append(extra);
  }
  Json::Value paged(Json::objectValue);
  // With four shares, offset 1 and limit 2 ask for a page that cuts the list at both ends.
  paged["offset"] = 1;
  paged["limit"] = 2;
  Json::Value filtered(Json::objectValue);
  // Differs from the start of "Ärger" in the case of both letters, one of them outside ASCII. The
  // test asks only that both sides treat it alike.
  filtered["substr"] = "äR";
  filtered["shareType"] = "all";
  Json::Value extras(Json::objectValue);
  extras["additional"] = every;
  Json::Value getOne(Json::objectValue);
  getOne["name"] = "docs";
  getOne["additional"] = every;
  Json::Value getMissing(Json::objectValue);
  getMissing["name"] = "nothere";
  const struct {
    const char* method;
    Json::Value params;
  } kCases[] = {
      {"list", Json::Value(Json::objectValue)},
      {"list", paged},
      {"list", filtered},
      {"list", extras},
      {"get", getOne},
      {"get", getMissing},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.params.toStyledString());
    Json::Value local = InProcess(c.method, c.params);
    Json::Value remote = server_.Call("TANE.Core.Share", 1, c.method, c.params);
    EXPECT_EQ(local, remote) << server_.ReadLog();
    // Two null values would compare equal above. Only the member's presence is checked, not its
    // value, since one case asks for a share that was never added.
    EXPECT_TRUE(local.isMember("success"));
    // The text itself is the compact writer's text of the answer (a list is written row by
    // row), in process and over HTTP alike.
    const std::string text = InProcessText(c.method, c.params);
    // Comparing parsed values hides member order and spacing; comparing the text does not.
    EXPECT_EQ(tane::CompactJson(local), text);
    // The text over HTTP ends in one newline that the in-process text lacks.
    EXPECT_EQ(text + "\n", server_.CallText("TANE.Core.Share", 1, c.method, c.params));
  }
  // Equal but empty lists would pass the loop, so the count is tied to the four shares SetUp
  // inserted.
  EXPECT_EQ(4u, InProcess("list", extras)["data"]["shares"].size());
}

}  // namespace
