// Parameter values that pass the type rules but are out of the ordinary: integers beyond 32
// bits, paging that would overflow, array members of another kind. Each answers cleanly (a
// success or a code of the method), never an escaped exception.
#include <climits>
#include <cstring>

#include "module/snapshot/snapshot_fixture.h"

namespace {

using tane_test::SnapshotModuleTest;

TEST_F(SnapshotModuleTest, OutOfTheOrdinaryValuesAnswerCleanly) {
  std::string older = Take(), newer = Take();
  Json::Value object(Json::objectValue);
  Json::Value oddCommon(Json::arrayValue);
  oddCommon.append(Json::Value(Json::objectValue));
  oddCommon[0]["time"] = object;
  oddCommon[0]["ruuid"] = "x";
  static const struct {
    const char* what;
    const char* method;
    const char* key;
    int kind;  // 0 big offset, 1 big limit, 2 offset 1 + INT_MAX limit, 3 odd common,
               // 4 an object among the snapshots, 5 an object among additional
    int code;  // 0: success
    int entries;
  } kCases[] = {
      {"offset beyond 32 bits", "list", "offset", 0, 0, 0},
      {"limit beyond 32 bits", "list", "limit", 1, 0, 2},
      {"offset + limit overflows", "list", "limit", 2, 0, 1},
      {"common time not a string", "list", "common", 3, 0, 0},
      {"delete: an object among the names", "delete", "snapshots", 4, 403, 0},
      {"get_share_conf: an object among the keys", "get_share_conf", "additional", 5, 0, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    Json::Value p = Params();
    switch (c.kind) {
      case 0:
        p["offset"] = static_cast<Json::Int64>(10000000000LL);
        break;
      case 1:
        p["limit"] = static_cast<Json::Int64>(10000000000LL);
        break;
      case 2:
        p["offset"] = 1;
        p["limit"] = INT_MAX;
        break;
      case 3:
        p["common"] = oddCommon;
        break;
      case 4:
        p["snapshots"].append(older);
        p["snapshots"].append(object);
        break;
      case 5:
        p["additional"].append(object);
        p["additional"].append("snapshot_local_time_format");
        break;
    }
    Json::Value answer = Call(c.method, p, strcmp(c.method, "list") ? 1 : 2);
    if (c.code) {
      EXPECT_EQ(c.code, answer["error"]["code"].asInt()) << answer;
      EXPECT_FALSE(answer["error"]["errors"].isMember("exception")) << answer;
      continue;
    }
    if (!answer["success"].asBool()) {
      ADD_FAILURE() << answer;
      continue;
    }
    if (!strcmp(c.method, "list")) {
      EXPECT_EQ(c.kind == 3 ? 0 : 2, answer["data"]["total"].asInt());
      EXPECT_EQ(static_cast<unsigned>(c.entries), answer["data"]["snapshots"].size());
    } else {
      EXPECT_EQ(1u, answer["data"]["sharesnapinfo"].size()) << answer;
    }
  }
  // The refused deletion removed nothing.
  EXPECT_EQ(2, Call("list", Params(), 2)["data"]["total"].asInt());
}

}  // namespace
