// Permission listing by user and by group: flags and inheritance per folder, paging, share
// types, ACL folders and remote mounts, and the errors.
#include <cstdlib>
#include <string>
#include <vector>

#include "permission_fixture.h"
#include "tane/base/conf.h"
#include "tane/base/testing.h"

namespace {

using tane_test::PermissionTest;

// Builds a JSON array from a braced list, so a table row can hold either an array or a plain
// string in the same Json::Value column.
Json::Value Arr(std::initializer_list<const char*> items) {
  Json::Value a(Json::arrayValue);
  for (const char* i : items) a.append(i);
  return a;
}

// The row of share in an answer, or null.
Json::Value Row(const Json::Value& answer, const std::string& share) {
  for (const auto& r : answer["data"]["shares"]) {
    // The name must match exactly, case included. A folder missing from the answer gives a null
    // row, which FlagOf reads as no flag at all, so a test expecting "" needs its own null check
    // to tell the two apart.
    if (r["name"].asString() == share) return r;
  }
  return Json::Value();
}

// The permission flag that is true in a row, or "".
std::string FlagOf(const Json::Value& row) {
  std::string flag;
  for (const char* f : {"is_readonly", "is_writable", "is_deny", "is_custom"}) {
    // Appending instead of returning at the first hit exposes a row with two flags: is_readonly
    // and is_writable together give "is_readonlyis_writable", which equals no expected value.
    if (row[f].asBool()) flag += f;
  }
  return flag;
}

class PermissionByUserTest : public PermissionTest {
 protected:
  void SetUp() override {
    PermissionTest::SetUp();
    AddUser("ann");
    AddGroup("g1", TANE_SRC_LOCAL, {"ann"});
    // g2 has no members, so a right granted to it must never show up for ann.
    AddGroup("g2");
  }
};

TEST_F(PermissionByUserTest, FlagsAndInheritPerFolder) {
  // The three lists are no access, writable and read-only, and "@" marks a group. Here ann is
  // writable by her own entry and read-only through g1, so the row shows is_writable with inherit
  // "ro". The upper-case ANN must still match the account ann.
  AddShare("a", "", "ANN", "@g1");
  AddShare("b", "@g1", "", "ann");
  // Only g2 is listed and ann is not in it: the folder still gets a row, with no flag and "-" as
  // inherit.
  AddShare("c", "", "@g2", "");
  AddShare("d", "", "", "", true);
  // In an ACL folder the rights come from entries instead of lists: the user entry gives the flag
  // is_custom, the group entry gives inherit "rw".
  SetAcl("d", TANE_ACL_ID_USER, "ann", TANE_ACL_RIGHT_CUSTOM);
  SetAcl("d", TANE_ACL_ID_GROUP, "g1", TANE_ACL_RIGHT_RW);
  Json::Value a = Call("list_by_user", Params("ann", "local_user"));
  ASSERT_TRUE(a["success"].asBool()) << a.toStyledString();
  EXPECT_EQ(4, a["data"]["total"].asInt());
  const struct {
    const char* share;
    const char* flag;
    const char* inherit;
    bool acl;
  } kCases[] = {{"a", "is_writable", "ro", false},
                {"b", "is_readonly", "na", false},
                {"c", "", "-", false},
                {"d", "is_custom", "rw", true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.share);
    Json::Value row = Row(a, c.share);
    ASSERT_FALSE(row.isNull());
    EXPECT_EQ(c.flag, FlagOf(row));
    EXPECT_EQ(c.inherit, row["inherit"].asString());
    EXPECT_EQ(c.acl, row["is_aclmode"].asBool());
    EXPECT_EQ(c.acl, row["is_unite_permission"].asBool());
    EXPECT_FALSE(row.isMember("has_mount_point"));
    EXPECT_EQ(vol_ + "/" + c.share, row["share_path"].asString());
  }
  // A group type is refused with 403 before the account matters, while a well-formed request for
  // an unknown user gives 3300.
  EXPECT_EQ(403, Call("list_by_user", Params("ann", "local_group"))["error"]["code"].asInt());
  EXPECT_EQ(3300, Call("list_by_user", Params("nobody", "local_user"))["error"]["code"].asInt());
}

TEST_F(PermissionByUserTest, ByGroup) {
  AddShare("a", "", "@g2", "@g1");
  // With g1 and g2 asked together, no access beats writable here, while in folder a writable beats
  // read-only. Asked alone, G2 is writable in both.
  AddShare("b", "@g1", "@g2", "");
  AddShare("c", "", "", "@G1");
  const struct {
    Json::Value names;
    std::vector<std::string> flags;  // of a, b, c
  } kCases[] = {
      {"g1", {"is_readonly", "is_deny", "is_readonly"}},
      {Arr({"g1", "g2"}), {"is_writable", "is_deny", "is_readonly"}},
      {Arr({"G2"}), {"is_writable", "is_writable", ""}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.names.toStyledString());
    Json::Value a = Call("list_by_group", Params(c.names, "local_group"));
    ASSERT_TRUE(a["success"].asBool());
    std::vector<std::string> flags;
    for (const char* s : {"a", "b", "c"}) flags.push_back(FlagOf(Row(a, s)));
    EXPECT_EQ(c.flags, flags);
    // Inheritance is reported for a user's groups only, so a row listed by group lacks the member
    // altogether.
    EXPECT_FALSE(Row(a, "a").isMember("inherit"));
  }
  // An empty list of names is an error, not an empty listing.
  EXPECT_EQ(403, Call("list_by_group",
                      Params(Json::Value(Json::arrayValue), "local_group"))["error"]["code"]
                     .asInt());
}

TEST_F(PermissionByUserTest, PagingSearchAndShareTypes) {
  for (const char* s : {"alpha", "beta", "gamma"}) AddShare(s);
  const struct {
    // Kept as Json::Value so that the table can also hold 64-bit numbers. A negative offset starts
    // at the first folder and a negative limit means no limit.
    Json::Value offset, limit;
    const char* search;
    std::vector<std::string> names;
    // Counts the folders matching the search before paging: offset 1 and limit 1 return only beta,
    // yet the total stays 3.
    int total;
  } kCases[] = {
      {1, 1, "", {"beta"}, 3},
      {-4, -9, "", {"alpha", "beta", "gamma"}, 3},
      {0, 5, "MM", {"gamma"}, 1},
      {0, -1, "zzz", {}, 0},
      // Integers beyond 32 bits are clamped, not a failure.
      {Json::Value(Json::Int64(1) << 40), 1, "", {}, 3},
      {0, Json::Value(Json::Int64(1) << 40), "", {"alpha", "beta", "gamma"}, 3},
      // offset + limit beyond the int range pages in 64 bits.
      {1, 2147483647, "", {"beta", "gamma"}, 3},
      {2, Json::Value(Json::Int64(1) << 40), "", {"gamma"}, 3},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.search);
    Json::Value p = Params("ann", "local_user");
    p["offset"] = c.offset;
    p["limit"] = c.limit;
    p["substr"] = c.search;
    Json::Value a = Call("list_by_user", p);
    ASSERT_TRUE(a["success"].asBool());
    EXPECT_EQ(c.names, Names(a["data"]["shares"]));
    EXPECT_EQ(c.total, a["data"]["total"].asInt());
  }
  // share_type as a string or an array; the masks of an array are joined. The three folders
  // are internal and unencrypted.
  static const struct {
    Json::Value type;
    int total;
  } kTypes[] = {
      {Json::Value("usb"), 0}, {Arr({"usb"}), 0},          {Json::Value("local"), 3},
      {Arr({"enc"}), 0},       {Arr({"dec", "local"}), 3}, {Arr({"usb", "enc"}), 0},
  };
  for (const auto& c : kTypes) {
    SCOPED_TRACE(c.type.toStyledString());
    Json::Value p = Params("ann", "local_user");
    p["share_type"] = c.type;
    EXPECT_EQ(c.total, Call("list_by_user", p)["data"]["total"].asInt());
  }
}

TEST_F(PermissionByUserTest, RemoteMountedAclFolderAndSyncFlag) {
  AddShare("acl", "", "", "", true);
  SetAcl("acl", TANE_ACL_ID_USER, "ann", TANE_ACL_RIGHT_RW);
  // Listed after the mounted one: its row carries nothing of that row's.
  AddShare("plain", "", "ann");
  // Under either answer the ACL folder counts as remotely mounted: it loses its ACL mode and its
  // flag, although ann has a writable entry.
  for (long fs : {6L, 8L}) {
    SCOPED_TRACE(fs);
    TANETestAnswer("TANEFSIsInMountTable", fs);
    const Json::Value answer = Call("list_by_user", Params("ann", "local_user"));
    Json::Value row = Row(answer, "acl");
    EXPECT_TRUE(row["has_mount_point"].asBool());
    EXPECT_FALSE(row["is_aclmode"].asBool());
    EXPECT_EQ("", FlagOf(row));
    const Json::Value plain = Row(answer, "plain");
    EXPECT_FALSE(plain.isMember("has_mount_point"));
    EXPECT_FALSE(plain["is_unite_permission"].asBool());
    EXPECT_EQ("is_writable", FlagOf(plain));
    // Drops the prepared answer, so that the check after the loop sees the same folder unmounted
    // and ann's entry counts again.
    TANETestReset();
  }
  Json::Value row = Row(Call("list_by_user", Params("ann", "local_user")), "acl");
  EXPECT_EQ("is_writable", FlagOf(row));
  EXPECT_FALSE(row["is_sync_share"].asBool());
  // The sync flag is expected once support is switched on in the configuration and the folder
  // itself is marked as synced.
  ASSERT_EQ(0, KLIBCFileSetKeyValue("/etc/taneinfo.conf", "support_s2s", "yes"));
  ASSERT_EQ(0, TANES2SSyncedShareSet("acl", 1));
  row = Row(Call("list_by_user", Params("ann", "local_user")), "acl");
  EXPECT_TRUE(row["is_sync_share"].asBool());
}

TEST_F(PermissionByUserTest, MaskedPhotoFolder) {
  AddShare("photo", "", "", "", false);
  SetAcl("photo", TANE_ACL_ID_USER, "ann", TANE_ACL_RIGHT_RO);  // an ACL on a plain folder
  // Baseline without the package: the folder's name and its ACL entry alone do not mask it.
  EXPECT_FALSE(Row(Call("list_by_user", Params("ann", "local_user")), "photo")["is_mask"].asBool());
  std::string dir = env_.root().Path("/var/packages/Lumagram");
  // The && makes the exit status 0 only if both the directory and the enabled file were created.
  ASSERT_EQ(0, system(("mkdir -p '" + dir + "' && touch '" + dir + "/enabled'").c_str()));
  EXPECT_TRUE(Row(Call("list_by_user", Params("ann", "local_user")), "photo")["is_mask"].asBool());
}

}  // namespace
