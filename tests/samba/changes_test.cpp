// Changes made through the module reach the next SMB connection without restarting smbd:
// a right, hidden, the recycle bin, a rename, a move to another volume (read-only while it
// copies), a delete, a lock of an encrypted folder, a pause of the file service.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "samba/samba_fixture.h"
#include "tane/base/conf.h"
#include "tane/crypto/crypto.h"
#include "tane/file_service/file_service.h"
#include "tane/service/service.h"
#include "tane/folder/move.h"
#include "tane/fs/volume.h"

namespace {

// Makes a change to a folder, a lock or the service and then asks a new smbclient run what it
// sees, with no restart of smbd in between. Set sends the changed fields, CanWrite and Listing
// look from the client's side, and Exists looks at the disk. Steps within a test build on each
// other: account, folder and right come first, and later steps use the name, volume and files that
// earlier ones left. The move test also hands its state to a plain callback function through
// globals.
class SambaChangesTest : public tane_test::SambaTest {
 protected:
  // Name and volume are filled in when info lacks them, so a caller passes just what it changes.
  // p["name"] is the folder's current name and info["name"] the one it shall have: Set("docs",
  // ...) with the name "papers" in info renames it, and another vol_path starts a move.
  Json::Value Set(const std::string& name, Json::Value info) {
    if (!info.isMember("name")) info["name"] = name;
    if (!info.isMember("vol_path")) info["vol_path"] = vol_;
    Json::Value p(Json::objectValue);
    p["name"] = name;
    p["shareinfo"] = info;
    return Call("TANE.Core.Share", "set", p);
  }
  // The share names `smbclient -L` shows the user.
  std::string Listing(const std::string& user) {
    // -g prints lines such as "Disk|docs|" that can be searched as text; -A takes the login from
    // the file AddUser wrote.
    return tane_test::RunProgram({"/usr/bin/smbclient", "-L", "//127.0.0.1", "-p",
                                  std::to_string(port_), "-g", "-A",
                                  env_.root().Path("/auth." + user)})
        .out;
  }
  // A success leaves w.txt in the folder, which the move tests look for on the new volume; the
  // next call overwrites it.
  bool CanWrite(const std::string& user, const std::string& share) {
    const std::string put = env_.root().Path("/put.txt");
    FILE* f = fopen(put.c_str(), "w");
    fputs("x\n", f);
    fclose(f);
    return SmbOk(user, share, "put " + put + " w.txt");
  }
  bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }
};

TEST_F(SambaChangesTest, ModuleChangesReachTheNextConnection) {
  AddUser("eve", "Eve-pass1");
  CreateShare("docs");
  SetRight("docs", "eve", false, "is_writable");
  Seed("docs");
  const pid_t smbd = smbd_;
  EXPECT_TRUE(CanWrite("eve", "docs"));

  // The write just before succeeded, so a refusal now comes from the right and not from the setup.
  // The listing after it shows that reading was kept.
  SetRight("docs", "eve", false, "is_readonly");
  EXPECT_FALSE(CanWrite("eve", "docs")) << "a right";
  EXPECT_TRUE(SmbOk("eve", "docs", "ls"));
  // The later delete, and the write after the move, need the right back.
  SetRight("docs", "eve", false, "is_writable");

  // Without finding the entry first, its absence after the change would prove nothing.
  EXPECT_NE(std::string::npos, Listing("eve").find("Disk|docs|"));
  Json::Value hidden(Json::objectValue);
  hidden["hidden"] = true;
  ASSERT_TRUE(Set("docs", hidden)["success"].asBool());
  EXPECT_EQ(std::string::npos, Listing("eve").find("Disk|docs|")) << "hidden";
  EXPECT_TRUE(SmbOk("eve", "docs", "ls")) << "a hidden folder is still reached by name";

  Json::Value bin(Json::objectValue);
  bin["enable_recycle_bin"] = true;
  ASSERT_TRUE(Set("docs", bin)["success"].asBool());
  // The file comes from Seed. Both disk checks are needed: gone from its place and present under
  // #recycle tells the bin from a plain delete.
  EXPECT_TRUE(SmbOk("eve", "docs", "del victim_smb.txt"));
  EXPECT_FALSE(Exists(SharePath("docs") + "/victim_smb.txt"));
  EXPECT_TRUE(Exists(SharePath("docs") + "/#recycle/victim_smb.txt")) << "the recycle bin";

  Json::Value renamed(Json::objectValue);
  renamed["name"] = "papers";
  ASSERT_TRUE(Set("docs", renamed)["success"].asBool());
  // Fetching the seeded file shows that the contents came along with the new name.
  EXPECT_TRUE(SmbOk("eve", "papers", "get seed.txt " + env_.root().Path("/got")));
  EXPECT_NE(std::string::npos, Smb("eve", "docs", "ls").out.find("NT_STATUS_BAD_NETWORK_NAME"))
      << "the old name is gone";

  // A move to another volume through the module's task: served from there once it ends.
  TANEVOLUME v;
  v.path = env_.root().MakeDir("vol2");
  // smbd walks down to the folder as the account, so others must be able to enter the volume
  // whatever the umask was.
  chmod(v.path.c_str(), 0755);
  ASSERT_EQ(0, TANEVolumeAdd(v));
  Json::Value moved(Json::objectValue);
  moved["name"] = "papers";
  moved["vol_path"] = v.path;
  Json::Value started = Set("papers", moved);
  ASSERT_TRUE(started["success"].asBool()) << started;
  Json::Value status(Json::objectValue);
  status["task_id"] = started["data"]["task_id"];
  bool finished = false;
  // Up to 600 rounds of 50 ms, so about 30 seconds plus the calls. A failed status call ends the
  // loop too: finished says the task is over, not that it worked. The write and the file on the
  // new volume prove that.
  for (int i = 0; i < 600 && !finished; ++i) {
    Json::Value s = Call("TANE.Core.Share", "move_status", status);
    finished = !s["success"].asBool() || s["data"]["finish"].asBool();
    if (!finished) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(finished);
  EXPECT_TRUE(CanWrite("eve", "papers")) << "a move";
  // SharePath still builds on vol_, so the new place is spelled out from v.path.
  EXPECT_TRUE(Exists(v.path + "/papers/w.txt"));

  Json::Value p(Json::objectValue);
  p["name"] = "papers";
  ASSERT_TRUE(Call("TANE.Core.Share", "delete", p)["success"].asBool());
  EXPECT_NE(std::string::npos, Smb("eve", "papers", "ls").out.find("NT_STATUS_BAD_NETWORK_NAME"))
      << "a delete";
  EXPECT_EQ(smbd, smbd_);
  EXPECT_EQ(0, kill(smbd, 0)) << "smbd ran on without a restart";
}

// While a move copies the folder, clients read it but cannot write; after the move the
// folder is served from the new volume, writable again.
class SambaMoveTest;
// CheckMoving is a plain function that is given two numbers, so the fixture, the call count and
// the results travel through these globals.
SambaMoveTest* gMoving = nullptr;
int gChecks = 0;
// Both start at the value that fails the test, so the expectations pass only if the callback
// stored real answers.
bool gReadWhileMoving = false, gWroteWhileMoving = true;

class SambaMoveTest : public SambaChangesTest {
 public:
  // Public, since CheckMoving calls it from outside the class.
  void CheckWhileMoving() {
    gReadWhileMoving = SmbOk("eve", "media", "get seed.txt " + env_.root().Path("/got.move"));
    gWroteWhileMoving = CanWrite("eve", "media");
  }
};

// The first call runs the client checks while the move is under way; later calls just count.
int CheckMoving(uint64_t, uint64_t) {
  if (gChecks++ == 0) gMoving->CheckWhileMoving();
  return 0;
}

TEST_F(SambaMoveTest, AFolderBeingMovedIsReadOnlyToClients) {
  AddUser("eve", "Eve-pass1");
  CreateShare("media");
  SetRight("media", "eve", false, "is_writable");
  Seed("media");
  TANEVOLUME v;
  v.path = env_.root().MakeDir("vol2");
  chmod(v.path.c_str(), 0755);
  ASSERT_EQ(0, TANEVolumeAdd(v));
  // Must be set before the move, as the first callback goes through gMoving. The count must be 0,
  // or the checks would not run.
  gMoving = this;
  gChecks = 0;
  // Unlike the module's task above, this call is over when the move is, so nothing is polled.
  ASSERT_EQ(0, TANEShareMove("media", v.path.c_str(), CheckMoving, 0, nullptr));
  ASSERT_EQ(0, TANEServiceTypeReload(TANE_SERVICE_TYPE_FILE_SHARING));
  // With no callback, the two results would be nothing but their starting values.
  ASSERT_GT(gChecks, 0);
  EXPECT_TRUE(gReadWhileMoving);
  EXPECT_FALSE(gWroteWhileMoving);
  EXPECT_TRUE(CanWrite("eve", "media"));
  EXPECT_TRUE(Exists(v.path + "/media/w.txt")) << "served from the new volume";
}

}  // namespace

namespace {

// A locked encrypted folder is not offered; unlocked, it is again.
TEST_F(SambaChangesTest, ALockedEncryptedFolderIsNotOffered) {
  TANE_REQUIRE_FUSE();
  ASSERT_EQ(0, KLIBCFileSetKeyValue("/etc/taneinfo.conf", "support_share_encryption", "yes"));
  AddUser("eve", "Eve-pass1");
  // Built by hand because CreateShare has no way to pass the encryption fields.
  Json::Value info(Json::objectValue);
  info["name"] = "vault";
  info["vol_path"] = vol_;
  info["encryption"] = true;
  info["enc_passwd"] = "vault pass 1";
  Json::Value p(Json::objectValue);
  p["name"] = "vault";
  p["shareinfo"] = info;
  ASSERT_TRUE(Call("TANE.Core.Share", "create", p)["success"].asBool());
  // carl is given no right, so his refusal tests the rights of the unlocked folder.
  AddUser("carl", "Carl-pass1");
  SetRight("vault", "eve", false, "is_writable");
  // No decrypt call comes before this write: the folder is expected to be open right after its
  // creation.
  EXPECT_TRUE(CanWrite("eve", "vault"));
  EXPECT_FALSE(SmbOk("carl", "vault", "ls")) << "the plain view keeps the folder's rights";
  Json::Value lock(Json::objectValue);
  lock["name"] = "vault";
  Json::Value locked = Call("TANE.Core.Share.Crypto", "encrypt", lock);
  ASSERT_TRUE(locked["success"].asBool()) << locked;
  EXPECT_NE(std::string::npos, Smb("eve", "vault", "ls").out.find("NT_STATUS_BAD_NETWORK_NAME"));
  // Locking took just the name; the same object now gains the password for unlocking.
  lock["password"] = "vault pass 1";
  ASSERT_TRUE(Call("TANE.Core.Share.Crypto", "decrypt", lock)["success"].asBool());
  EXPECT_TRUE(SmbOk("eve", "vault", "ls"));
  TANEShareEncShareUnmount("vault");
}

// While the file service is paused no folder is available; resumed, it is again.
TEST_F(SambaChangesTest, APauseOfTheFileServiceReachesSmbd) {
  AddUser("eve", "Eve-pass1");
  CreateShare("docs");
  SetRight("docs", "eve", false, "is_writable");
  ASSERT_EQ(0, KLIBServicePauseByReason("smbd", "maintenance"));
  // No reload or apply is called here, so the pause alone has to reach the client.
  EXPECT_FALSE(SmbOk("eve", "docs", "ls"));
  ASSERT_EQ(0, KLIBServiceResumeByReason("smbd", "maintenance"));
  // Account and right are unchanged since the refusal, so this success ties that refusal to the
  // pause.
  EXPECT_TRUE(SmbOk("eve", "docs", "ls"));
}

}  // namespace
