// What a permission change may name and keep: a user entry names an existing user, a group
// entry an existing group, no name holds a control character (else 403, nothing written);
// `is_unite_permission` on an ACL folder is stored, not only changed in memory.
#include <string>
#include <vector>

#include "permission_fixture.h"

namespace {

using tane_test::PermissionTest;

Json::Value Entry(const std::string& name, const char* flag) {
  Json::Value e(Json::objectValue);
  e["name"] = name;
  for (const char* f : {"is_deny", "is_writable", "is_readonly"}) e[f] = std::string(f) == flag;
  return e;
}

class PermissionEntryTest : public PermissionTest {
 protected:
  void SetUp() override {
    PermissionTest::SetUp();
    AddUser("ann");
    AddGroup("staff");
    AddShare("docs", "", "ann", "");
  }
};

TEST_F(PermissionEntryTest, EntriesNameExistingAccountsOfTheirKind) {
  const struct {
    const char* method;
    const char* type;
    std::string name;
    int code;  // 0: success
  } kCases[] = {
      {"set", "local_user", "ann", 0},
      {"set", "local_group", "staff", 0},
      {"set", "local_user", "@administrators", 403},  // a group name as a user entry
      {"set", "local_user", "@staff", 403},
      {"set", "local_user", "nosuch", 403},
      {"set", "local_group", "nosuch", 403},
      {"set", "local_group", "ann", 403},  // a user as a group
      {"set", "local_user", "ann\nbob", 403},
      {"set", "local_user", "ann\tx", 403},
      {"set_by_user_group", "local_user", "ann", 0},
      {"set_by_user_group", "local_user", "@administrators", 403},
      {"set_by_user_group", "local_user", "ghost", 403},
      {"set_by_user_group", "local_group", "ghosts", 403},
      {"set_by_user_group", "local_user", "an\rn", 403},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.type + " '" + c.name + "'");
    Lists before = Read("docs");
    Json::Value p(Json::objectValue);
    p["user_group_type"] = c.type;
    if (std::string(c.method) == "set") {
      p["name"] = "docs";
      p["permissions"] = Entry(c.name, "is_readonly");
    } else {
      p["name"] = c.name;
      p["permissions"].append(Entry("docs", "is_readonly"));
    }
    Json::Value a = Call(c.method, p);
    if (c.code == 0) {
      EXPECT_TRUE(a["success"].asBool()) << a.toStyledString();
    } else {
      EXPECT_EQ(c.code, a["error"]["code"].asInt()) << a.toStyledString();
      Lists after = Read("docs");
      EXPECT_EQ(before.na, after.na);
      EXPECT_EQ(before.rw, after.rw);
      EXPECT_EQ(before.ro, after.ro);
    }
  }
  EXPECT_EQ(0u, Read("docs").na.count("@administrators"));
}

TEST_F(PermissionEntryTest, UnitePermissionIsStoredOnAclFolders) {
  AddShare("acl", "", "", "", true);
  for (bool unite : {false, true, false}) {
    SCOPED_TRACE(unite);
    Json::Value p(Json::objectValue);
    p["name"] = "acl";
    p["user_group_type"] = "local_user";
    p["permissions"] = Entry("ann", "is_writable");
    p["is_unite_permission"] = unite;
    ASSERT_TRUE(Call("set", p)["success"].asBool());
    PTANESHARE s = nullptr;
    ASSERT_EQ(0, TANEShareGet("acl", &s));
    int skip = -1;
    EXPECT_EQ(0, KLIBShareIsSkipSmbPermGet(s, &skip));
    EXPECT_EQ(unite ? 0 : 1, skip);
    TANEShareFree(s);
  }
}

}  // namespace
