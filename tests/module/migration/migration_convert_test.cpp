// Conversion of one folder: the root ACL from the lists (fresh, old default, a real ACL), the
// site rules, the tree made to inherit, the walk rules of "homes" and of odd entries.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <string>
#include <vector>

#include "migration_fixture.h"
#include "tane/base/root.h"
#include "tane/account/user.h"

namespace {

using tane_test::Ace;
using tane_test::MigrationTest;

// Each test builds a folder with its lists, runs the conversion in process through RunMigrate,
// then reads back the ACLs on the files and the folder's record. SetUp supplies the accounts.
// Tests rely on names it does not create, such as "ghost" or "nobody", to stand for missing ones.
class MigrationConvertTest : public MigrationTest {
 protected:
  void SetUp() override {
    MigrationTest::SetUp();
    for (const char* u : {"ann", "bob", "cid", "dan", "boss"}) AddUser(u);
    AddGroup("staff");
    AddGroup("guests");
    // Membership in administrators is what sets boss apart from bob in RootTable: on a real ACL,
    // only boss gains an entry from the read-write list.
    ASSERT_EQ(0, TANEGroupAddMember("administrators", "boss"));
  }
  void TearDown() override {
    for (const std::string& p : immutable_) {
      int fd = open(p.c_str(), O_RDONLY);
      int flags = 0;
      // Writing 0 drops the immutable flag; while it is set, the kernel refuses to delete the
      // file, even for root.
      if (fd >= 0) ioctl(fd, FS_IOC_SETFLAGS, &flags);
      if (fd >= 0) close(fd);
    }
  }
  // The rights of every account as permission `list` shows them.
  Json::Value Rights(const char* share) {
    // Users and groups share one object keyed by name, so an account of each kind with the same
    // name would collide; the names made in SetUp differ.
    Json::Value out(Json::objectValue);
    for (const char* type : {"local_user", "local_group"}) {
      Json::Value a = Call("list", Params(share, type));
      EXPECT_TRUE(a["success"].asBool()) << a.toStyledString();
      for (const Json::Value& item : a["data"]["items"]) {
        Json::Value r(Json::objectValue);
        for (const char* k : {"is_deny", "is_writable", "is_readonly", "is_custom"})
          r[k] = item[k].asBool();
        out[item["name"].asString()] = r;
      }
    }
    return out;
  }
  // Files whose immutable flag a test has set. TearDown clears them, so this also happens after a
  // failed assertion.
  std::vector<std::string> immutable_;
};

TEST_F(MigrationConvertTest, ListsBecomeRootEntriesAndTheTreeInherits) {
  AddShare("docs", "ann,@guests", "bob,@staff", "cid");
  MakeTree("docs", 2, 2);
  MakeDir("docs", "d0/deep/deeper");
  MakeFile("docs", "d0/deep/deeper/x");
  MakeFile("docs", "top.txt");
  // Must be taken before the run, because a finished conversion empties the three lists these
  // rights come from.
  const Json::Value before = Rights("docs");

  Json::Value last = RunMigrate(Shares({"docs"}), 0);
  EXPECT_FALSE(last.isMember("fail")) << last.toStyledString();

  const Acl root = ReadAcl(PathOf("docs"));
  ASSERT_TRUE(root.present);
  EXPECT_EQ(0u, root.flags);
  // Expected order is no-access, read-write, read-only, each in list order. A plain name gives
  // type 1 and a leading "@" type 4: "ann,@guests" becomes a type 1 and a type 4 deny of 0x1FFF.
  // Read-write allows 0x7FF, read-only 0x75.
  const std::vector<std::string> want = {
      EntryText(1, Uid("ann"), 0x1FFF, 0), EntryText(4, Gid("guests"), 0x1FFF, 0),
      EntryText(1, Uid("bob"), 0x7FF, 1), EntryText(4, Gid("staff"), 0x7FF, 1),
      EntryText(1, Uid("cid"), 0x75, 1)};
  EXPECT_EQ(want, Text(root.aces));
  for (const char* rel :
       {"d0", "d1", "d0/f0", "d1/f1", "d0/deep", "d0/deep/deeper", "d0/deep/deeper/x", "top.txt"}) {
    // Below the root, an entry must carry an ACL with flag 1 and no entries of its own, while the
    // root has flags 0.
    EXPECT_TRUE(Inherits(ReadAcl(PathOf("docs") + "/" + rel))) << rel;
  }
  const Record r = ReadRecord("docs");
  EXPECT_TRUE(r.aclMode);
  EXPECT_EQ("", r.na + r.rw + r.ro);
  EXPECT_FALSE(r.kept);
  // Moving the rights from lists to ACL entries must not change what permission `list` reports for
  // any account.
  EXPECT_EQ(before, Rights("docs"));
}

TEST_F(MigrationConvertTest, RootTable) {
  const unsigned ann = Uid("ann"), bob = Uid("bob"), cid = Uid("cid"), boss = Uid("boss");
  // One row per starting state: `root` is written only if hasAcl, and `want` must match in exact
  // order. The old default is recognised by its exact entries: id 1026 instead of 1025 makes it a
  // real ACL, which stays as it is. In the read-only row cid's masks are cut by 0x75: 0x7FF leaves
  // 0x75, 0x2 leaves 0, and entries left with mask 0 disappear. Boss, in both lists, gets a single
  // 0x7FF entry.
  const struct {
    const char* what;
    bool hasAcl;
    std::vector<TANE_ACE> root;
    const char *na, *rw, *ro;
    std::vector<TANE_ACE> want;
  } kCases[] = {
      {"no ACL: fresh", false, {}, "", "bob", "", {Ace(1, bob, 0x7FF, 1)}},
      {"old default: emptied, fresh",
       true,
       {Ace(8, 77, 0x3FF, 1), Ace(1, 1025, 0x1FFF, 0)},
       "ann",
       "bob",
       "cid",
       {Ace(1, ann, 0x1FFF, 0), Ace(1, bob, 0x7FF, 1), Ace(1, cid, 0x75, 1)}},
      {"old default lookalike is a real ACL",
       true,
       {Ace(8, 77, 0x3FF, 1), Ace(1, 1026, 0x1FFF, 0)},
       "",
       "bob",
       "",
       {Ace(8, 77, 0x3FF, 1), Ace(1, 1026, 0x1FFF, 0)}},
      {"real ACL: a non-administrator read-write member gets nothing",
       true,
       {Ace(1, bob, 0x75, 1)},
       "",
       "bob",
       "",
       {Ace(1, bob, 0x75, 1)}},
      {"real ACL: a read-only member's own allow entries are cut down",
       true,
       {Ace(1, cid, 0x7FF, 1), Ace(1, cid, 0x2, 1), Ace(1, cid, 0x0, 0), Ace(1, ann, 0x7FF, 1)},
       "",
       "",
       "cid",
       {Ace(1, cid, 0x75, 1), Ace(1, ann, 0x7FF, 1)}},
      {"real ACL: no second deny",
       true,
       {Ace(1, ann, 0x1FFF, 0)},
       "ann",
       "",
       "",
       {Ace(1, ann, 0x1FFF, 0)}},
      {"real ACL: an inherited deny does not count",
       true,
       {Ace(1, ann, 0x1FFF, 0, 7)},
       "ann",
       "",
       "",
       {Ace(1, ann, 0x1FFF, 0, 7), Ace(1, ann, 0x1FFF, 0)}},
      {"real ACL: an administrator without entries gets his",
       true,
       {Ace(1, ann, 0x75, 1)},
       "",
       "boss",
       "boss",
       {Ace(1, ann, 0x75, 1), Ace(1, boss, 0x7FF, 1)}},
      {"deleted users are skipped",
       false,
       {},
       "ghost",
       "gone,bob",
       "@nogroup",
       {Ace(1, bob, 0x7FF, 1)}},
  };
  int n = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    // A new folder per row (s0, s1, ...) keeps the ACL and record of one row out of the next.
    const std::string name = "s" + std::to_string(n++);
    AddShare(name, c.na, c.rw, c.ro);
    if (c.hasAcl) WriteAcl(PathOf(name), c.root);
    Json::Value last = RunMigrate(Shares({name.c_str()}), 1);
    EXPECT_FALSE(last.isMember("fail")) << last.toStyledString();
    EXPECT_EQ(Text(c.want), Text(ReadAcl(PathOf(name)).aces));
    EXPECT_TRUE(ReadRecord(name).aclMode);
  }
}

TEST_F(MigrationConvertTest, SiteRulesAndTheDefaultSetting) {
  AddShare("docs", "", "bob", "");
  AddShare("other", "", "bob", "");
  AddShare("broken", "", "bob", "");
  std::ofstream(env_.root().Path("/etc/taneinfo.conf"))
      << "share_default_acl=\"everyone::allow:0x75:6,user:bob:allow:0x7FF:6\"\n";
  // The directory must exist first: ofstream does not create it, and a failed open would go
  // unnoticed here.
  mkdir(env_.root().Path("/usr/tane/etc/private").c_str(), 0700);
  // A caseless name; the last line has no line end and keeps its last character.
  std::ofstream(env_.root().Path("/usr/tane/etc/private/migrate_share.conf"))
      << "DOCS:group:staff:allow:0x75:6\n\nnoise\nother:\nbroken:user:nobody:allow:0x75:6\n"
      << "docs:user:cid:deny:0x2:6";
  Json::Value last = RunMigrate(Shares({"docs", "other", "broken"}), 1);
  // Order of a fresh root: default setting, then the folder's site rules in file order, then the
  // lists. "DOCS" matches docs, and the blank line and "noise" add nothing.
  EXPECT_EQ(Text({Ace(8, 0, 0x75, 1), Ace(1, Uid("bob"), 0x7FF, 1), Ace(4, Gid("staff"), 0x75, 1),
                  Ace(1, Uid("cid"), 0x2, 0), Ace(1, Uid("bob"), 0x7FF, 1)}),
            Text(ReadAcl(PathOf("docs")).aces));
  // The default entry of bob is there already: his list entry adds a second (fresh root).
  EXPECT_EQ(Text({Ace(8, 0, 0x75, 1), Ace(1, Uid("bob"), 0x7FF, 1), Ace(1, Uid("bob"), 0x7FF, 1)}),
            Text(ReadAcl(PathOf("other")).aces));
  // A rule naming no account: the folder fails and nothing is written.
  EXPECT_FALSE(ReadAcl(PathOf("broken")).present);
  // The failed folder keeps its lists and stays out of ACL mode, with no kept root left behind,
  // while docs and other convert in the same run.
  const Record broken = ReadRecord("broken");
  EXPECT_FALSE(broken.aclMode);
  EXPECT_EQ("bob", broken.rw);
  EXPECT_FALSE(broken.kept);
  EXPECT_EQ(Shares({"broken"}), last["fail"]["fail_shares"]);
  EXPECT_TRUE(env_.HasLog("TANEACLAceFromStr [user:nobody:allow:0x75:6] fail"));
}

TEST_F(MigrationConvertTest, HomesWalk) {
  AddShare("homes", "", "@staff", "");
  MakeDir("homes", "alice/www/sub");
  MakeFile("homes", "alice/www/index.html");
  MakeDir("homes", "alice/photo");
  // Upper case on purpose: the web folder names match regardless of case.
  MakeDir("homes", "alice/BLOG");
  MakeDir("homes", "alice/docs/www");
  MakeFile("homes", "alice/docs/www/page");
  MakeDir("homes", "#recycle/old");
  MakeFile("homes", "#recycle/old/x");
  MakeDir("homes", "alice/docs/#snapshot/s");
  MakeDir("homes", "alice/@eaDir");
  // An unusual owner id, so that the check after the run shows the conversion leaves the owner of
  // www alone.
  ASSERT_EQ(0, chown((PathOf("homes") + "/alice").c_str(), 4321, 0));
  Json::Value last = RunMigrate(Shares({"homes"}), 0);
  EXPECT_FALSE(last.isMember("fail")) << last.toStyledString();
  const std::string home = PathOf("homes") + "/alice";
  const Acl www = ReadAcl(home + "/www");
  EXPECT_EQ(0u, www.flags);
  // Directly below a user's home, www gets a single type 8 entry of 0x75 instead of inheriting;
  // photo and blog get 0x7FF.
  EXPECT_EQ(Text({Ace(8, 0, 0x75, 1)}), Text(www.aces));
  struct stat st;
  ASSERT_EQ(0, lstat((home + "/www").c_str(), &st));
  EXPECT_EQ(4321u, st.st_uid);
  EXPECT_FALSE(ReadAcl(home + "/www/index.html").present);  // not visited
  EXPECT_FALSE(ReadAcl(home + "/www/sub").present);
  for (const char* web : {"/photo", "/BLOG"})
    EXPECT_EQ(Text({Ace(8, 0, 0x7FF, 1)}), Text(ReadAcl(home + web).aces));
  EXPECT_TRUE(Inherits(ReadAcl(home + "/docs/www")));  // depth 3: like any folder
  EXPECT_TRUE(Inherits(ReadAcl(home + "/docs/www/page")));
  EXPECT_TRUE(Inherits(ReadAcl(home)));
  // Neither these special folders nor what they contain may receive an ACL, at whatever depth they
  // occur.
  for (const char* rel : {"#recycle", "#recycle/old", "#recycle/old/x", "alice/docs/#snapshot",
                          "alice/docs/#snapshot/s", "alice/@eaDir"})
    EXPECT_FALSE(ReadAcl(PathOf("homes") + "/" + rel).present) << rel;
  EXPECT_TRUE(ReadRecord("homes").aclMode);
}

TEST_F(MigrationConvertTest, LinksFifosAndDevicesAreSkipped) {
  AddShare("docs", "", "bob", "");
  // The link targets lie outside the share, so an ACL appearing on them would prove that the walk
  // followed a link.
  const std::string outside = env_.root().MakeDir("outside");
  std::ofstream(outside + "/file") << "x";
  MakeDir("docs", "sub");
  ASSERT_EQ(0, symlink(outside.c_str(), (PathOf("docs") + "/sub/link").c_str()));
  ASSERT_EQ(0, symlink((outside + "/file").c_str(), (PathOf("docs") + "/filelink").c_str()));
  ASSERT_EQ(0, mkfifo((PathOf("docs") + "/sub/fifo").c_str(), 0644));
  ASSERT_EQ(0, mknod((PathOf("docs") + "/dev").c_str(), S_IFCHR | 0600, makedev(1, 3)));
  Json::Value last = RunMigrate(Shares({"docs"}), 0);
  EXPECT_FALSE(last.isMember("fail")) << last.toStyledString();
  // Skipped entries do not count as failures: the folder still reaches ACL mode.
  EXPECT_TRUE(ReadRecord("docs").aclMode);
  EXPECT_TRUE(Inherits(ReadAcl(PathOf("docs") + "/sub")));
  EXPECT_FALSE(ReadAcl(outside).present);
  EXPECT_FALSE(ReadAcl(outside + "/file").present);
  for (const char* rel : {"sub/link", "sub/fifo", "dev", "filelink"})
    EXPECT_TRUE(LoggedSkip("docs", rel)) << rel;
}

TEST_F(MigrationConvertTest, AnImmutableFileFailsItsFolderOnly) {
  AddShare("a", "", "bob", "");
  AddShare("b", "", "bob", "");
  MakeTree("a", 2, 2);
  MakeTree("b", 2, 2);
  const std::string locked = PathOf("a") + "/d1/f0";
  // The flag can be set only once the tree exists, since an immutable file cannot be written; a
  // read-only descriptor is enough for the ioctl.
  int fd = open(locked.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  int flags = FS_IMMUTABLE_FL;
  const bool set = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  close(fd);
  if (!set) GTEST_SKIP() << "no immutable flag on this file system";
  // Registered before the run, so the flag is cleared however the checks below turn out.
  immutable_.push_back(locked);
  Json::Value last = RunMigrate(Shares({"a", "b"}), 0);
  EXPECT_EQ(Shares({"a"}), last["fail"]["fail_shares"]) << last.toStyledString();
  const Record a = ReadRecord("a");
  // One entry that cannot be changed keeps the whole folder on its lists.
  EXPECT_FALSE(a.aclMode);
  EXPECT_EQ("bob", a.rw);
  EXPECT_TRUE(ReadRecord("b").aclMode);
  // The same relative path that blocked folder a converts in b, so the failure did not end the
  // run.
  EXPECT_TRUE(Inherits(ReadAcl(PathOf("b") + "/d1/f0")));
}

}  // namespace
