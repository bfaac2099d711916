// Users, groups and passwords in the store: caseless names, sources, password checks and
// changes, group members.
#include <gtest/gtest.h>

#include "platform/store_fixture.h"
#include "tane/account/user.h"
#include "tane/base/error.h"

namespace {

using tane_test::CoreStoreTest;

// Takes one store through a chain of steps that build on each other: two users are added, found
// again in other letter cases, checked against passwords and put into groups. Error codes are read
// straight after the call that failed, before another call can replace them. bob comes from the
// domain source and has no password at first.
TEST_F(CoreStoreTest, UsersGroupsAndPasswords) {
  TANEGROUPREC admins;
  ASSERT_EQ(0, TANEGroupRecGet("Administrators", &admins));
  EXPECT_EQ(101u, admins.gid);

  TANEUSERREC zoe;
  zoe.name = "Zoë";
  ASSERT_EQ(0, TANEUserAdd(zoe, "s3cret ünï"));
  TANEUSERREC bob;
  bob.name = "bob";
  bob.source = TANE_SRC_DOMAIN;
  ASSERT_EQ(0, TANEUserAdd(bob, nullptr));
  // A name already taken is refused with the same code that stands for an existing share.
  EXPECT_EQ(-1, TANEUserAdd(zoe, nullptr));
  EXPECT_EQ(TANE_ERR_SHARE_EXISTS, KLIBCErrGet());

  TANEUSERREC got;
  ASSERT_EQ(0, TANEUserRecGet("ZOË", &got));
  EXPECT_EQ("Zoë", got.name);
  ASSERT_EQ(0, TANEUserRecGet("bob", &got));
  EXPECT_EQ(TANE_SRC_DOMAIN, got.source);
  EXPECT_NE(0u, got.uid);

  static const struct {
    const char* user;
    const char* password;
    int want;
  } kChecks[] = {
      {"zoë", "s3cret ünï", 1}, {"zoë", "s3cret", 0}, {"bob", "", 0}, {"nobody", "x", 0}};
  // bob was added with a null password, which is not an empty one: "" must not let him in.
  for (const auto& c : kChecks) {
    SCOPED_TRACE(c.user);
    EXPECT_EQ(c.want, TANEUserCheckPassword(c.user, c.password));
  }
  ASSERT_EQ(0, TANEUserSetPassword("bob", "new"));
  EXPECT_EQ(1, TANEUserCheckPassword("BOB", "new"));

  EXPECT_EQ(0, TANEGroupHasMember("administrators", "zoë"));
  ASSERT_EQ(0, TANEGroupAddMember("administrators", "Zoë"));
  EXPECT_EQ(1, TANEGroupHasMember("ADMINISTRATORS", "ZOË"));
  EXPECT_EQ(0, TANEGroupHasMember("administrators", "bob"));
  EXPECT_EQ(-1, TANEGroupAddMember("nogroup", "bob"));
  EXPECT_EQ(TANE_ERR_NOT_FOUND, KLIBCErrGet());
  TANEGROUPREC g;
  g.name = "users";
  ASSERT_EQ(0, TANEGroupAdd(g));
  EXPECT_EQ(-1, TANEGroupAdd(g));
}

}  // namespace
