// ACL entries and the conversion's platform calls: append/remove, the text form, the size
// limit of the stored form, the two questions of TANEACLIsSupport, archive bits, the share and
// web defaults, the veto names, and links never written through.
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/ace.h"
#include "support/root_fixture.h"
#include "tane/share/acl.h"
#include "tane/base/error.h"
#include "tane/account/user.h"
#include "tane/account/user_enum.h"

namespace {

using tane_test::Ace;

// Checks ACL entries from the in-memory list to the attribute stored on a file. SetUp makes the
// user bob and the group staff in a fresh root and keeps their ids, which the tests put into
// entries and expect back when names are parsed from text. Lists are built by hand or through the
// append call, stored with TANEACLSet, and then judged by the attribute's size, the support
// question and the archive bits. The defaults are read from a configuration file that the last
// test writes itself.
class AclEntriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = root_.MakeDir("share");
    TANEUSERREC u;
    u.name = "bob";
    ASSERT_EQ(0, TANEUserAdd(u, nullptr));
    TANEGROUPREC g;
    g.name = "staff";
    ASSERT_EQ(0, TANEGroupAdd(g));
    ASSERT_EQ(0, TANEUserGet("bob", &bob_));
    ASSERT_EQ(0, TANEGroupGet("staff", &staff_));
  }
  // Takes in inherit as well, so an entry parsed with the right mask but the wrong inheritance
  // still counts as different.
  static bool Same(const TANE_ACE& a, const TANE_ACE& b) {
    return a.idType == b.idType && a.id == b.id && a.mask == b.mask && a.inherit == b.inherit &&
           a.allow == b.allow;
  }
  tane_test::TestRoot root_;
  std::string dir_;
  unsigned bob_ = 0, staff_ = 0;
};

TEST_F(AclEntriesTest, AppendAndRemoveByTemplate) {
  tane::AclOwner acl(TANEACLAlloc(0));
  // Bob gets both an allow and a deny entry, so that a removal by id alone would take two and be
  // noticed.
  for (const TANE_ACE& e :
       {Ace(1, bob_, 0x75, 1), Ace(4, staff_, 0x7FF, 1), Ace(1, bob_, 0x2, 0)}) {
    TANE_ACE* ace = TANEACLAceAlloc();
    ASSERT_NE(nullptr, ace);
    *ace = e;
    ASSERT_EQ(0, TANEACLAceAppend(acl.get(), ace));  // the list owns it now
  }
  EXPECT_EQ(3, acl->nAce);
  EXPECT_EQ(-1, TANEACLAceAppend(acl.get(), nullptr));
  // Mask is left unset here, yet the deny entry with mask 0x2 matches: type, id and allow pick the
  // entry.
  TANE_ACE bobs;
  bobs.idType = 1;
  bobs.id = bob_;
  bobs.allow = 0;
  EXPECT_EQ(1, TANEACLAceRemove(acl.get(), &bobs, 0));  // bob's deny only
  ASSERT_EQ(2, acl->nAce);
  EXPECT_TRUE(Same(Ace(1, bob_, 0x75, 1), acl->aces[0]));
  // With idType left at its default the template matches whatever remains: both entries go
  // although they are allows and the template has allow 0.
  TANE_ACE all;
  all.allow = 0;
  EXPECT_EQ(2, TANEACLAceRemove(acl.get(), &all, 0));
  EXPECT_EQ(0, acl->nAce);
  EXPECT_TRUE(acl->aces.empty());
}

TEST_F(AclEntriesTest, TextForm) {
  // The form is type:name:allow or deny:mask:inherit, with exactly five fields. Case is ignored
  // and numbers may be decimal or hex, so 117 gives 0x75. Owner and everyone take an empty name
  // and get id 0; user needs a name, and everyone refuses one. Trailing characters, a negative
  // mask and an inherit value of 0x10000 are refused.
  const struct {
    const char* text;
    bool ok;
    TANE_ACE want;
  } kCases[] = {
      {"group:staff:allow:0x7FF:6", true, Ace(4, staff_, 0x7FF, 1)},
      {"USER:bob:Deny:0x1FFF:0x6", true, Ace(1, bob_, 0x1FFF, 0)},
      {"everyone::allow:117:6", true, Ace(8, 0, 0x75, 1)},
      {"owner::allow:0x75:0", true, Ace(2, 0, 0x75, 1, 0)},
      {"user:nobody:allow:0x75:6", false, {}},
      {"group:staff:allow:0x7FF", false, {}},
      {"group:staff:allow:0x7FF:6:1", false, {}},
      {"group:staff:maybe:0x7FF:6", false, {}},
      {"group:staff:allow:0x7FFx:6", false, {}},
      {"group:staff:allow:-1:6", false, {}},
      {"group:staff:allow:0x7FF:0x10000", false, {}},
      {"everyone:bob:allow:0x75:6", false, {}},
      {"user::allow:0x75:6", false, {}},
      {"", false, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    TANE_ACE got;
    EXPECT_EQ(c.ok ? 0 : -1, TANEACLAceFromStr(1, c.text, &got));
    if (c.ok) {
      EXPECT_TRUE(Same(c.want, got));
    }
  }
  // The loop sees only the -1; this repeats one case to tell an unknown name from a malformed text
  // by its error code.
  TANE_ACE got;
  EXPECT_EQ(-1, TANEACLAceFromStr(1, "user:nobody:allow:0x75:6", &got));
  EXPECT_EQ(TANE_ERR_NOT_FOUND, KLIBCErrGet());
  // The same text is accepted above with 1 as the first argument.
  EXPECT_EQ(-1, TANEACLAceFromStr(2, "group:staff:allow:0x7FF:6", &got));
}

TEST_F(AclEntriesTest, LimitOfTheStoredForm) {
  const int max = TANEACLGetMaxACECount();
  EXPECT_EQ(250, max);
  TANE_ACL acl;
  // Identical entries are not merged when stored, so 250 copies fill the limit.
  acl.aces.assign(static_cast<size_t>(max), Ace(1, bob_, 0x75, 1));
  acl.nAce = max;
  ASSERT_EQ(0, TANEACLSet(dir_.c_str(), -1, &acl));
  // A size of 0 makes getxattr return the value's length: 16 bytes plus 16 for each entry, here 16
  // + 16 * 250 = 4016.
  EXPECT_EQ(16 + 16 * max, getxattr(dir_.c_str(), "user.tane.acl", nullptr, 0));
  acl.aces.push_back(Ace(1, bob_, 0x75, 1));
  // nAce is a separate field that push_back does not touch, so both must change together.
  acl.nAce = max + 1;
  EXPECT_EQ(-1, TANEACLSet(dir_.c_str(), -1, &acl));
  EXPECT_EQ(TANE_ERR_BAD_PARAM, KLIBCErrGet());
  EXPECT_EQ(16 + 16 * max, getxattr(dir_.c_str(), "user.tane.acl", nullptr, 0));  // unchanged
}

TEST_F(AclEntriesTest, SupportArchiveBitsAndLinks) {
  const std::string file = dir_ + "/f";
  std::ofstream(file) << "x";
  // Question 1 is answered yes before the file has an ACL; question 2 turns to 1 only once one is
  // stored.
  EXPECT_EQ(1, TANEACLIsSupport(file.c_str(), -1, 1));
  EXPECT_EQ(0, TANEACLIsSupport(file.c_str(), -1, 2));
  EXPECT_EQ(-1, TANEACLIsSupport((dir_ + "/none").c_str(), -1, 1));
  // Starts at a value the call should not return, so the 0 below must have been written by it.
  unsigned bits = 99;
  ASSERT_EQ(0, TANEACLArchiveGet(file.c_str(), -1, &bits));
  EXPECT_EQ(0u, bits);
  // Flag 1 alone gives the INHERIT bit; OWN needs an entry that is not inherited. All cases use
  // the same file, so the last one also shows that an empty ACL clears the OWN bit left by the
  // case before.
  const struct {
    unsigned flags;
    std::vector<TANE_ACE> aces;
    unsigned bits;
  } kCases[] = {
      {1, {}, TANE_ACL_ARCHIVE_INHERIT},
      {1, {Ace(1, bob_, 0x75, 1, 7)}, TANE_ACL_ARCHIVE_INHERIT},  // inherited entries only
      {1, {Ace(1, bob_, 0x75, 1)}, TANE_ACL_ARCHIVE_INHERIT | TANE_ACL_ARCHIVE_OWN},
      {0, {Ace(1, bob_, 0x75, 1)}, TANE_ACL_ARCHIVE_OWN},
      {0, {}, 0},
  };
  for (const auto& c : kCases) {
    TANE_ACL acl;
    acl.flags = c.flags;
    acl.aces = c.aces;
    acl.nAce = static_cast<int>(c.aces.size());
    ASSERT_EQ(0, TANEACLSet(file.c_str(), -1, &acl));
    // Holds for the cases without entries too: a stored empty ACL is still an ACL.
    EXPECT_EQ(1, TANEACLIsSupport(file.c_str(), -1, 2));
    ASSERT_EQ(0, TANEACLArchiveGet(file.c_str(), -1, &bits));
    EXPECT_EQ(c.bits, bits);
  }
  // A link is examined and written itself: its target never changes.
  const std::string target = dir_ + "/target";
  std::ofstream(target) << "x";
  const std::string link = dir_ + "/link";
  ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
  TANE_ACL acl;
  acl.flags = 1;
  EXPECT_EQ(-1, TANEACLSet(link.c_str(), -1, &acl));  // user attributes are refused on links
  // Had the call followed the link, the ACL would be on the target and this would be 1.
  EXPECT_EQ(0, TANEACLIsSupport(target.c_str(), -1, 2));
  EXPECT_EQ(0, TANEACLIsSupport(link.c_str(), -1, 2));
}

TEST_F(AclEntriesTest, DefaultsAndVetoNames) {
  tane::AclOwner acl(TANEACLAlloc(0));
  EXPECT_EQ(0, TANEShareDefaultAclGet("docs", acl.get(), 0));  // none by default
  EXPECT_EQ(0, acl->nAce);
  // The temporary stream closes at the end of the statement, so the setting is on disk before the
  // next call reads it. The empty item between the two commas is skipped.
  std::ofstream(root_.Path("/etc/taneinfo.conf"))
      << "share_default_acl=\"everyone::allow:0x75:6,,group:staff:allow:0x7FF:6\"\n";
  acl->aces.push_back(Ace(4, staff_, 0x7FF, 1));
  acl->nAce = 1;
  EXPECT_EQ(1, TANEShareDefaultAclGet("docs", acl.get(), 0));  // staff was there already
  ASSERT_EQ(2, acl->nAce);
  // The new entry goes after the one already in the list.
  EXPECT_TRUE(Same(Ace(8, 0, 0x75, 1), acl->aces[1]));
  std::ofstream(root_.Path("/etc/taneinfo.conf"))
      << "share_default_acl=\"user:nobody:allow:1:6\"\n";
  // A name that cannot be resolved fails the call instead of being passed over.
  EXPECT_EQ(-1, TANEShareDefaultAclGet("docs", acl.get(), 0));

  tane::AclOwner web;
  ASSERT_EQ(0, TANEACLWebDirDefaultAclGet(web.addr()));
  EXPECT_EQ(0u, web->flags);
  ASSERT_EQ(1, web->nAce);
  EXPECT_TRUE(Same(Ace(8, 0, 0x75, 1), web->aces[0]));

  for (const char* veto : {".", "..", "@eaDir", "@tmp", ".tane.ea"})
    EXPECT_EQ(1, TANEEAIsVetoFile(veto)) << veto;
  // Near misses show that whole names are compared: "..." and "eaDir" are ordinary names.
  for (const char* plain : {"...", "eaDir", "#recycle", "docs", ""})
    EXPECT_EQ(0, TANEEAIsVetoFile(plain)) << plain;
}

}  // namespace
