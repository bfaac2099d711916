// Enumeration of users and groups by source, substring, domain and page; internal users;
// a user's groups; administrators; stored names; organisational units; the domain state.
#include <string>
#include <vector>

#include "support/root_fixture.h"
#include "tane/account/domain.h"
#include "tane/base/error.h"
#include "tane/base/list.h"
#include "tane/base/testing.h"
#include "tane/account/user.h"
#include "tane/account/user_enum.h"

namespace {

// Lists and looks up accounts from a small set of users and groups that SetUp adds before each
// test. The enumerations pass each record to a callback together with the caller's pointer;
// PushUser and PushGroup turn that pointer back into a vector of names and return 0 to let the
// walk go on. A listing is therefore judged by two things, the names collected and the number
// returned. gtest builds a new fixture, and with it a new TestRoot, for each test.
int PushUser(const TANEUSERREC* u, void* arg) {
  static_cast<std::vector<std::string>*>(arg)->push_back(u->name);
  return 0;
}
// arg must point to a std::vector<std::string>, since the cast checks nothing. The name is copied,
// so the vector does not depend on the record once the callback has returned.
int PushGroup(const TANEGROUPREC* g, void* arg) {
  static_cast<std::vector<std::string>*>(arg)->push_back(g->name);
  return 0;
}

class UserEnumTest : public ::testing::Test {
 protected:
  // The users cover three sources with three forms of name: plain for 1, DOMAIN\name for 2 and
  // name@domain for 8. Only daemon is internal, so it shows up wherever internal users are not
  // filtered out.
  void SetUp() override {
    const struct {
      const char* name;
      int source;
      bool internal;
    } kUsers[] = {{"zoe", 1, false},
                  {"Adam", 1, false},
                  {"ärger", 1, false},
                  {"daemon", 1, true},
                  {"DOM\\alice", 2, false},
                  {"OTHER\\bert", 2, false},
                  {"dana@corp.example", 8, false},
                  {"eve@else.example", 8, false}};
    for (const auto& u : kUsers) {
      TANEUSERREC rec;
      rec.name = u.name;
      rec.source = u.source;
      rec.internal = u.internal;
      ASSERT_EQ(0, TANEUserAdd(rec, nullptr));
    }
    for (const char* g : {"staff", "DOM\\admins"}) {
      TANEGROUPREC rec;
      rec.name = g;
      // The source follows from the first letter: a capital D gives 2, so a local group whose name
      // begins with D would need another test here.
      rec.source = g[0] == 'D' ? 2 : 1;
      ASSERT_EQ(0, TANEGroupAdd(rec));
    }
    ASSERT_EQ(0, TANEGroupAddMember("staff", "zoe"));
    // The loop above does not add administrators; the store already has it, and the group listing
    // expects it beside staff.
    ASSERT_EQ(0, TANEGroupAddMember("administrators", "zoe"));
  }

  tane_test::TestRoot root_;
};

TEST_F(UserEnumTest, UsersBySourceSubstringDomainAndPage) {
  // The unit is written as Sales and its member in another case, while the table asks for SALES,
  // so that row works only if both are compared without case. It also shows that the domain
  // argument may name a unit.
  ASSERT_EQ(0, TANEWinsOUMemberAdd("Sales", "other\\BERT", 0));
  // total is the number of matches before paging: offset 1 with limit 1 gives only zoe but still
  // 3. A limit of -1 means no limit and 0 gives the total alone. A domain must match whole, so
  // "DO" does not find DOM, while a search matches any part. Case is ignored but accents are not:
  // "a" finds Adam and not ärger.
  const struct {
    int source;
    const char* domain;
    const char* search;
    int offset, limit;
    std::vector<std::string> names;
    int total;
  } kCases[] = {
      {1, nullptr, "", 0, -1, {"Adam", "zoe", "ärger"}, 3},  // internal users left out
      {1, nullptr, "", 1, 1, {"zoe"}, 3},
      {1, nullptr, "", 0, 0, {}, 3},
      {1, nullptr, "ÄRG", 0, -1, {"ärger"}, 1},
      {1, nullptr, "a", 0, -1, {"Adam"}, 1},
      {2, "", "", 0, -1, {"DOM\\alice", "OTHER\\bert"}, 2},
      {2, "dom", "", 0, -1, {"DOM\\alice"}, 1},
      {2, "SALES", "", 0, -1, {"OTHER\\bert"}, 1},
      {2, "DO", "", 0, -1, {}, 0},
      {8, "corp.example", "", 0, -1, {"dana@corp.example"}, 1},
      {8, "", "E", 0, -1, {"dana@corp.example", "eve@else.example"}, 2},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.source) + " " + (c.domain ? c.domain : "-") + " " + c.search);
    std::vector<std::string> names;
    EXPECT_EQ(c.total, KLIBUserInfoEnumBySubstr(c.source, c.domain, c.offset, c.limit, c.search, 1,
                                                PushUser, &names));
    // Order counts as well: the users were added as zoe, Adam, ärger and must come back as Adam,
    // zoe, ärger.
    EXPECT_EQ(c.names, names);
  }
  std::vector<std::string> names;
  EXPECT_EQ(1, KLIBUserInfoEnumInternalUsers(0, -1, "MON", 0, 1, PushUser, &names));
  EXPECT_EQ(std::vector<std::string>{"daemon"}, names);
  // The callback only appends, so names from the previous listing would spoil the next comparison.
  names.clear();
  EXPECT_EQ(2, KLIBGroupInfoEnumBySubstr(1, nullptr, 0, -1, "", 1, PushGroup, &names));
  EXPECT_EQ((std::vector<std::string>{"administrators", "staff"}), names);
  // A failing callback stops the walk and fails the enumeration with its own error.
  auto failing = [](const TANEUSERREC*, void*) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  };
  // The lambda captures nothing, so it can stand in for a function such as PushUser, and it
  // ignores its argument, so that may be null.
  EXPECT_EQ(-1, KLIBUserInfoEnumBySubstr(1, nullptr, 0, -1, "", 1, failing, nullptr));
  EXPECT_EQ(TANE_ERR_BAD_PARAM, KLIBCErrGet());
}

TEST_F(UserEnumTest, LookupsOfOneAccount) {
  tane::HashOwner groups(KLIBGroupInfoHashGet("ZOE", 1, 1));
  ASSERT_NE(nullptr, groups.get());
  EXPECT_EQ(2u, groups->map.size());
  EXPECT_STREQ("staff", KLIBCSzHashGetValue(groups.get(), "STAFF"));
  EXPECT_STREQ("administrators", KLIBCSzHashGetValue(groups.get(), "ADMINISTRATORS"));
  groups.reset();
  groups.reset(KLIBGroupInfoHashGet("Adam", 1, 1));
  // A user without groups gives an empty hash, an unknown user a null pointer with "not found";
  // callers have to tell the two apart.
  ASSERT_NE(nullptr, groups.get());
  EXPECT_TRUE(groups->map.empty());
  EXPECT_EQ(nullptr, KLIBGroupInfoHashGet("nobody", 1, 1));
  EXPECT_EQ(TANE_ERR_NOT_FOUND, KLIBCErrGet());

  EXPECT_EQ(1, TANEGroupIsAdminGroup("Administrators"));
  EXPECT_EQ(0, TANEGroupIsAdminGroup("staff"));
  EXPECT_EQ(1, KLIBGroupIsAdminGroupMem("Zoe", 0));
  EXPECT_EQ(0, KLIBGroupIsAdminGroupMem("adam", 1));
  // An unknown user is simply no administrator, 0, while the null name further down is an error,
  // -1.
  EXPECT_EQ(0, KLIBGroupIsAdminGroupMem("nobody", 0));
  // In a cache scope the answers are the same, from one read of the members; a member added
  // during the scope shows once the outermost scope has ended.
  ASSERT_EQ(0, KLIBGroupAdminMemCacheBegin());
  ASSERT_EQ(0, KLIBGroupAdminMemCacheBegin());
  // adam is added before any lookup inside the scope, so his 0 below means that the scope's view
  // was fixed before this call.
  ASSERT_EQ(0, TANEGroupAddMember("administrators", "adam"));
  const struct {
    const char* user;
    int inScope;
  } kCached[] = {{"ZOE", 1}, {"zoe", 1}, {"adam", 0}, {"nobody", 0}};
  for (const auto& c : kCached) {
    SCOPED_TRACE(c.user);
    EXPECT_EQ(c.inScope, KLIBGroupIsAdminGroupMem(c.user, 0));
  }
  // Ends only the inner scope, so adam is still unknown; the second end makes the new member
  // visible.
  KLIBGroupAdminMemCacheEnd();
  EXPECT_EQ(0, KLIBGroupIsAdminGroupMem("adam", 0));
  KLIBGroupAdminMemCacheEnd();
  EXPECT_EQ(1, KLIBGroupIsAdminGroupMem("adam", 0));
  EXPECT_EQ(-1, KLIBGroupIsAdminGroupMem(nullptr, 0));

  char buf[493];
  // The answer has the stored spelling, not the one asked with.
  ASSERT_EQ(0, KLIBUserRealNameGet("dom\\ALICE", buf, sizeof(buf)));
  EXPECT_STREQ("DOM\\alice", buf);
  ASSERT_EQ(0, KLIBGroupRealNameGet("dom\\ADMINS", buf, sizeof(buf)));
  EXPECT_STREQ("DOM\\admins", buf);
  EXPECT_EQ(-1, KLIBUserRealNameGet("nobody", buf, sizeof(buf)));
  // "zoe" needs four bytes with its terminator, so the call has to fail and not cut the name.
  char tiny[3];
  EXPECT_EQ(-1, KLIBUserRealNameGet("zoe", tiny, sizeof(tiny)));

  unsigned uid = 0, gid = 0;
  ASSERT_EQ(0, TANEUserGet("ZOE", &uid));
  ASSERT_EQ(0, TANEGroupGet("STAFF", &gid));
  ASSERT_EQ(0, TANEUserNameByUid(uid, buf, sizeof(buf)));
  EXPECT_STREQ("zoe", buf);
  ASSERT_EQ(0, TANEGroupNameByGid(gid, buf, sizeof(buf)));
  EXPECT_STREQ("staff", buf);
  EXPECT_EQ(-1, TANEUserGet("nobody", &uid));
}

TEST_F(UserEnumTest, DomainStateAndUnits) {
  char wg[128];
  EXPECT_EQ(0, TANEWinsIsJoined());
  EXPECT_EQ(0, TANELDAPIsBinded());
  ASSERT_EQ(0, TANEWorkgroupGet(wg, sizeof(wg)));
  EXPECT_STREQ("WORKGROUP", wg);
  ASSERT_EQ(0, TANEWinsJoinSet(1, "DOM"));
  ASSERT_EQ(0, TANEWinsDbBuildingSet(1));
  ASSERT_EQ(0, TANEWinTrustDomainSet(1));
  ASSERT_EQ(0, TANELDAPBindSet(1));
  EXPECT_EQ(1, TANEWinsIsJoined());
  EXPECT_EQ(1, TANEWinsIsDbBuilding());
  EXPECT_EQ(1, TANEWinIsEnableTrustDomain());
  EXPECT_EQ(1, TANELDAPIsBinded());
  ASSERT_EQ(0, TANEWorkgroupGet(wg, sizeof(wg)));
  EXPECT_STREQ("DOM", wg);
  EXPECT_NE(0, TANEWorkgroupGet(wg, 2));

  // The last argument is 0 for a user and 1 for a group; the third argument of the enumeration
  // below selects between them in the same way.
  ASSERT_EQ(0, TANEWinsOUMemberAdd("Sales", "DOM\\alice", 0));
  ASSERT_EQ(0, TANEWinsOUMemberAdd("sales", "DOM\\admins", 1));
  tane::ListOwner in(KLIBCSzListAlloc(4));
  // Only names in this list can come out, in the spelling used here: dom\Alice keeps its small
  // letters, and bert, who is in no unit in this test, is dropped.
  for (const char* n : {"OTHER\\bert", "dom\\Alice", "DOM\\admins"}) KLIBCSzListPush(in.addr(), n);
  tane::ListOwner out(KLIBCSzListAlloc(4));
  EXPECT_EQ(1,
            TANEWinsDNUGPagingEnumInclude(out.addr(), in.get(), 0, 0, -1, nullptr, "SALES", 0, 1));
  EXPECT_EQ(std::vector<std::string>{"dom\\Alice"}, out->items);
  KLIBCSzListClear(out.get());
  EXPECT_EQ(1,
            TANEWinsDNUGPagingEnumInclude(out.addr(), in.get(), 1, 0, -1, nullptr, "Sales", 0, 1));
  EXPECT_EQ(std::vector<std::string>{"DOM\\admins"}, out->items);
  // An unknown unit is an error, not an empty result.
  EXPECT_EQ(
      -1, TANEWinsDNUGPagingEnumInclude(out.addr(), in.get(), 0, 0, -1, nullptr, "Nowhere", 0, 1));
  EXPECT_EQ(TANE_ERR_NOT_FOUND, KLIBCErrGet());
}

}  // namespace
