// Permission set and set_by_user_group: merging into the plain lists, ACL folders, the
// parameter checks (names with "," included), the volume checks and the anonymous-FTP key.
#include <sys/mount.h>

#include <set>
#include <tuple>
#include <string>

#include "permission_fixture.h"
#include "tane/share/acl.h"
#include "tane/base/conf.h"
#include "tane/base/error.h"
#include "tane/service/service.h"
#include "tane/base/testing.h"
#include "tane/account/user_enum.h"

namespace {

using tane_test::PermissionTest;
using Set = std::set<std::string>;

Json::Value Entry(const char* name, const char* flag) {
  Json::Value e(Json::objectValue);
  e["name"] = name;
  for (const char* f : {"is_deny", "is_writable", "is_readonly"}) e[f] = std::string(f) == flag;
  if (std::string(flag) == "is_custom") e["is_custom"] = true;
  return e;
}

Json::Value SetParams(const char* name, const char* type, const Json::Value& permissions) {
  Json::Value p(Json::objectValue);
  p["name"] = name;
  p["user_group_type"] = type;
  p["permissions"] = permissions;
  return p;
}

// The ACL entries of a folder, as (id type, id, mask, allow).
std::set<std::tuple<int, unsigned, unsigned, int>> AclOf(const std::string& path) {
  std::set<std::tuple<int, unsigned, unsigned, int>> out;
  tane::AclOwner acl;
  EXPECT_EQ(0, TANEACLGet(path.c_str(), -1, 1, acl.addr()));
  if (!acl.get()) return out;
  for (const auto& e : acl->aces) out.insert({e.idType, e.id, e.mask, e.allow});
  return out;
}

// The accounts the cases name that no case makes itself (entries name existing accounts).
class PermissionSetTest : public PermissionTest {
 protected:
  void SetUp() override {
    PermissionTest::SetUp();
    for (const char* u : {"zed", "a", "bob"}) AddUser(u);
    for (const char* g : {"h", "staff"}) AddGroup(g);
  }
};

TEST_F(PermissionSetTest, MergesIntoThePlainLists) {
  AddUser("ann");
  const struct {
    const char* type;
    Json::Value permissions;
    Set na, rw, ro;
  } kCases[] = {
      // ann moves from read-only to read-write; everything else stays.
      {"local_user", Entry("ann", "is_writable"), {"zed", "@g"}, {"bob", "ann"}, {"cid", "@h"}},
      // another letter case replaces the entry, in the form sent
      {"local_user", Entry("ANN", "is_readonly"), {"zed", "@g"}, {"bob"}, {"ANN", "cid", "@h"}},
      // every flag false removes the name
      {"local_user", Entry("zed", ""), {"@g"}, {"bob"}, {"ann", "cid", "@h"}},
      // groups are stored as "@name"
      {"local_group", Entry("h", "is_deny"), {"zed", "@g", "@h"}, {"bob"}, {"ann", "cid"}},
  };
  int n = 0;
  for (const auto& c : kCases) {
    std::string share = "s" + std::to_string(n++);
    AddShare(share, "zed,@g", "bob", "ann,cid,@h");
    SCOPED_TRACE(share);
    Json::Value a = Call("set", SetParams(share.c_str(), c.type, c.permissions));
    ASSERT_TRUE(a["success"].asBool()) << a.toStyledString();
    EXPECT_TRUE(a["data"].isNull());
    Lists l = Read(share);
    EXPECT_EQ(c.na, l.na);
    EXPECT_EQ(c.rw, l.rw);
    EXPECT_EQ(c.ro, l.ro);
  }
  long reloads = TANEServiceTypeReloadCount(8);
  EXPECT_EQ(4, reloads);
  // An array: each entry in order, the last one wins.
  AddShare("arr", "", "", "");
  Json::Value list(Json::arrayValue);
  list.append(Entry("ann", "is_readonly"));
  list.append(Entry("bob", "is_deny"));
  list.append(Entry("Ann", "is_writable"));
  ASSERT_TRUE(Call("set", SetParams("arr", "local_user", list))["success"].asBool());
  Lists l = Read("arr");
  EXPECT_EQ(Set{"bob"}, l.na);
  EXPECT_EQ(Set{"Ann"}, l.rw);
  EXPECT_EQ(Set{}, l.ro);
}

TEST_F(PermissionSetTest, RejectsBadPermissionsAndCommaNames) {
  AddShare("docs", "", "", "ann");
  Json::Value noFlag(Json::objectValue);
  noFlag["name"] = "bob";
  noFlag["is_custom"] = true;
  Json::Value arrayWithBad(Json::arrayValue);
  arrayWithBad.append(Entry("bob", "is_readonly"));
  arrayWithBad.append(noFlag);
  Json::Value numberName = Entry("x", "is_readonly");
  numberName["name"] = 7;
  const struct {
    const char* method;
    const char* name;
    Json::Value permissions;
  } kCases[] = {
      {"set", "docs", "ann"},
      {"set", "docs", 5},
      {"set", "docs", noFlag},
      {"set", "docs", arrayWithBad},
      {"set", "docs", numberName},
      {"set", "docs", Entry("bob,@administrators", "is_writable")},
      {"set_by_user_group", "bob,zed", Entry("docs", "is_writable")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.permissions.toStyledString());
    Json::Value a = Call(c.method, SetParams(c.name, "local_user", c.permissions));
    EXPECT_EQ(403, a["error"]["code"].asInt());
    Lists l = Read("docs");
    EXPECT_EQ(Set{}, l.na);
    EXPECT_EQ(Set{}, l.rw);
    EXPECT_EQ(Set{"ann"}, l.ro);
  }
  EXPECT_TRUE(env_.HasLog("cannot contain ','"));
  EXPECT_EQ(402, Call("set", SetParams("nothing", "local_user",
                                       Entry("a", "is_readonly")))["error"]["code"]
                     .asInt());
}

TEST_F(PermissionSetTest, AclFolders) {
  AddUser("ann");
  AddGroup("g1");
  AddShare("acl", "", "", "", true);
  std::string path = vol_ + "/acl";
  unsigned int uid = 0, gid = 0;
  ASSERT_EQ(0, TANEUserGet("ann", &uid));
  ASSERT_EQ(0, TANEGroupGet("g1", &gid));
  Json::Value list(Json::arrayValue);
  list.append(Entry("ann", "is_custom"));
  list.append(Entry("g1", "is_deny"));
  ASSERT_TRUE(
      Call("set", SetParams("acl", "local_user", Json::Value(list[0])))["success"].asBool());
  ASSERT_TRUE(
      Call("set", SetParams("acl", "local_group", Json::Value(list[1])))["success"].asBool());
  using T = std::tuple<int, unsigned, unsigned, int>;
  EXPECT_EQ((std::set<T>{T{1, uid, TANE_ACL_MASK_CUSTOM, 1}, T{4, gid, TANE_ACL_MASK_ALL, 0}}),
            AclOf(path));
  // set_by_user_group ignores is_custom: the other flags give the right.
  Json::Value e = Entry("acl", "is_readonly");
  e["is_custom"] = true;
  ASSERT_TRUE(Call("set_by_user_group", SetParams("ann", "local_user", e))["success"].asBool());
  EXPECT_EQ((std::set<T>{T{1, uid, TANE_ACL_MASK_RO, 1}, T{4, gid, TANE_ACL_MASK_ALL, 0}}),
            AclOf(path));
  // is_share_permission writes the record's lists instead.
  Json::Value p = SetParams("acl", "local_user", Entry("ann", "is_writable"));
  p["is_share_permission"] = true;
  ASSERT_TRUE(Call("set", p)["success"].asBool());
  EXPECT_EQ(Set{"ann"}, Read("acl").rw);
  // Unknown accounts (refused before anything is written) and write failures.
  EXPECT_EQ(403, Call("set", SetParams("acl", "local_user",
                                       Entry("nobody", "is_readonly")))["error"]["code"]
                     .asInt());
  TANETestFailNext("TANEACLSet", TANE_ERR_ACL_WRITE);
  EXPECT_EQ(3321, Call("set",
                       SetParams("acl", "local_user", Entry("ann", "is_readonly")))["error"]["code"]
                      .asInt());
  TANETestFailNext("TANEACLGet", TANE_ERR_ACL_UNSUPPORTED_HERE);
  EXPECT_EQ(3302, Call("set",
                       SetParams("acl", "local_user", Entry("ann", "is_readonly")))["error"]["code"]
                      .asInt());
}

TEST_F(PermissionSetTest, ByUserGroupStopsAtAMissingFolder) {
  AddUser("ann");
  AddShare("one");
  AddShare("three");
  Json::Value list(Json::arrayValue);
  for (const char* s : {"one", "two", "three"}) list.append(Entry(s, "is_writable"));
  Json::Value a = Call("set_by_user_group", SetParams("ann", "local_user", list));
  EXPECT_EQ(402, a["error"]["code"].asInt());
  EXPECT_EQ("two", a["error"]["errors"]["fail_share"].asString());
  EXPECT_EQ(Set{"ann"}, Read("one").rw);
  EXPECT_EQ(Set{}, Read("three").rw);
  a = Call("set_by_user_group", SetParams("staff", "local_group", Entry("three", "is_deny")));
  ASSERT_TRUE(a["success"].asBool());
  EXPECT_EQ(Set{"@staff"}, Read("three").na);
  a = Call("set_by_user_group", SetParams("ann", "local_user", Entry("two", "is_deny")));
  EXPECT_EQ(402, a["error"]["code"].asInt());
  EXPECT_TRUE(a["error"]["errors"].isNull());
}

TEST_F(PermissionSetTest, AnonymousFtpConflictAndVolumeChecks) {
  AddUser("ftp", TANE_SRC_LOCAL, true);  // the anonymous user, for the ACL entries
  AddShare("ftproot");
  AddShare("other");
  AddShare("aclroot", "", "", "", true);
  AddShare("aclother", "", "", "", true);
  for (auto kv : {std::make_pair("ftpanonymouslogin", "yes"), {"ftpanonymouschroot", "yes"}}) {
    ASSERT_EQ(0, KLIBCFileSetKeyValue("/etc/taneinfo.conf", kv.first, kv.second));
  }
  // On an ACL folder the right of "ftp" is read from the ACL just written.
  const struct {
    const char* root;
    const char* share;
    const char* flag;
    bool conflict;
  } kCases[] = {
      {"ftproot", "ftproot", "is_deny", true},      {"ftproot", "ftproot", "is_readonly", false},
      {"ftproot", "other", "is_deny", false},       {"aclroot", "aclroot", "is_deny", true},
      {"aclroot", "aclroot", "is_writable", false}, {"aclroot", "aclother", "is_deny", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.root) + " " + c.share + " " + c.flag);
    ASSERT_EQ(0, KLIBCFileSetKeyValue("/etc/taneinfo.conf", "ftpanonymousroot", c.root));
    Json::Value a = Call("set", SetParams(c.share, "local_user", Entry("ftp", c.flag)));
    ASSERT_TRUE(a["success"].asBool());
    if (c.conflict) {
      Json::Value expected(Json::objectValue);
      expected["is_ftp_anonymous_chroot_conflict"] = true;
      EXPECT_EQ(expected, a["data"]);
    } else {
      EXPECT_TRUE(a["data"].isNull()) << a.toStyledString();
    }
  }
  // A folder outside every volume, then a volume mounted read-only.
  TANESHARE lost;
  lost.szName = "lost";
  lost.szPath = "/nonexistent-volume/lost";
  lost.szVolPath = "/nonexistent-volume";
  ASSERT_EQ(0, TANEShareInsert(&lost));
  EXPECT_EQ(3313,
            Call("set", SetParams("lost", "local_user", Entry("a", "is_readonly")))["error"]["code"]
                .asInt());
  if (mount(vol_.c_str(), vol_.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
      mount(nullptr, vol_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
    umount2(vol_.c_str(), MNT_DETACH);
    GTEST_SKIP() << "cannot bind-mount a volume read-only here";
  }
  Json::Value a = Call("set", SetParams("other", "local_user", Entry("a", "is_readonly")));
  umount2(vol_.c_str(), MNT_DETACH);
  EXPECT_EQ(3314, a["error"]["code"].asInt());
  EXPECT_EQ(Set{}, Read("other").ro);
}

}  // namespace

namespace {

// Every fallible platform call of set and list failing in turn: each answer is a clean
// success or a clean error, and the lists hold either the old or the new entry.
TEST_F(PermissionSetTest, EachFailingPlatformCallGivesACleanAnswer) {
  AddUser("ann");
  AddGroup("g1", TANE_SRC_LOCAL, {"ann"});
  for (int n = 1;; ++n) {
    SCOPED_TRACE(n);
    std::string share = "f" + std::to_string(n);
    AddShare(share, "@g1", "", "ann");
    TANETestReset();
    TANETestFailNth(n, TANE_ERR_IO);
    Json::Value a =
        Call("set", SetParams(share.c_str(), "local_user", Entry("ann", "is_writable")));
    bool fired = TANETestFaultFired();
    TANETestReset();
    EXPECT_TRUE(a["success"].asBool() || a["error"]["code"].isInt()) << a.toStyledString();
    Lists l = Read(share);
    EXPECT_TRUE((l.ro == Set{"ann"} && l.rw.empty()) || (l.ro.empty() && l.rw == Set{"ann"}))
        << a.toStyledString() << l.ro.size() << l.rw.size();
    EXPECT_EQ(Set{"@g1"}, l.na);
    if (!fired) break;
  }
  for (int n = 1;; ++n) {
    SCOPED_TRACE(n);
    Json::Value p = SetParams("f1", "local_user", Json::Value());
    p.removeMember("permissions");
    p["with_inherit"] = true;
    p["permission_type"] = n % 2 ? "all" : "any";
    TANETestReset();
    TANETestFailNth(n, TANE_ERR_IO);
    Json::Value a = Call("list", p);
    bool fired = TANETestFaultFired();
    TANETestReset();
    EXPECT_TRUE(a["success"].asBool() || a["error"]["code"].isInt()) << a.toStyledString();
    if (a["success"].asBool()) {
      EXPECT_TRUE(a["data"]["items"].isArray());
    }
    if (!fired) break;
  }
}

}  // namespace
