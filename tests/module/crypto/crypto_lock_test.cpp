// Crypto `encrypt`, `decrypt` and `validate_encrypt` on real gocryptfs folders: data gone from
// view and from the volume in the clear while locked, back byte for byte when unlocked; the
// error rows; a file held open; the validate answer.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "module/crypto/crypto_fixture.h"
#include "tane/share/automount.h"
#include "tane/crypto/crypto.h"
#include "tane/base/error.h"
#include "tane/share/record.h"
#include "tane/service/service.h"
#include "tane/snapshot/snapshot.h"
#include "tane/base/testing.h"

namespace tane_test {
namespace {

const char kPassword[] = "Vault-Pass-9431";

class CryptoLockTest : public CryptoModuleTest {};

TEST_F(CryptoLockTest, LockAndUnlockForReal) {
  MakeEncrypted("vault", kPassword);
  const std::string path = vol_ + "/vault";
  // The length 15 is given because the bytes start with a zero, which would end a C string at
  // once: three binary bytes, a space and the eleven characters of "okapi-bytes".
  const std::map<std::string, std::string> files = {
      {"ledger-zebra.txt", "quarterly-numbers-zebra"},
      {"binary-okapi.bin", std::string("\0\x01\xff okapi-bytes", 15)}};
  for (const auto& f : files) WriteFile(path + "/" + f.first, f.second);
  ASSERT_EQ(2, EncryptionState("vault"));

  Json::Value answer = Encrypt("vault");
  ASSERT_TRUE(answer["success"].asBool()) << answer;
  EXPECT_FALSE(answer.isMember("data"));
  // While locked, the share's path shows nothing: the plain files were visible only through the
  // mount.
  EXPECT_TRUE(Entries(path).empty());
  EXPECT_EQ(0, MountsAt("vault"));
  EXPECT_EQ(1, EncryptionState("vault"));
  // Holding searches names as well as bytes in the whole volume, so the cipher folder is covered
  // too. A file name left in the clear would be found just like its content.
  for (const char* needle :
       {"ledger-zebra", "quarterly-numbers-zebra", "binary-okapi", "okapi-bytes"})
    EXPECT_TRUE(Holding(vol_, needle).empty()) << needle;

  // Locking a locked folder succeeds and changes nothing.
  answer = Encrypt("vault");
  EXPECT_TRUE(answer["success"].asBool()) << answer;
  EXPECT_EQ(1, EncryptionState("vault"));

  answer = Decrypt("vault", kPassword);
  ASSERT_TRUE(answer["success"].asBool()) << answer;
  EXPECT_FALSE(answer.isMember("data"));
  EXPECT_EQ(2, EncryptionState("vault"));
  EXPECT_EQ(1, MountsAt("vault"));
  for (const auto& f : files) EXPECT_EQ(f.second, ReadAll(path + "/" + f.first)) << f.first;
  const std::vector<std::string> requests = IndexRequests();
  // The unlock asks for the folder to be indexed again, recorded with flags 3. Other requests may
  // be in the list, so it is searched instead of compared whole.
  EXPECT_NE(requests.end(), std::find(requests.begin(), requests.end(), "3:" + path));
}

TEST_F(CryptoLockTest, ErrorRows) {
  MakeEncrypted("vault", kPassword);
  AddRecord("plain", vol_);
  const std::string lockFile = env_.root().Path("/tmp/enc.share.lock");
  // Built by hand because the helpers always fill in the second parameter. The codes differ: a
  // decrypt without a password answers 3300, a file decrypt without a file 403.
  Json::Value noPassword;
  noPassword["name"] = "vault";
  Json::Value noFile;
  noFile["name"] = "vault";
  // The key file for the "encryption job" case must be valid, so that only the lock refuses.
  const std::string keyFile = "/tmp/vault-case.key";
  ASSERT_EQ(0,
            TANEShareEncKeyFileWrite(keyFile.c_str(), TANEShareEncExportKeySaltGet(), kPassword));
  // Setup and call are stored as functions so that they run inside the loop, after the folder has
  // been brought to the wanted state. They capture locals by reference and so may not outlive this
  // test.
  const struct Case {
    const char* what;
    bool locked;                  // the folder is locked before the call
    std::function<void()> setup;  // state or faults before the call
    std::function<Json::Value()> call;
    int code;
    int stateAfter;  // "encryption" of vault afterwards
    bool occupied;   // the form error "common"/"error_apply_occupied"
  } kCases[] = {
      {"wrong password", true, [] {}, [&] { return Decrypt("vault", "not-it"); }, 3308, 1, false},
      {"decrypt unknown", true, [] {}, [&] { return Decrypt("nothing", kPassword); }, 402, 1,
       false},
      {"encrypt unknown", false, [] {}, [&] { return Encrypt("nothing"); }, 402, 2, false},
      {"encrypt plain", false, [] {}, [&] { return Encrypt("plain"); }, 3303, 2, false},
      {"decrypt unlocked", false, [] {}, [&] { return Decrypt("vault", kPassword); }, 3322, 2,
       false},
      {"no password", true, [] {}, [&] { return Crypto("decrypt", noPassword); }, 3300, 1, false},
      {"no key file", true, [] {},
       [&] { return env_.Call("TANE.Core.Share.CryptoFile", 1, "decrypt", noFile); }, 403, 1,
       false},
      {"hard conflict", false,
       [] { TANEFeasibilityRuleAdd(28, "vault", TANE_FEASIBILITY_HARD, "backup running"); },
       [&] { return Encrypt("vault"); }, 3300, 2, false},
      {"encryption job: encrypt", false, [&] { WriteFile(lockFile, ""); },
       [&] { return Encrypt("vault"); }, 3328, 2, true},
      {"encryption job: decrypt", true, [&] { WriteFile(lockFile, ""); },
       [&] { return Decrypt("vault", kPassword); }, 3328, 1, true},
      {"encryption job: file decrypt", true, [&] { WriteFile(lockFile, ""); },
       [&] { return DecryptByFile("vault", keyFile); }, 3328, 1, true},
      {"unmapped mount error", true,
       [] { TANETestFailNext("TANEShareEncShareMount", TANE_ERR_IO); },
       [&] { return Decrypt("vault", kPassword); }, 3300, 1, false},
      {"unmapped unmount error", false,
       [] { TANETestFailNext("TANEShareEncShareUnmount", TANE_ERR_DB); },
       [&] { return Encrypt("vault"); }, 3300, 2, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // The state is read afresh instead of assumed from the case before, so cases can be added or
    // moved freely.
    const bool isLocked = EncryptionState("vault") == 1;
    if (c.locked != isLocked) {
      // This happens before setup, as a lock file, a rule or an armed fault would otherwise hit
      // the preparation instead of the call under test.
      Json::Value r = c.locked ? Encrypt("vault") : Decrypt("vault", kPassword);
      ASSERT_TRUE(r["success"].asBool()) << r;
    }
    c.setup();
    Json::Value answer = c.call();
    // All three kinds of setup are undone after every case, whichever was used. It must come
    // before the state is read below, so that a leftover fault cannot disturb the check or the
    // next case.
    TANETestReset();
    unlink(lockFile.c_str());
    TANEFeasibilityRuleClear(28);
    EXPECT_FALSE(answer["success"].asBool()) << answer;
    EXPECT_EQ(c.code, Code(answer)) << answer;
    // When the answer has no form error, the missing key reads as an empty string, so the
    // comparison is false as those cases expect.
    EXPECT_EQ(c.occupied, answer["error"]["errors"]["key"].asString() == "error_apply_occupied")
        << answer;
    EXPECT_EQ(c.stateAfter, EncryptionState("vault"));
    // The mount must agree with the reported state: one mount when unlocked (2), none when locked.
    // A failed call may not leave the two apart.
    EXPECT_EQ(c.stateAfter == 2 ? 1 : 0, MountsAt("vault"));
  }
  // The log lines come from different cases of the loop, so they are looked for once at the end.
  EXPECT_TRUE(env_.HasLog("Error: share [plain] is not encryption share."));
  EXPECT_TRUE(env_.HasLog("umount stoped by share umount feasibility check"));
  EXPECT_TRUE(env_.HasLog("ExLock failed."));
}

TEST_F(CryptoLockTest, AFileHeldOpenKeepsTheFolderUnlocked) {
  MakeEncrypted("vault", kPassword);
  const std::string file = vol_ + "/vault/open.txt";
  WriteFile(file, "still readable");
  // An open descriptor keeps the mounted file system busy, so it cannot be unmounted and the lock
  // has to fail.
  const int fd = open(file.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  Json::Value answer = Encrypt("vault");
  EXPECT_EQ(3300, Code(answer)) << answer;
  EXPECT_EQ(2, EncryptionState("vault"));
  EXPECT_EQ(1, MountsAt("vault"));
  char buf[32] = {0};
  // 14 is the length of "still readable". The buffer is larger and zeroed, so the text is
  // terminated for the comparison below.
  EXPECT_EQ(14, pread(fd, buf, sizeof(buf), 0));
  EXPECT_STREQ("still readable", buf);
  // Opening the file anew must work too: the failed lock has left the view usable for others, not
  // just for the descriptor already open.
  EXPECT_EQ("still readable", ReadAll(file));
  // Closing the descriptor is the only change before the second attempt, so its success shows that
  // the open file was the obstacle.
  close(fd);
  answer = Encrypt("vault");
  EXPECT_TRUE(answer["success"].asBool()) << answer;
  EXPECT_EQ(0, MountsAt("vault"));
}

TEST_F(CryptoLockTest, ValidateEncrypt) {
  MakeEncrypted("vault", kPassword);
  Json::Value p;
  p["name"] = "vault";
  Json::Value answer = Crypto("validate_encrypt", p);
  ASSERT_TRUE(answer["success"].asBool()) << answer;
  EXPECT_FALSE(answer.isMember("data")) << answer;  // null: no empty object or arrays

  // All five services use the share, but only those that are both enabled and controllable by the
  // user are to be reported. That drops ftpd, which is disabled, and indexd, which is not
  // controllable.
  const struct {
    const char* id;
    const char* display;
    bool enabled, controllable;
  } kServices[] = {{"afpd", "Apple Files", true, true},
                   {"ftpd", "FTP Server", false, true},
                   {"indexd", "Indexing", true, false},
                   {"smbd", "Windows Files", true, true},
                   {"webdav", "WebDAV", true, true}};
  for (const auto& s : kServices) {
    TANESERVICE svc;
    svc.id = s.id;
    svc.displayName = s.display;
    svc.enabled = s.enabled;
    svc.userControllable = s.controllable;
    svc.shares = {"vault"};
    ASSERT_EQ(0, TANEServiceAdd(svc));
  }
  // The rules test the selection: two hard ones for this share, whose order must be kept, a soft
  // one that reaches it through "*", and one for another share that may not appear.
  ASSERT_EQ(0, TANEFeasibilityRuleAdd(28, "vault", TANE_FEASIBILITY_HARD, "hard one"));
  ASSERT_EQ(0, TANEFeasibilityRuleAdd(28, "*", TANE_FEASIBILITY_SOFT, "soft one"));
  ASSERT_EQ(0, TANEFeasibilityRuleAdd(28, "vault", TANE_FEASIBILITY_HARD, "hard two"));
  ASSERT_EQ(0, TANEFeasibilityRuleAdd(28, "other", TANE_FEASIBILITY_HARD, "not ours"));
  // The display name of the first kept service (afpd) cannot be read: its id stands in.
  TANETestFailNext("KLIBServicecfgDisplayNameGet", TANE_ERR_IO);
  answer = Crypto("validate_encrypt", p);
  ASSERT_TRUE(answer["success"].asBool()) << answer;
  Json::Value expected;
  // The first entry is the id "afpd" because of the fault armed above; the other two are display
  // names.
  for (const char* s : {"afpd", "Windows Files", "WebDAV"})
    expected["warning_pause_service"].append(s);
  for (const char* s : {"hard one", "hard two"}) expected["hard"]["vault"].append(s);
  // The soft check is given the list as the hard check left it.
  for (const char* s : {"hard one", "hard two", "soft one"}) expected["soft"]["vault"].append(s);
  // The whole tree is compared, so an unexpected extra member fails as well as a missing one.
  EXPECT_EQ(expected, answer["data"]) << answer;
  EXPECT_TRUE(env_.HasLog("Failed to get display name of [afpd][0x0E00"));
  EXPECT_EQ(2, EncryptionState("vault"));  // nothing was locked
  EXPECT_EQ(1, MountsAt("vault"));

  // Neither a failed listing of services nor a failed feasibility check may pass for an empty list
  // of warnings; each makes the whole call answer 3300.
  TANETestFailNext("TANEServiceResourceReverseTraversal", TANE_ERR_DB);
  EXPECT_EQ(3300, Code(Crypto("validate_encrypt", p)));
  TANETestFailNext("TANEFeasibilityCheck", TANE_ERR_DB);
  EXPECT_EQ(3300, Code(Crypto("validate_encrypt", p)));
  EXPECT_TRUE(env_.HasLog("fail to do share umount feasibility check of (vault)"));
}

TEST_F(CryptoLockTest, PasswordWithALineBreakIsRefusedBeforeGocryptfs) {
  // A folder made without the module: its cipher folder is not initialised yet, so a mount
  // that started gocryptfs would leave its configuration behind.
  tane::ShareOwner share;
  const std::string path = vol_ + "/fresh";
  TANESHAREDEFARG def = {"fresh", path.c_str(), 0, 0};
  ASSERT_EQ(0, TANEShareDefaultGet(&def, share.addr()));
  // The share is marked as encrypted before it is created, so that TANEShareCreate already sees
  // the mark.
  ASSERT_EQ(0, KLIBShareIsEncryptionSet(share.get(), 1));
  ASSERT_EQ(0, TANEShareCreate(share.get(), nullptr));
  // Entered by hand because MakeEncrypted was not used; TearDown unmounts only the shares listed
  // here.
  made_.push_back("fresh");
  Json::Value answer = Decrypt("fresh", "first line\nsecond line");
  EXPECT_EQ(3308, Code(answer)) << answer;
  // The code 3308 alone could also come from a failed mount. The absence of the configuration file
  // shows that the password was refused earlier.
  EXPECT_FALSE(Exists(vol_ + "/@fresh@/gocryptfs.conf"));
  EXPECT_EQ(0, MountsAt("fresh"));
}

TEST_F(CryptoLockTest, AKilledDecryptLeavesOneMountOrNone) {
  MakeEncrypted("vault", kPassword);
  WriteFile(vol_ + "/vault/data.txt", "survives");
  // The request is killed at points spread over its run (the verifier, gocryptfs, the record).
  for (int delayMs : {0, 30, 80, 150, 250, 400}) {
    SCOPED_TRACE(delayMs);
    // Each pass needs a locked folder to start from. The checks at the end of the pass before have
    // made sure it was unlocked, so this lock has something to do.
    ASSERT_TRUE(Encrypt("vault")["success"].asBool());
    // The child runs the request in its own copy of the test process, so the kill ends the request
    // at a random point while the test goes on.
    const pid_t kid = fork();
    if (kid == 0) {
      Decrypt("vault", kPassword);
      // Leaves without returning into the test, so the child runs neither TearDown nor the
      // destructors of the fixture it was copied with.
      _exit(0);
    }
    usleep(delayMs * 1000);
    kill(kid, SIGKILL);
    int status = 0;
    // Reaps the child, so it has certainly ended before the state is examined. Its status is not
    // checked, because with the longer delays it may have finished before the signal.
    ASSERT_EQ(kid, waitpid(kid, &status, 0));
    // The next decrypt unlocks it, or finds it unlocked already.
    Json::Value answer = Decrypt("vault", kPassword);
    // Which answer comes depends on how far the killed request got: success if the folder was
    // still locked, 3322 if it had been unlocked already.
    EXPECT_TRUE(answer["success"].asBool() || Code(answer) == 3322) << answer;
    // Exactly one also rules out a second mount stacked on one the killed request left behind.
    EXPECT_EQ(1, MountsAt("vault"));
    EXPECT_EQ(2, EncryptionState("vault"));
    EXPECT_EQ("survives", ReadAll(vol_ + "/vault/data.txt"));
  }
  // The same for a lock: the next one ends with none.
  for (int delayMs : {0, 20, 60}) {
    SCOPED_TRACE(delayMs);
    const pid_t kid = fork();
    if (kid == 0) {
      Encrypt("vault");
      _exit(0);
    }
    usleep(delayMs * 1000);
    kill(kid, SIGKILL);
    int status = 0;
    ASSERT_EQ(kid, waitpid(kid, &status, 0));
    // Success is required at any kill point, since locking an already locked folder succeeds too.
    EXPECT_TRUE(Encrypt("vault")["success"].asBool());
    EXPECT_EQ(0, MountsAt("vault"));
    EXPECT_EQ(1, EncryptionState("vault"));
    // The next pass again needs an unlocked folder to lock.
    ASSERT_TRUE(Decrypt("vault", kPassword)["success"].asBool());
  }
}

// Every unlock (password, key file, the start-up's automatic mount) binds "#snapshot" again
// inside the plain view of a share whose snapshot browsing is on; the lock had removed it.
TEST_F(CryptoLockTest, UnlockBindsSnapshotBrowsingAgain) {
  std::string dir;
  TANE_REQUIRE_BTRFS(dir);
  // Replaces the volume from SetUp before the share is made, because MakeEncrypted puts the share
  // on vol_ and TearDown searches that same volume.
  vol_ = AddVolume(TANE_VOL_INTERNAL, dir);
  MakeEncrypted("vault", kPassword);
  const std::string target = vol_ + "/vault/#snapshot";
  PTANESHARE share = nullptr;
  ASSERT_EQ(0, TANEShareGet("vault", &share));
  char snap[1024] = {0};
  // The name of the new snapshot is written to snap. It is looked for after each unlock to tell
  // the right folder from an empty one.
  ASSERT_EQ(0, TANEShareSnapCreate(share, snap, sizeof(snap), nullptr));
  ASSERT_EQ(0, TANEShareSnapBind(share));
  ASSERT_EQ(0, TANEShareMachineKeyInit());
  // The key is saved and the automatic unlock flag stored for the "start-up" way only, which is
  // given no password. The flag is set on the record in memory and takes effect through
  // TANEShareUpdate.
  ASSERT_EQ(0, TANEShareEncKeySave(share, kPassword));
  share->fStatus |= TANE_SHARE_ST_AUTO_DECRYPT;
  ASSERT_EQ(0, TANEShareUpdate(share));
  TANEShareFree(share);
  const std::string file = env_.root().Path("/tmp/upload.vault");
  ASSERT_EQ(
      0, TANEShareEncKeyFileWrite("/tmp/upload.vault", TANEShareEncExportKeySaltGet(), kPassword));
  // The password and key file ways go through the API, the start-up way calls the platform
  // directly. That one must return 1, with "vault" the only encrypted share here.
  const struct {
    const char* how;
    std::function<bool()> unlock;
  } kUnlocks[] = {
      {"password", [&] { return Decrypt("vault", kPassword)["success"].asBool(); }},
      {"key file", [&] { return DecryptByFile("vault", file)["success"].asBool(); }},
      {"start-up", [] { return TANEShareEncAutoMountAll() == 1; }},
  };
  for (const auto& u : kUnlocks) {
    SCOPED_TRACE(u.how);
    ASSERT_TRUE(Encrypt("vault")["success"].asBool());
    // Shows that the lock took the binding away. Without this check, a binding left over from the
    // pass before would pass for one made by the unlock.
    ASSERT_EQ(0, TANEFSIsInMountTable(target.c_str()));
    ASSERT_TRUE(u.unlock());
    EXPECT_EQ(2, EncryptionState("vault"));
    EXPECT_NE(0, TANEFSIsInMountTable(target.c_str()));
    const std::vector<std::string> names = Entries(target);
    EXPECT_NE(names.end(), std::find(names.begin(), names.end(), snap));
  }
  // With browsing off, an unlock binds nothing.
  ASSERT_EQ(0, TANEShareGet("vault", &share));
  // Done while the folder is still unlocked from the last pass, so there is a binding to remove;
  // the expected result is 1, not the 0 of the calls around it. The lock and unlock that follow
  // then show that browsing stays off.
  ASSERT_EQ(1, TANEShareSnapUnbind(share));
  TANEShareFree(share);
  ASSERT_TRUE(Encrypt("vault")["success"].asBool());
  ASSERT_TRUE(Decrypt("vault", kPassword)["success"].asBool());
  EXPECT_EQ(0, TANEFSIsInMountTable(target.c_str()));
  // Locking before the volume's snapshot folders go, so that nothing stays mounted.
  ASSERT_TRUE(Encrypt("vault")["success"].asBool());
}

}  // namespace
}  // namespace tane_test
