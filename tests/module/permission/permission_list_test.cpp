// Permission list: paging and parameters, the filters, groups and internal users, rights
// through groups (plain and ACL folders), domain and directory kinds, and the errors.
#include <string>
#include <vector>

#include "permission_fixture.h"
#include "tane/account/domain.h"
#include "tane/base/error.h"
#include "tane/base/testing.h"

namespace {

using tane_test::PermissionTest;

class PermissionListTest : public PermissionTest {};

TEST_F(PermissionListTest, PagingAndParameters) {
  for (const char* u : {"u1", "u2", "u3", "u4", "u5"}) AddUser(u);
  AddShare("docs", "", "", "u2");
  const struct {
    Json::Value offset, limit;
    const char* type;
    std::vector<std::string> names;
  } kCases[] = {
      {Json::Value(), Json::Value(), "local_user", {"u1", "u2", "u3", "u4", "u5"}},
      {-5, -7, "local_user", {"u1", "u2", "u3", "u4", "u5"}},
      {1, 2, "local_user", {"u2", "u3"}},
      {0, 0, "local_user", {}},
      {4, 10, "no such type", {"u5"}},
      // Integers beyond 32 bits are clamped, not a failure.
      {Json::Value(Json::Int64(1) << 40), Json::Value(Json::Int64(1) << 40), "local_user", {}},
      {Json::Value(-(Json::Int64(1) << 40)),
       Json::Value(Json::Int64(1) << 40),
       "local_user",
       {"u1", "u2", "u3", "u4", "u5"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.offset.toStyledString() + c.limit.toStyledString() + c.type);
    Json::Value p = Params("docs", c.type);
    if (!c.offset.isNull()) p["offset"] = c.offset;
    if (!c.limit.isNull()) p["limit"] = c.limit;
    Json::Value a = Call("list", p);
    ASSERT_TRUE(a["success"].asBool()) << a.toStyledString();
    EXPECT_EQ(c.names, Names(a["data"]["items"]));
    EXPECT_EQ(5, a["data"]["total"].asInt());
  }
  Json::Value p = Params("docs", "local_user");
  p["permission_type"] = "ALL";
  EXPECT_EQ(403, Call("list", p)["error"]["code"].asInt());
  EXPECT_EQ(402, Call("list", Params("nothing", "local_user"))["error"]["code"].asInt());
}

TEST_F(PermissionListTest, FiltersAndFlagOrder) {
  for (const char* u : {"ann", "bob", "cid", "dee"}) AddUser(u);
  // ann is in the read-only and the no-access list.
  AddShare("docs", "ann,cid", "bob", "ann");
  const struct {
    const char* filter;
    const char* name;
    const char* flag;  // the one flag that is true, or "" for none
  } kCases[] = {
      {"all", "ann", "is_readonly"},
      {"any", "ann", "is_deny"},
      {"all", "bob", "is_writable"},
      {"all", "cid", "is_deny"},
      {"all", "dee", ""},
      {"deny", "cid", "is_deny"},
      {"writable", "bob", "is_writable"},
      {"readonly", "ann", "is_readonly"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.filter) + " " + c.name);
    Json::Value p = Params("docs", "local_user");
    p["permission_type"] = c.filter;
    Json::Value a = Call("list", p);
    ASSERT_TRUE(a["success"].asBool());
    bool found = false;
    for (const auto& item : a["data"]["items"]) {
      if (item["name"].asString() != c.name) continue;
      found = true;
      for (const char* f : {"is_readonly", "is_writable", "is_deny", "is_custom"}) {
        EXPECT_EQ(std::string(f) == c.flag, item[f].asBool()) << f;
      }
    }
    EXPECT_TRUE(found);
  }
  // "any": each listed name once, the total is the number of names; a page past the end.
  Json::Value p = Params("docs", "local_user");
  p["permission_type"] = "any";
  Json::Value a = Call("list", p);
  EXPECT_EQ(3, a["data"]["total"].asInt());
  EXPECT_EQ(3u, a["data"]["items"].size());
  p["offset"] = 7;
  a = Call("list", p);
  EXPECT_EQ(0u, a["data"]["items"].size());
  EXPECT_EQ(3, a["data"]["total"].asInt());
}

TEST_F(PermissionListTest, GroupsAreAtEntriesAndAdministrators) {
  AddUser("ann");
  AddGroup("staff");
  AddGroup("other");
  ASSERT_EQ(0, TANEGroupAddMember("administrators", "ann"));
  AddShare("docs", "", "", "@staff");
  for (const char* filter : {"all", "readonly"}) {
    SCOPED_TRACE(filter);
    Json::Value p = Params("docs", "local_user");
    p["permission_type"] = filter;
    Json::Value users = Call("list", p)["data"]["items"];
    for (const auto& u : users) EXPECT_NE("staff", u["name"].asString());
    p["user_group_type"] = "local_group";
    Json::Value groups = Call("list", p)["data"]["items"];
    bool seen = false;
    for (const auto& g : groups) {
      if (g["name"].asString() == "staff") {
        seen = true;
        EXPECT_TRUE(g["is_readonly"].asBool());
      }
      EXPECT_EQ(g["name"].asString() == "administrators", g["is_admin"].asBool());
    }
    EXPECT_TRUE(seen);
  }
  Json::Value users = Call("list", Params("docs", "local_user"))["data"]["items"];
  ASSERT_EQ(1u, users.size());
  EXPECT_TRUE(users[0]["is_admin"].asBool());
}

TEST_F(PermissionListTest, SystemUsersAndTheAnonymousEntry) {
  AddUser("daemon", TANE_SRC_LOCAL, true);
  AddUser("guest");  // not internal: never listed as a system user
  AddShare("pub", "", "", "ftp");
  const struct {
    const char* filter;
    const char* search;
    std::vector<std::string> names;
  } kCases[] = {
      {"all", "", {"ftp", "daemon"}},  {"all", "webdav", {"ftp"}}, {"all", "DAEM", {"daemon"}},
      {"readonly", "webdav", {"ftp"}}, {"readonly", "", {"ftp"}},  {"readonly", "daemon", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.filter) + " '" + c.search + "'");
    Json::Value p = Params("pub", "system");
    p["permission_type"] = c.filter;
    p["substr"] = c.search;
    Json::Value a = Call("list", p);
    ASSERT_TRUE(a["success"].asBool()) << a.toStyledString();
    EXPECT_EQ(c.names, Names(a["data"]["items"]));
    if (!c.names.empty() && c.names[0] == "ftp") {
      EXPECT_TRUE(a["data"]["items"][0]["is_readonly"].asBool());
    }
  }
  // The anonymous entry is a row of the page like any other: it counts against limit.
  const struct {
    int offset, limit;
    std::vector<std::string> names;
  } kPages[] = {
      {0, 1, {"ftp"}}, {1, 1, {"daemon"}}, {1, -1, {"daemon"}}, {0, 2, {"ftp", "daemon"}}};
  for (const auto& c : kPages) {
    SCOPED_TRACE(testing::Message() << "offset " << c.offset << " limit " << c.limit);
    Json::Value p = Params("pub", "system");
    p["offset"] = c.offset;
    p["limit"] = c.limit;
    Json::Value a = Call("list", p);
    EXPECT_EQ(c.names, Names(a["data"]["items"]));
    EXPECT_EQ(2, a["data"]["total"].asInt());
  }
}

TEST_F(PermissionListTest, InheritFromGroupsOnPlainAndAclFolders) {
  AddUser("ann");
  AddGroup("g1", TANE_SRC_LOCAL, {"ann"});
  AddGroup("g2", TANE_SRC_LOCAL, {"ann"});
  const struct {
    const char *na, *rw, *ro;
    const char* inherit;
  } kPlain[] = {
      {"@g1", "@g2", "", "na"},
      {"", "@g2", "@g1", "rw"},
      {"", "", "@G1", "ro"},
      {"@other", "", "", "-"},
  };
  // ann's own entry reads share; inherit names her groups' right, under either filter.
  auto expectReadOnlyInheriting = [this](const std::string& share, const char* inherit) {
    for (const char* filter : {"all", "any"}) {
      SCOPED_TRACE(share + " " + filter);
      Json::Value p = Params(share, "local_user");
      p["with_inherit"] = true;
      p["permission_type"] = filter;
      Json::Value items = Call("list", p)["data"]["items"];
      ASSERT_EQ(1u, items.size());
      EXPECT_TRUE(items[0]["is_readonly"].asBool());
      EXPECT_EQ(inherit, items[0]["inherit"].asString());
    }
  };
  int n = 0;
  for (const auto& c : kPlain) {
    std::string share = "plain" + std::to_string(n++);
    AddShare(share, c.na, c.rw, std::string(c.ro) + ",ann");
    expectReadOnlyInheriting(share, c.inherit);
  }
  const struct {
    int right;
    const char* inherit;
  } kAcl[] = {{TANE_ACL_RIGHT_NA, "na"},
              {TANE_ACL_RIGHT_CUSTOM, "cu"},
              {TANE_ACL_RIGHT_RW, "rw"},
              {TANE_ACL_RIGHT_RO, "ro"},
              {TANE_ACL_RIGHT_NONE, "-"}};
  for (const auto& c : kAcl) {
    std::string share = "acl" + std::to_string(n++);
    AddShare(share, "", "", "", true);
    SetAcl(share, TANE_ACL_ID_USER, "ann", TANE_ACL_RIGHT_RO);
    if (c.right) SetAcl(share, TANE_ACL_ID_GROUP, "g1", c.right);
    expectReadOnlyInheriting(share, c.inherit);
  }
}

TEST_F(PermissionListTest, AclFolders) {
  AddUser("ann");
  AddUser("bob");
  AddShare("acl", "", "", "bob", true);  // the record's own list: read only with unite
  SetAcl("acl", TANE_ACL_ID_USER, "ann", TANE_ACL_RIGHT_RW);
  Json::Value items = Call("list", Params("acl", "local_user"))["data"]["items"];
  ASSERT_EQ(2u, items.size());
  EXPECT_TRUE(items[0]["is_writable"].asBool());   // ann
  EXPECT_FALSE(items[1]["is_readonly"].asBool());  // bob: not in the ACL
  Json::Value p = Params("acl", "local_user");
  p["is_unite_permission"] = true;
  items = Call("list", p)["data"]["items"];
  EXPECT_FALSE(items[0]["is_writable"].asBool());
  EXPECT_TRUE(items[1]["is_readonly"].asBool());
  for (long fs : {6L, 8L}) {
    TANETestAnswer("TANEFSIsInMountTable", fs);
    EXPECT_EQ(3325, Call("list", Params("acl", "local_user"))["error"]["code"].asInt());
  }
  TANETestReset();
}

// On an ACL folder the four lists come from the ACL: "any" walks the union of the
// no-access, read-write, read-only and custom lists (each name put in front of the ones
// before), "custom" the custom list; administrators are marked under every filter.
TEST_F(PermissionListTest, AclListsUnionOrderAndAdministrators) {
  for (const char* u : {"ann", "bob", "cid", "dee", "eve"}) AddUser(u);
  for (const char* u : {"bob", "dee"}) ASSERT_EQ(0, TANEGroupAddMember("administrators", u));
  AddShare("acl", "", "", "", true);
  SetAcl("acl", TANE_ACL_ID_USER, "ann", TANE_ACL_RIGHT_NA);
  SetAcl("acl", TANE_ACL_ID_USER, "bob", TANE_ACL_RIGHT_RW);
  SetAcl("acl", TANE_ACL_ID_USER, "cid", TANE_ACL_RIGHT_RO);
  SetAcl("acl", TANE_ACL_ID_USER, "dee", TANE_ACL_RIGHT_CUSTOM);
  const struct {
    const char* filter;
    std::vector<std::string> names, flags;
  } kCases[] = {
      {"any", {"dee", "cid", "bob", "ann"}, {"is_custom", "is_readonly", "is_writable", "is_deny"}},
      {"custom", {"dee"}, {"is_custom"}},
      {"deny", {"ann"}, {"is_deny"}},
      {"all",
       {"ann", "bob", "cid", "dee", "eve"},
       {"is_deny", "is_writable", "is_readonly", "is_custom", ""}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.filter);
    Json::Value p = Params("acl", "local_user");
    p["permission_type"] = c.filter;
    Json::Value a = Call("list", p);
    ASSERT_TRUE(a["success"].asBool()) << a.toStyledString();
    const Json::Value& items = a["data"]["items"];
    EXPECT_EQ(c.names, Names(items));
    EXPECT_EQ(static_cast<int>(c.names.size()), a["data"]["total"].asInt());
    for (Json::ArrayIndex i = 0; i < items.size() && i < c.flags.size(); ++i) {
      SCOPED_TRACE(items[i]["name"].asString());
      for (const char* f : {"is_readonly", "is_writable", "is_deny", "is_custom"}) {
        EXPECT_EQ(c.flags[i] == f, items[i][f].asBool()) << f;
      }
      std::string n = items[i]["name"].asString();
      EXPECT_EQ(n == "bob" || n == "dee", items[i]["is_admin"].asBool());
    }
  }
}

TEST_F(PermissionListTest, DomainAndDirectoryKinds) {
  AddUser("DOM\\alice", TANE_SRC_DOMAIN);
  AddUser("OTHER\\carl", TANE_SRC_DOMAIN);
  AddUser("dana@corp", TANE_SRC_DIRECTORY);
  AddGroup("DOM\\staff", TANE_SRC_DOMAIN);
  AddGroup("crew@corp", TANE_SRC_DIRECTORY);
  AddShare("docs", "", "", "dom\\ALICE,OTHER\\carl,dana@corp,localone,@dom\\STAFF,@crew@corp");
  EXPECT_EQ(403, Call("list", Params("docs", "domain_user"))["error"]["code"].asInt());
  EXPECT_EQ(403, Call("list", Params("docs", "ldap_group"))["error"]["code"].asInt());
  ASSERT_EQ(0, TANEWinsJoinSet(1, "DOM"));
  ASSERT_EQ(0, TANELDAPBindSet(1));
  ASSERT_EQ(0, TANEWinsDbBuildingSet(1));
  EXPECT_EQ(2626, Call("list", Params("docs", "domain_user"))["error"]["code"].asInt());
  ASSERT_EQ(0, TANEWinsDbBuildingSet(0));
  ASSERT_EQ(0, TANEWinsOUMemberAdd("Sales", "OTHER\\carl", 0));
  const struct {
    const char* type;
    const char* filter;
    const char* domain;
    bool trust;
    std::vector<std::string> names;
  } kCases[] = {
      {"domain_user", "all", "", false, {"DOM\\alice", "OTHER\\carl"}},
      {"domain_user", "all", "dom", false, {"DOM\\alice"}},
      {"domain_user", "all", "sales", false, {"OTHER\\carl"}},
      {"domain_user", "readonly", "", false, {"DOM\\alice"}},  // the workgroup's, resolved
      {"domain_user", "readonly", "Sales", false, {"OTHER\\carl"}},
      {"domain_user", "readonly", "", true, {"OTHER\\carl", "DOM\\alice"}},
      {"domain_user", "readonly", "other", true, {"OTHER\\carl"}},
      {"ldap_user", "all", "", false, {"dana@corp"}},
      {"ldap_user", "readonly", "", false, {"dana@corp"}},
      {"domain_group", "all", "", false, {"DOM\\staff"}},
      {"domain_group", "readonly", "", false, {"DOM\\staff"}},  // resolved
      {"ldap_group", "all", "", false, {"crew@corp"}},
      {"ldap_group", "readonly", "", false, {"crew@corp"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.filter + " '" + c.domain + "'");
    ASSERT_EQ(0, TANEWinTrustDomainSet(c.trust));
    Json::Value p = Params("docs", c.type);
    p["permission_type"] = c.filter;
    p["domain"] = c.domain;
    Json::Value a = Call("list", p);
    ASSERT_TRUE(a["success"].asBool()) << a.toStyledString();
    EXPECT_EQ(c.names, Names(a["data"]["items"]));
    for (const auto& item : a["data"]["items"]) EXPECT_TRUE(item["is_readonly"].asBool());
  }
}

TEST_F(PermissionListTest, CaselessNamesAndEnumerationFailure) {
  AddUser("Ärger");
  AddUser("straße");
  AddShare("docs", "STRASSE", "", "äRGER");
  Json::Value items = Call("list", Params("docs", "local_user"))["data"]["items"];
  ASSERT_EQ(2u, items.size());
  for (const auto& item : items) {
    SCOPED_TRACE(item["name"].asString());
    EXPECT_EQ(item["name"].asString() == "Ärger", item["is_readonly"].asBool());
    EXPECT_EQ(item["name"].asString() == "straße", item["is_deny"].asBool());
  }
  Json::Value p = Params("docs", "local_user");
  p["substr"] = "ärg";
  EXPECT_EQ(std::vector<std::string>{"Ärger"}, Names(Call("list", p)["data"]["items"]));
  TANETestFailNext("KLIBUserInfoEnumBySubstr", TANE_ERR_USER_ENUM);
  EXPECT_EQ(2626, Call("list", Params("docs", "local_user"))["error"]["code"].asInt());
  TANETestFailNext("KLIBGroupInfoEnumBySubstr", TANE_ERR_DB);
  EXPECT_EQ(3300, Call("list", Params("docs", "local_group"))["error"]["code"].asInt());
}

}  // namespace
