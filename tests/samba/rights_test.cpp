// Rights by source against a real smbd: what smbclient may do as an account is what the
// module set, and a local process of the account gets the same answers.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "samba/samba_fixture.h"
#include "tane/account/user_enum.h"

namespace {

using tane_test::Answers;

const Answers kAll{true, true, true, true};
const Answers kRead{true, true, false, false};
const Answers kNone{false, false, false, false};

struct Case {
  const char* name;
  bool acl;    // the folder in ACL mode, else plain lists
  bool group;  // the right given to a group of the user, else to the user
  const char* flag;
  Answers want;
};

// A custom right (read and write without deleting) has no POSIX form; the kernel's ACL
// gives it as read-only (docs/platform.md), so both ways meet that.
const Case kCases[] = {
    {"plain_user_ro", false, false, "is_readonly", kRead},
    {"plain_user_rw", false, false, "is_writable", kAll},
    {"plain_user_na", false, false, "is_deny", kNone},
    {"plain_group_ro", false, true, "is_readonly", kRead},
    {"plain_group_rw", false, true, "is_writable", kAll},
    {"plain_group_na", false, true, "is_deny", kNone},
    {"acl_user_ro", true, false, "is_readonly", kRead},
    {"acl_user_rw", true, false, "is_writable", kAll},
    {"acl_user_na", true, false, "is_deny", kNone},
    {"acl_user_custom", true, false, "is_custom", kRead},
    {"acl_group_ro", true, true, "is_readonly", kRead},
    {"acl_group_rw", true, true, "is_writable", kAll},
    {"acl_group_na", true, true, "is_deny", kNone},
    {"acl_group_custom", true, true, "is_custom", kRead},
};

class SambaRightsTest : public tane_test::SambaTest {};

TEST_F(SambaRightsTest, EachRightOverSmbAndLocally) {
  AddUser("bob", "Bob-pass1");
  AddUser("carl", "Carl-pass1");  // named by no right: never let in
  AddGroup("crew", {"bob"});
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    CreateShare(c.name);
    if (c.acl) MakeAclMode(c.name);
    SetRight(c.name, c.group ? "crew" : "bob", c.group, c.flag);
    Seed(c.name);
    const Answers smb = SmbAnswers("bob", c.name);
    const Answers local = LocalAnswers("bob", c.name);
    EXPECT_EQ(ToString(c.want), ToString(smb)) << "over SMB";
    EXPECT_EQ(ToString(c.want), ToString(local)) << "locally";
    EXPECT_EQ(ToString(kNone), ToString(SmbAnswers("carl", c.name))) << "carl over SMB";
    EXPECT_EQ(ToString(kNone), ToString(LocalAnswers("carl", c.name))) << "carl locally";
  }
}

// No access through one group wins over read-write through another, in both modes.
TEST_F(SambaRightsTest, DenyThroughAGroupWinsOverAllow) {
  AddUser("dina", "Dina-pass1");
  AddGroup("writers", {"dina"});
  AddGroup("banned", {"dina"});
  for (bool acl : {false, true}) {
    const std::string share = acl ? "deny_acl" : "deny_plain";
    SCOPED_TRACE(share);
    CreateShare(share);
    if (acl) MakeAclMode(share);
    SetRight(share, "writers", true, "is_writable");
    SetRight(share, "banned", true, "is_deny");
    Seed(share);
    EXPECT_EQ(ToString(kNone), ToString(SmbAnswers("dina", share)));
    EXPECT_EQ(ToString(kNone), ToString(LocalAnswers("dina", share)));
  }
}

}  // namespace

namespace {

// A change of right reaches what the folder holds already (a subfolder and its file made
// while the right was another), over SMB and locally alike.
TEST_F(SambaRightsTest, ARightChangeReachesWhatTheFolderHolds) {
  AddUser("finn", "Finn-pass1");
  for (bool acl : {false, true}) {
    const std::string share = acl ? "held_acl" : "held_plain";
    SCOPED_TRACE(share);
    CreateShare(share);
    if (acl) MakeAclMode(share);
    SetRight(share, "finn", false, "is_writable");
    const std::string sub = SharePath(share) + "/sub";
    ASSERT_EQ(0, mkdir(sub.c_str(), 0777));
    int fd = open((sub + "/f.txt").c_str(), O_WRONLY | O_CREAT, 0666);
    ASSERT_GE(fd, 0);
    close(fd);
    const auto localWrite = [&] {
      unsigned int uid = 0;
      EXPECT_EQ(0, TANEUserGet("finn", &uid));
      pid_t pid = fork();
      if (pid == 0) {
        if (setresgid(100, 100, 100) != 0 || setresuid(uid, uid, uid) != 0) _exit(2);
        int f = open((sub + "/f.txt").c_str(), O_WRONLY);
        _exit(f >= 0 ? 0 : 1);
      }
      int status = 0;
      waitpid(pid, &status, 0);
      return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    EXPECT_TRUE(localWrite());
    EXPECT_TRUE(SmbOk("finn", share, "put " + sub + "/f.txt sub/g.txt"));
    SetRight(share, "finn", false, "is_readonly");
    EXPECT_FALSE(localWrite());
    EXPECT_FALSE(SmbOk("finn", share, "put " + sub + "/f.txt sub/h.txt"));
    EXPECT_TRUE(SmbOk("finn", share, "get sub/f.txt " + env_.root().Path("/got.f")));
  }
}

}  // namespace
