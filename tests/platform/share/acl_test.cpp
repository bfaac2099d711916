// ACLs on extended attributes: the stored form, the share-list view of the masks (so that a
// folder converted from plain lists reads back the same), rights through groups.
#include <sys/stat.h>
#include <sys/xattr.h>

#include <string>
#include <vector>

#include "support/ace.h"
#include "support/root_fixture.h"
#include "tane/share/acl.h"
#include "tane/base/error.h"
#include "tane/base/list.h"
#include "tane/share/record.h"
#include "tane/share/attr.h"
#include "tane/account/user.h"
#include "tane/account/user_enum.h"

namespace {

using tane_test::Ace;

class AclTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = root_.MakeDir("share");
    share_.szName = "share";
    share_.szPath = dir_;
    for (const char* u : {"ann", "bob", "cid", "dee"}) {
      TANEUSERREC rec;
      rec.name = u;
      ASSERT_EQ(0, TANEUserAdd(rec, nullptr));
    }
    TANEGROUPREC g;
    g.name = "staff";
    ASSERT_EQ(0, TANEGroupAdd(g));
  }

  unsigned Uid(const char* name) {
    unsigned id = 0;
    EXPECT_EQ(0, TANEUserGet(name, &id));
    return id;
  }

  void Write(const std::vector<TANE_ACE>& aces) {
    tane::AclOwner acl(TANEACLAlloc(0));
    acl->aces = aces;
    acl->nAce = static_cast<int>(aces.size());
    ASSERT_EQ(0, TANEACLSet(dir_.c_str(), -1, acl.get()));
  }

  // The four lists of the folder, each joined with ",".
  std::vector<std::string> Lists() {
    PKLIBSZLIST l[4] = {KLIBCSzListAlloc(8), KLIBCSzListAlloc(8), KLIBCSzListAlloc(8),
                        KLIBCSzListAlloc(8)};
    EXPECT_EQ(0, TANEShareListAcl(&share_, &l[0], &l[1], &l[2], &l[3]));
    std::vector<std::string> out;
    for (PKLIBSZLIST x : l) {
      std::string joined;
      for (const auto& s : x->items) joined += (joined.empty() ? "" : ",") + s;
      out.push_back(joined);
      KLIBCSzListFree(x);
    }
    return out;  // ro, rw, na, custom
  }

  tane_test::TestRoot root_;
  std::string dir_;
  TANESHARE share_;
};

TEST_F(AclTest, StoredFormRoundTripAndDamage) {
  tane::AclOwner empty;
  ASSERT_EQ(0, TANEACLGet(dir_.c_str(), -1, 1, empty.addr()));
  EXPECT_EQ(0, empty->nAce);
  EXPECT_EQ(0, TANEACLIsApply(dir_.c_str()));
  EXPECT_EQ(1, TANEACLIsSupport(dir_.c_str(), -1, 1));
  EXPECT_EQ(0, TANEACLIsSupport(dir_.c_str(), -1, 2));
  Write({Ace(1, 1026, 0x75, 1, 0x7), Ace(4, 65536, 0x1FFF, 0), Ace(8, 0xFFFFFFFF, 0x3FF, 1)});
  tane::AclOwner back;
  ASSERT_EQ(0, TANEACLGet(dir_.c_str(), -1, 1, back.addr()));
  ASSERT_EQ(3, back->nAce);
  EXPECT_EQ(0x7, back->aces[0].inherit);
  EXPECT_EQ(0, back->aces[1].allow);
  EXPECT_EQ(0xFFFFFFFFu, back->aces[2].id);
  EXPECT_EQ(0x3FFu, back->aces[2].mask);
  EXPECT_EQ(1, TANEACLIsApply(dir_.c_str()));
  const char junk[] = "TACL\x09\x00";
  ASSERT_EQ(0, setxattr(dir_.c_str(), "user.tane.acl", junk, sizeof(junk), 0));
  TANE_ACL* bad = nullptr;
  EXPECT_EQ(-1, TANEACLGet(dir_.c_str(), -1, 1, &bad));
  EXPECT_EQ(TANE_ERR_IO, KLIBCErrGet());
  EXPECT_EQ(-1, TANEACLIsApply((dir_ + "/missing").c_str()));
}

TEST_F(AclTest, MasksReadBackAsTheLists) {
  unsigned ann = Uid("ann"), bob = Uid("bob"), cid = Uid("cid"), dee = Uid("dee");
  unsigned staff = 0;
  ASSERT_EQ(0, TANEGroupGet("staff", &staff));
  // What a conversion writes: deny 0x1FFF, allow 0x7FF, allow 0x75; and combinations.
  Write({Ace(1, ann, TANE_ACL_MASK_ALL, 0), Ace(1, bob, TANE_ACL_MASK_RW, 1),
         Ace(4, staff, TANE_ACL_MASK_RO, 1), Ace(1, cid, TANE_ACL_MASK_RO, 1),
         Ace(1, cid, 0x2, 1),                  // read-only plus write: custom
         Ace(1, dee, TANE_ACL_MASK_RO, 1, 7),  // inherited: ignored
         Ace(1, 99999, TANE_ACL_MASK_RW, 1),   // no such account
         Ace(8, 0, TANE_ACL_MASK_ALL, 1)});    // not a user or group
  EXPECT_EQ((std::vector<std::string>{"@staff", "bob", "ann", "cid"}), Lists());
}

TEST_F(AclTest, SetAclRightsAndGroups) {
  const struct {
    int right;
    unsigned mask;
    int allow;
    int listIndex;  // ro 0, rw 1, na 2, custom 3; -1 none
  } kCases[] = {{TANE_ACL_RIGHT_RO, TANE_ACL_MASK_RO, 1, 0},
                {TANE_ACL_RIGHT_RW, TANE_ACL_MASK_RW, 1, 1},
                {TANE_ACL_RIGHT_NA, TANE_ACL_MASK_ALL, 0, 2},
                {TANE_ACL_RIGHT_CUSTOM, TANE_ACL_MASK_CUSTOM, 1, 3},
                {TANE_ACL_RIGHT_NONE, 0, 0, -1}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.right);
    ASSERT_EQ(0, TANEShareSetAcl(&share_, 1, "BOB", c.right));
    tane::AclOwner acl;
    ASSERT_EQ(0, TANEACLGet(dir_.c_str(), -1, 1, acl.addr()));
    ASSERT_EQ(c.listIndex < 0 ? 0 : 1, acl->nAce);
    if (acl->nAce) {
      EXPECT_EQ(c.mask, acl->aces[0].mask);
      EXPECT_EQ(c.allow, acl->aces[0].allow);
      EXPECT_EQ(TANE_ACL_INHERIT_DEFAULT, acl->aces[0].inherit);
    }
    std::vector<std::string> lists = Lists();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(i == c.listIndex ? "bob" : "", lists[i]) << i;
  }
  EXPECT_EQ(-1, TANEShareSetAcl(&share_, 1, "nobody", 1));
  EXPECT_EQ(TANE_ERR_NOT_FOUND, KLIBCErrGet());
  EXPECT_EQ(-1, TANEShareSetAcl(&share_, 1, "bob", 3));
  EXPECT_EQ(TANE_ERR_BAD_PARAM, KLIBCErrGet());

  // Rights through groups: no access wins, then custom, read-write, read-only.
  TANEGROUPREC g;
  g.name = "devs";
  ASSERT_EQ(0, TANEGroupAdd(g));
  tane::ListOwner groups(KLIBCSzListAlloc(4));
  KLIBCSzListPush(groups.addr(), "STAFF");
  KLIBCSzListPush(groups.addr(), "DEVS");
  KLIBCSzListPush(groups.addr(), "NOT-A-GROUP");
  EXPECT_EQ(0, TANEShareGetGroupsAclEx(&share_, groups.get(), "bob"));
  const struct {
    const char* group;
    int right;
    int expected;
  } kGroups[] = {{"staff", TANE_ACL_RIGHT_RO, TANE_ACL_RIGHT_RO},
                 {"devs", TANE_ACL_RIGHT_RW, TANE_ACL_RIGHT_RW},
                 {"staff", TANE_ACL_RIGHT_CUSTOM, TANE_ACL_RIGHT_CUSTOM},
                 {"devs", TANE_ACL_RIGHT_NA, TANE_ACL_RIGHT_NA}};
  for (const auto& c : kGroups) {
    SCOPED_TRACE(c.group);
    ASSERT_EQ(0, TANEShareSetAcl(&share_, 4, c.group, c.right));
    EXPECT_EQ(c.expected, TANEShareGetGroupsAclEx(&share_, groups.get(), "bob"));
  }
}

// The right of one user on an ACL folder, from its own entries and its groups' entries; the
// share's lists are not read then (an ACL-mode folder keeps them empty).
TEST_F(AclTest, UserRightFromTheAcl) {
  TANEGROUPREC g;
  g.name = "devs";
  ASSERT_EQ(0, TANEGroupAdd(g));
  ASSERT_EQ(0, TANEGroupAddMember("staff", "ann"));
  ASSERT_EQ(0, TANEGroupAddMember("devs", "ann"));
  share_.fStatus |= TANE_SHARE_ST_ACL;
  share_.szRWList = "ann";  // not read for an ACL folder
  const struct {
    int own, staff, devs;
    int expected;
  } kCases[] = {
      {0, 0, 0, TANE_ACL_RIGHT_NONE},
      {TANE_ACL_RIGHT_RO, 0, 0, TANE_ACL_RIGHT_RO},
      {0, TANE_ACL_RIGHT_RW, 0, TANE_ACL_RIGHT_RW},
      {TANE_ACL_RIGHT_RO, TANE_ACL_RIGHT_RW, 0, TANE_ACL_RIGHT_RW},
      {TANE_ACL_RIGHT_RW, 0, TANE_ACL_RIGHT_CUSTOM, TANE_ACL_RIGHT_CUSTOM},
      {TANE_ACL_RIGHT_RW, TANE_ACL_RIGHT_RO, TANE_ACL_RIGHT_NA, TANE_ACL_RIGHT_NA},
      {TANE_ACL_RIGHT_NA, TANE_ACL_RIGHT_RW, 0, TANE_ACL_RIGHT_NA},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.own) + " " + std::to_string(c.staff) + " " +
                 std::to_string(c.devs));
    ASSERT_EQ(0, TANEShareSetAcl(&share_, 1, "ann", c.own));
    ASSERT_EQ(0, TANEShareSetAcl(&share_, 4, "staff", c.staff));
    ASSERT_EQ(0, TANEShareSetAcl(&share_, 4, "devs", c.devs));
    EXPECT_EQ(c.expected, TANEShareUserAclRight(&share_, "ANN"));
    EXPECT_EQ(c.expected, KLIBShareUserRightGet("ann", &share_));
    EXPECT_EQ(TANE_ACL_RIGHT_NONE, KLIBShareUserRightGet("bob", &share_));
  }
  EXPECT_EQ(TANE_ACL_RIGHT_NONE, KLIBShareUserRightGet("nobody", &share_));
  // The same share out of ACL mode reads its lists.
  share_.fStatus &= ~TANE_SHARE_ST_ACL;
  EXPECT_EQ(TANE_RIGHT_RW, KLIBShareUserRightGet("ann", &share_));
}

}  // namespace

namespace {

// Every reader of an ACL evaluates the deny entries before the allow entries: whatever the
// order of the changes, the stored list keeps every deny entry ahead of every allow entry.
TEST_F(AclTest, StoredDenyEntriesStandBeforeAllowEntries) {
  const struct {
    int type;
    const char* who;
    int right;
  } kSteps[] = {{1, "ann", TANE_ACL_RIGHT_RW},     {1, "bob", TANE_ACL_RIGHT_NA},
                {1, "cid", TANE_ACL_RIGHT_RO},     {4, "staff", TANE_ACL_RIGHT_NA},
                {1, "dee", TANE_ACL_RIGHT_CUSTOM}, {1, "ann", TANE_ACL_RIGHT_NA},
                {1, "bob", TANE_ACL_RIGHT_RW}};
  for (const auto& s : kSteps) ASSERT_EQ(0, TANEShareSetAcl(&share_, s.type, s.who, s.right));
  TANE_ACL* acl = nullptr;
  ASSERT_EQ(0, TANEACLGet(dir_.c_str(), -1, 1, &acl));
  ASSERT_EQ(5, acl->nAce);
  int denies = 0;
  bool seenAllow = false;
  for (const TANE_ACE& e : acl->aces) {
    if (e.allow) {
      seenAllow = true;
    } else {
      ++denies;
      EXPECT_FALSE(seenAllow) << "a deny entry after an allow entry";
    }
  }
  EXPECT_EQ(2, denies);  // ann and staff
  TANEACLFree(acl);
}

}  // namespace
