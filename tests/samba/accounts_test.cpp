// Accounts made and changed with tanectl reach Samba's password store: the account logs in
// over SMB with the same password, and a new password replaces the old one there too.
#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include "samba/samba_fixture.h"
#include "tane/base/exec.h"

namespace {

class SambaAccountsTest : public tane_test::SambaTest {
 protected:
  int Tanectl(const std::vector<std::string>& args, const std::string& input) {
    std::vector<std::string> argv = {TANE_CTL_PATH, "system"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    return KLIBCExecIO(argv, input, &out);
  }
  void Auth(const std::string& user, const std::string& password) {
    const std::string path = env_.root().Path("/auth." + user);
    std::ofstream(path) << "username = " << user << "\npassword = " << password << "\n";
  }
};

TEST_F(SambaAccountsTest, TanectlUsersLogInWithTheirPassword) {
  ASSERT_EQ(0, Tanectl({"user", "add", "zoe", "--password-stdin"}, "Zoe-first1\n"));
  CreateShare("home");
  SetRight("home", "zoe", false, "is_writable");
  Auth("zoe", "Zoe-first1");
  EXPECT_TRUE(SmbOk("zoe", "home", "ls"));
  ASSERT_EQ(0, Tanectl({"user", "passwd", "zoe"}, "Zoe-second2\n"));
  tane_test::ProgramRun old = Smb("zoe", "home", "ls");
  EXPECT_NE(std::string::npos, old.out.find("NT_STATUS_LOGON_FAILURE")) << old.out;
  Auth("zoe", "Zoe-second2");
  EXPECT_TRUE(SmbOk("zoe", "home", "ls"));
  // A group made and joined with tanectl is what smbd checks "@group" against.
  ASSERT_EQ(0, Tanectl({"group", "add", "family"}, ""));
  ASSERT_EQ(0, Tanectl({"group", "member", "family", "zoe"}, ""));
  SetRight("home", "zoe", false, "is_readonly");
  SetRight("home", "family", true, "is_deny");
  EXPECT_FALSE(SmbOk("zoe", "home", "ls"));
}

}  // namespace
