// Snapshot `list`: paging, the version rule, the additional attributes, the description
// filter, the platform's filter and common selectors, and the error codes.
#include <algorithm>

#include "module/snapshot/snapshot_fixture.h"
#include "tane/base/list.h"
#include "tane/base/testing.h"

namespace {

using tane_test::SnapshotModuleTest;

// Checks which snapshots list returns, in what order, with which fields and with what total.
// Snapshots are made through the fixture, and the names Take returned are compared with the "time"
// of the entries, newest first. Paging cuts the entries but leaves total alone, whereas the
// filters and the version rule reduce both. Most calls use version 2, because version 1 hides the
// standard names that Take produces.
TEST_F(SnapshotModuleTest, ListPagesTheSnapshots) {
  std::vector<std::string> all;
  for (int i = 0; i < 12; ++i) all.insert(all.begin(), Take());  // newest first
  static const struct {
    const char* what;
    int offset, limit;  // 99: parameter absent
    int first, count;
  } kCases[] = {
      {"offset 5 limit 10", 5, 10, 5, 7}, {"limit 0", 99, 0, 0, 0},
      {"limit -5 is -1", 99, -5, 0, 12},  {"offset -3 is 0", -3, 2, 0, 2},
      {"no paging", 99, 99, 0, 12},       {"offset past the end", 20, 99, 0, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    Json::Value p = Params();
    if (c.offset != 99) p["offset"] = c.offset;
    if (c.limit != 99) p["limit"] = c.limit;
    Json::Value answer = Call("list", p, 2);
    ASSERT_TRUE(answer["success"].asBool()) << answer;
    // total counts the snapshots before paging, so it stays 12 even with limit 0 or an offset of
    // 20.
    EXPECT_EQ(12, answer["data"]["total"].asInt());
    // Offset 5 with limit 10 expects all[5] to all[11], 7 names, as only 12 exist. The case past
    // the end uses first 0 and count 0, which keeps the iterators inside the vector.
    std::vector<std::string> want(all.begin() + c.first, all.begin() + c.first + c.count);
    EXPECT_EQ(want, Names(answer["data"]["snapshots"]));
  }
}

TEST_F(SnapshotModuleTest, VersionOneLeavesOutStandardNames) {
  std::string standard = Take();
  TakeNamed("manual-backup");
  Json::Value v1 = Call("list", Params(), 1);
  EXPECT_EQ(1, v1["data"]["total"].asInt()) << v1;
  EXPECT_EQ(std::vector<std::string>{"manual-backup"}, Names(v1["data"]["snapshots"]));
  Json::Value v2 = Call("list", Params(), 2);
  EXPECT_EQ(2, v2["data"]["total"].asInt());
  // Searched and not compared as a whole, so the test doesn't depend on the order of the two
  // names.
  std::vector<std::string> names = Names(v2["data"]["snapshots"]);
  EXPECT_NE(names.end(), std::find(names.begin(), names.end(), standard));
}

TEST_F(SnapshotModuleTest, AdditionalAttributesAndTheirDefaults) {
  std::string bare = Take();
  std::string labelled =
      Take({"desc", "Weekly Backup", "lock", "false", "schedule_snapshot", "true"});
  Json::Value p = Params();
  // The last two keys are asked for on purpose: list has to leave them out of the entry and still
  // succeed.
  for (const char* k : {"lock", "schedule_snapshot", "desc", "ruuid", "hide", "unknown"})
    p["additional"].append(k);
  Json::Value answer = Call("list", p, 2);
  ASSERT_EQ(2u, answer["data"]["snapshots"].size()) << answer;
  const Json::Value& newest = answer["data"]["snapshots"][0];
  const Json::Value& oldest = answer["data"]["snapshots"][1];
  EXPECT_EQ(labelled, newest["time"].asString());
  // The attribute is stored as the text "false", so its value has to be read; testing for its
  // presence would give true.
  EXPECT_FALSE(newest["lock"].asBool());
  EXPECT_TRUE(newest["schedule_snapshot"].asBool());
  EXPECT_EQ("Weekly Backup", newest["desc"].asString());
  EXPECT_EQ(bare, oldest["time"].asString());
  EXPECT_TRUE(oldest["lock"].isBool() && oldest["lock"].asBool());  // no lock attribute
  // isBool is checked first because a missing member is null, and null converts to false, so an
  // omitted field would pass for the default.
  EXPECT_TRUE(oldest["schedule_snapshot"].isBool() && !oldest["schedule_snapshot"].asBool());
  EXPECT_EQ("", oldest["desc"].asString());
  EXPECT_EQ(36u, oldest["ruuid"].asString().size());
  EXPECT_FALSE(oldest.isMember("hide"));
  EXPECT_FALSE(oldest.isMember("unknown"));
}

TEST_F(SnapshotModuleTest, SubstrFilterAndCommonNarrowTheList) {
  std::string bare = Take();
  std::string weekly = Take({"desc", "Weekly Backup"});
  std::string locked = Take({"desc", "before upgrade", "lock", "true"});
  tane::HashOwner attrs;
  ASSERT_EQ(0, TANEShareSnapAttrGet(share_, weekly.c_str(), attrs.addr()));
  std::string ruuid = KLIBCSzHashGetValue(attrs.get(), "ruuid");

  Json::Value common(Json::arrayValue);
  Json::Value match(Json::objectValue), miss(Json::objectValue), partial(Json::objectValue);
  // An entry of common selects a snapshot only if time and ruuid both fit: match does, miss has a
  // real time with a wrong ruuid, and partial has no ruuid. Only weekly is expected.
  match["time"] = weekly;
  match["ruuid"] = ruuid;
  miss["time"] = locked;
  miss["ruuid"] = "another-uuid";
  partial["time"] = bare;
  common.append(match);
  common.append(miss);
  common.append(partial);
  Json::Value lockFilter(Json::objectValue), timeFilter(Json::objectValue);
  lockFilter["attr"].append("lock==true");
  // The bound lies an hour ahead, so no snapshot taken in this test can reach it.
  timeFilter["time"].append(">=" + std::to_string(time(nullptr) + 3600));

  static const struct {
    const char* what;
    const char* substr;
    int filter;  // 0 none, 1 lock==true, 2 a time in an hour
    bool common;
  } kCases[] = {
      {"substr caseless", "WEEKLY", 0, false},  {"substr empty", "", 0, false},
      {"substr no match", "nothing", 0, false}, {"attr filter", nullptr, 1, false},
      {"time filter", nullptr, 2, false},       {"common", nullptr, 0, true},
  };
  // Paired with kCases by index, so both must keep the same order. "WEEKLY" finds "Weekly Backup"
  // despite the case, and an empty substr keeps all three, including the one without a
  // description.
  const std::vector<std::vector<std::string>> kWant = {
      {weekly}, {locked, weekly, bare}, {}, {locked}, {}, {weekly}};
  for (size_t i = 0; i < sizeof(kCases) / sizeof(kCases[0]); ++i) {
    SCOPED_TRACE(kCases[i].what);
    Json::Value p = Params();
    if (kCases[i].substr) p["substr"] = kCases[i].substr;
    if (kCases[i].filter) p["filter"] = kCases[i].filter == 1 ? lockFilter : timeFilter;
    if (kCases[i].common) p["common"] = common;
    Json::Value answer = Call("list", p, 2);
    ASSERT_TRUE(answer["success"].asBool()) << answer;
    EXPECT_EQ(kWant[i], Names(answer["data"]["snapshots"]));
    // Unlike with paging, total shrinks along with the entries.
    EXPECT_EQ(static_cast<int>(kWant[i].size()), answer["data"]["total"].asInt());
  }
}

TEST_F(SnapshotModuleTest, ListErrors) {
  Json::Value bad = Params();
  bad["offset"] = "five";
  EXPECT_EQ(403, Call("list", bad)["error"]["code"].asInt());
  EXPECT_EQ(403, Call("list", Json::Value(Json::objectValue))["error"]["code"].asInt());
  EXPECT_EQ(402, Call("list", Params("nosuch"))["error"]["code"].asInt());
  EXPECT_TRUE(env_.HasLog("Error: Share[nosuch] is not exists."));
  // A failing share lookup has its own code: 0x400 here gives 3328, while the same code from the
  // platform's snapshot creation gives 3330.
  TANETestFailNext("TANEShareGet", 0x400);
  EXPECT_EQ(3328, Call("list", Params())["error"]["code"].asInt());
  EXPECT_TRUE(env_.HasLog("Error: Failed to get Share[docs] lock."));

  other_ = tane_test::MakeSnapShare(env_.root().MakeDir("plainvol"), "plain");
  ASSERT_NE(nullptr, other_);
  EXPECT_EQ(3331, Call("list", Params("plain"))["error"]["code"].asInt());
  // One refusal leaves two log lines, one naming the share and one naming the step that failed.
  EXPECT_TRUE(env_.HasLog("Failed to list snapshots of share[plain]"));
  EXPECT_TRUE(env_.HasLog("failed to add selector"));
}

}  // namespace
