// Key store through the module: explore, init (both versions) and its refusals, verify, the
// settings, change_passphrase and change_location.
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "module/keymanager/keymanager_fixture.h"
#include "tane/keystore/boot.h"
#include "tane/check/check.h"
#include "tane/base/error.h"
#include "tane/fs/fs.h"
#include "tane/base/testing.h"

namespace tane_test {
namespace {

// Tests the life of the store itself: where it may be created, how its passphrase is checked and
// changed, and how it moves from one place to another. Requests go through km_, while
// KeyManagerCalls reads the file on disk beside them, so an answer is checked against what was
// really written. A refused or failed change must leave the old store whole, which is shown by
// comparing bytes or by unsealing a key. Faults are set just before the request they are meant
// for, and the last case kills the request in a child process at one step after another. The
// system location differs from a share: it is listed first, has no share name and seals its keys
// with the machine key.
const char kSystem[] = "/usr/tane/etc/.encrypt";

// Adds nothing to the fixture; it only gives these cases a suite name of their own.
class KeyStoreTest : public KeyStoreModuleTest {};

TEST_F(KeyStoreTest, ExploreListsTheSystemStoreFirstThenShares) {
  Json::Value answer = km_.Explore();
  ASSERT_TRUE(answer["success"].asBool()) << answer;
  // Without a store the answer is an empty array, not null, so a caller can loop over it
  // unchecked.
  EXPECT_TRUE(answer["data"]["stores"].isArray());
  EXPECT_EQ(0u, answer["data"]["stores"].size());

  // The share's store is made first and the system one second, the reverse of the expected list,
  // so the order cannot come from creation.
  ASSERT_TRUE(km_.InitIn("keys", "pass one")["success"].asBool());
  ASSERT_TRUE(km_.InitAt(kSystem, "pass two")["success"].asBool());
  answer = km_.Explore();
  ASSERT_EQ(2u, answer["data"]["stores"].size()) << answer;
  EXPECT_EQ(kSystem, answer["data"]["stores"][0].asString());
  EXPECT_EQ(SharePath("keys"), answer["data"]["stores"][1].asString());
  struct stat st;
  ASSERT_EQ(0, stat(KeyManagerCalls::StoreFile(SharePath("keys")).c_str(), &st));
  // Both files must be readable and writable by their owner only, whichever location they are in.
  EXPECT_EQ(0600u, st.st_mode & 0777);
  ASSERT_EQ(0, stat(KeyManagerCalls::StoreFile(kSystem).c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
}

TEST_F(KeyStoreTest, InitRefusalsWriteNothing) {
  ASSERT_TRUE(km_.InitIn("keys", "first")["success"].asBool());
  const std::string before = KeyManagerCalls::Read(KeyManagerCalls::StoreFile(SharePath("keys")));
  const std::string outside = env_.root().MakeDir("outside");
  mkdir((SharePath("other") + "/sub").c_str(), 0755);
  // The link sits inside one share and points to another. Both ends would be allowed as plain
  // paths, so a refusal can come only from going through the link.
  symlink(SharePath("other").c_str(), (SharePath("keys") + "/link").c_str());
  static const struct {
    const char* what;
    std::string path;
    const char* passphrase;
  } kCases[] = {
      {"over a store", SharePath("keys"), "again"},
      {"outside the shares", outside, "pass"},
      {"through ..", SharePath("keys") + "/../other", "pass"},
      {"through a link", SharePath("keys") + "/link", "pass"},
      {"empty passphrase", SharePath("other"), ""},
      {"no such folder", SharePath("other") + "/missing", "pass"},
  };
  // Each case is wrong in one way. The path with .. leads to the folder of other, which would be
  // accepted if named directly, so it is the form of the path that is refused, not its target.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    Json::Value answer = km_.InitAt(c.path, c.passphrase);
    EXPECT_EQ(3300, Code(answer)) << answer;
    // The log names the path as it was asked for, before .. or a link is followed.
    EXPECT_TRUE(env_.HasLog("fail to init keystore in " + c.path));
  }
  EXPECT_EQ(before, KeyManagerCalls::Read(KeyManagerCalls::StoreFile(SharePath("keys"))));
  // Looks in the real targets too: a store made through the link or through .. would turn up in
  // the folder of other.
  for (const std::string& dir : {outside, SharePath("other"), SharePath("other") + "/sub"})
    EXPECT_FALSE(Exists(KeyManagerCalls::StoreFile(dir))) << dir;
  EXPECT_EQ(3300, Code(km_.InitIn("nosuch", "pass")));
  // A folder inside a share may hold a store.
  EXPECT_TRUE(km_.InitAt(SharePath("other") + "/sub", "pass")["success"].asBool());
}

TEST_F(KeyStoreTest, VerifyNamesTheShareOfTheStore) {
  Json::Value none = km_.Store("verify", Json::objectValue);
  // A missing passphrase is refused as malformed before the store is looked for; with a passphrase
  // given, the missing store answers 3300.
  EXPECT_EQ(403, Code(none)) << "no passphrase, no store";
  EXPECT_EQ(3300, Code(km_.Verify("anything")));
  EXPECT_TRUE(env_.HasLog("fail to get keystore"));

  ASSERT_TRUE(km_.InitIn("keys", "right")["success"].asBool());
  Json::Value answer = km_.Verify("right");
  ASSERT_TRUE(answer["success"].asBool()) << answer;
  // Answers the name of the share that holds the store, not its path.
  EXPECT_EQ("keys", answer["data"]["store_share"].asString());
  env_.ClearLogs();
  EXPECT_EQ(3300, Code(km_.Verify("wrong")));
  EXPECT_TRUE(env_.HasLog("fail to verify passphrase of keymanager"));
  EXPECT_EQ(403, Code(km_.Store("verify", Json::objectValue)));
}

TEST_F(KeyStoreTest, VerifyAtTheSystemLocationAnswersNoShare) {
  ASSERT_TRUE(km_.InitAt(kSystem, "right")["success"].asBool());
  Json::Value answer = km_.Verify("right");
  ASSERT_TRUE(answer["success"].asBool()) << answer;
  // The system location lies in no share, so the name is empty while the request still succeeds.
  EXPECT_EQ("", answer["data"]["store_share"].asString());
}

TEST_F(KeyStoreTest, SettingsAreKeptOnDisk) {
  Json::Value get = km_.Store("get", Json::objectValue);
  EXPECT_EQ(3300, Code(get));
  EXPECT_TRUE(env_.HasLog("fail to get keystore"));
  ASSERT_TRUE(km_.InitIn("keys", "pass")["success"].asBool());
  Json::Value p;
  p["eject_after_boot"] = true;
  ASSERT_TRUE(km_.Store("set", p)["success"].asBool());
  EXPECT_TRUE(
      KeyManagerCalls::ReadJson(KeyManagerCalls::StoreFile(SharePath("keys")))["eject_after_boot"]
          .asBool());
  get = km_.Store("get", Json::objectValue);
  ASSERT_TRUE(get["success"].asBool()) << get;
  EXPECT_TRUE(get["data"]["eject_after_boot"].asBool());
  EXPECT_EQ(SharePath("keys"), get["data"]["keystore_path"].asString());
  // A text is not taken for a boolean, even one that reads like yes: the request is refused and
  // the stored value stays true.
  p["eject_after_boot"] = "yes";
  EXPECT_EQ(403, Code(km_.Store("set", p)));
  EXPECT_TRUE(km_.Store("get", Json::objectValue)["data"]["eject_after_boot"].asBool());
}

TEST_F(KeyStoreTest, ChangePassphraseResealsEveryPassphraseKey) {
  ASSERT_TRUE(km_.InitIn("keys", "old").isObject());
  const std::string at = SharePath("keys");
  // Two keys under the passphrase and one under the machine key. The first two must be sealed anew
  // when the passphrase changes; the third does not depend on it.
  ASSERT_TRUE(KeyManagerCalls::AddRaw(at, "uuid-a", "password a", "old", 0));
  ASSERT_TRUE(KeyManagerCalls::AddRaw(at, "uuid-b", "password b", "old", 0));
  ASSERT_TRUE(KeyManagerCalls::AddRaw(at, "uuid-c", "password c", "", 1));
  Json::Value p;
  p["old_passphrase"] = "wrong";
  p["new_passphrase"] = "new";
  EXPECT_EQ(3300, Code(km_.Store("change_passphrase", p)));
  // A failed write keeps the old passphrase.
  p["old_passphrase"] = "old";
  TANETestFailNext("KeyStore::write_cfg", TANE_ERR_IO);
  // The keys are already sealed anew in memory when the write fails, so the old passphrase must
  // still work on what is on disk.
  EXPECT_EQ(3300, Code(km_.Store("change_passphrase", p)));
  EXPECT_TRUE(env_.HasLog("fail to write config"));
  EXPECT_TRUE(km_.Verify("old")["success"].asBool());
  EXPECT_EQ("password a", KeyManagerCalls::Unseal(at, "uuid-a", "old"));

  // The same request again: the fault was good for one write only, so nothing has to be reset.
  ASSERT_TRUE(km_.Store("change_passphrase", p)["success"].asBool());
  EXPECT_EQ(3300, Code(km_.Verify("old")));
  EXPECT_TRUE(km_.Verify("new")["success"].asBool());
  EXPECT_EQ("password a", KeyManagerCalls::Unseal(at, "uuid-a", "new"));
  EXPECT_EQ("password b", KeyManagerCalls::Unseal(at, "uuid-b", "new"));
  // Unseal gives an empty text when the passphrase does not fit, so this shows that the old one no
  // longer opens the key.
  EXPECT_EQ("", KeyManagerCalls::Unseal(at, "uuid-a", "old"));
  // The machine key does not change with the passphrase, so this key still opens without one.
  EXPECT_EQ("password c", KeyManagerCalls::Unseal(at, "uuid-c", ""));
}

TEST_F(KeyStoreTest, ChangeLocationToTheSystemSealsWithTheMachineKey) {
  const std::string at = SharePath("keys");
  ASSERT_TRUE(km_.InitIn("keys", "old")["success"].asBool());
  ASSERT_TRUE(KeyManagerCalls::AddRaw(at, "uuid-a", "password a", "old", 0));
  ASSERT_TRUE(KeyManagerCalls::AddRaw(at, "uuid-c", "password c", "", 1));
  Json::Value p;
  p["eject_after_boot"] = true;
  // Turned on before the move so that the last check can show that the settings travel with the
  // keys.
  ASSERT_TRUE(km_.Store("set", p)["success"].asBool());

  // A wrong passphrase is found before the new store is created, as the missing file at the target
  // shows.
  EXPECT_EQ(3344, Code(km_.ChangeLocation(kSystem, "wrong", "new")));
  EXPECT_FALSE(Exists(KeyManagerCalls::StoreFile(kSystem)));

  Json::Value answer = km_.ChangeLocation(kSystem, "old", "new");
  ASSERT_TRUE(answer["success"].asBool()) << answer;
  EXPECT_FALSE(Exists(KeyManagerCalls::StoreFile(at)));
  // The key had type 0 and now has 1: at the system location passphrase keys are sealed with the
  // machine key, so the empty passphrase below opens them.
  EXPECT_EQ(1, KeyManagerCalls::TypeOf(kSystem, "uuid-a"));
  EXPECT_EQ("password a", KeyManagerCalls::Unseal(kSystem, "uuid-a", ""));
  EXPECT_EQ("password c", KeyManagerCalls::Unseal(kSystem, "uuid-c", ""));
  // The new passphrase still guards the store itself, although no key there is sealed with it.
  EXPECT_TRUE(km_.Verify("new")["success"].asBool());
  EXPECT_TRUE(km_.Store("get", Json::objectValue)["data"]["eject_after_boot"].asBool());
}

TEST_F(KeyStoreTest, ChangeLocationToAShareSealsWithTheNewPassphrase) {
  const std::string at = SharePath("keys");
  ASSERT_TRUE(km_.InitIn("keys", "old")["success"].asBool());
  ASSERT_TRUE(KeyManagerCalls::AddRaw(at, "uuid-a", "password a", "old", 0));
  Json::Value answer = km_.ChangeLocation(SharePath("other"), "old", "new");
  ASSERT_TRUE(answer["success"].asBool()) << answer;
  // Moving to a share keeps the type at 0, unlike a move to the system location; only the
  // passphrase changes.
  EXPECT_EQ(0, KeyManagerCalls::TypeOf(SharePath("other"), "uuid-a"));
  EXPECT_EQ("password a", KeyManagerCalls::Unseal(SharePath("other"), "uuid-a", "new"));
  EXPECT_FALSE(Exists(KeyManagerCalls::StoreFile(at)));
}

TEST_F(KeyStoreTest, ChangeLocationRefusalsKeepTheStore) {
  const std::string at = SharePath("keys");
  ASSERT_TRUE(km_.InitIn("keys", "old")["success"].asBool());
  ASSERT_TRUE(KeyManagerCalls::AddRaw(at, "uuid-a", "password a", "old", 0));
  const std::string before = KeyManagerCalls::Read(KeyManagerCalls::StoreFile(at));
  const std::string outside = env_.root().MakeDir("outside");
  // The first target is the store's own folder, which already holds a store, and the second lies
  // outside the shares. Both are refused with 3345, which sets a bad target apart from a failure
  // during the move (3300).
  for (const std::string& to : {at, outside}) {
    SCOPED_TRACE(to);
    env_.ClearLogs();
    EXPECT_EQ(3345, Code(km_.ChangeLocation(to, "old", "new")));
    EXPECT_TRUE(env_.HasLog("fail to init keystore in " + to));
  }
  EXPECT_FALSE(Exists(KeyManagerCalls::StoreFile(outside)));
  // A failed write of the new store keeps the old one, and leaves no new one.
  TANETestFailNext("KeyStore::write_cfg", TANE_ERR_IO);
  // The target is valid this time, so the refusal comes from the write alone, and the unfinished
  // new store has to be gone afterwards.
  EXPECT_EQ(3300, Code(km_.ChangeLocation(SharePath("other"), "old", "new")));
  EXPECT_TRUE(env_.HasLog("fail to write config"));
  EXPECT_FALSE(Exists(KeyManagerCalls::StoreFile(SharePath("other"))));
  // A key that does not clone keeps the old store.
  TANETestFailNext("Key::clone_to_store", TANE_ERR_IO);
  // One key that cannot be copied stops the whole move, because the old store is deleted at its
  // end and the key would be lost. Cloning for another machine keeps its source and therefore only
  // leaves such a key out.
  EXPECT_EQ(3300, Code(km_.ChangeLocation(SharePath("other"), "old", "new")));
  EXPECT_TRUE(env_.HasLog("failed to clone uuid-a"));
  EXPECT_FALSE(Exists(KeyManagerCalls::StoreFile(SharePath("other"))));
  // Compared after all four refusals, so none of them may have changed a byte of the old store.
  EXPECT_EQ(before, KeyManagerCalls::Read(KeyManagerCalls::StoreFile(at)));
  EXPECT_TRUE(km_.Verify("old")["success"].asBool());
}

TEST_F(KeyStoreTest, ChangeLocationSkipsAKeyOfUnknownType) {
  const std::string at = SharePath("keys");
  ASSERT_TRUE(km_.InitIn("keys", "old")["success"].asBool());
  ASSERT_TRUE(KeyManagerCalls::AddRaw(at, "uuid-a", "password a", "old", 0));
  ASSERT_TRUE(KeyManagerCalls::AddRaw(at, "uuid-x", "password x", "old", 0));
  // The test writes the unknown type into the file itself.
  Json::Value file = KeyManagerCalls::ReadJson(KeyManagerCalls::StoreFile(at));
  // Index 1 is uuid-x, the second key added. It was added with type 0 and is changed in the file,
  // since the type has to be one the module does not know.
  file["keys"][1]["cypher_type"] = 7;
  std::ofstream(KeyManagerCalls::StoreFile(at)) << file.toStyledString();
  Json::Value answer = km_.ChangeLocation(SharePath("other"), "old", "new");
  // A key of unknown type is passed over with a log line and the move succeeds, unlike a known key
  // whose copying fails.
  ASSERT_TRUE(answer["success"].asBool()) << answer;
  EXPECT_TRUE(env_.HasLog("unknown cypher 7 of uuid-x, ignore it"));
  EXPECT_EQ("password a", KeyManagerCalls::Unseal(SharePath("other"), "uuid-a", "new"));
  // -1 means that the store has no key under this UUID.
  EXPECT_EQ(-1, KeyManagerCalls::TypeOf(SharePath("other"), "uuid-x"));
}

}  // namespace
}  // namespace tane_test

namespace tane_test {
namespace {

// Eject: a removable volume with a file system of its own, holding the store.
TEST_F(KeyStoreTest, StartEjectsTheRemovableVolumeOfTheStore) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a volume needs root";
  const std::string usb = env_.root().MakeDir("usb");
  // A tmpfs gives the volume a mount of its own, without which there would be nothing to unmount.
  // The size limit keeps its use of memory small.
  ASSERT_EQ(0, mount("tmpfs", usb.c_str(), "tmpfs", 0, "size=4m")) << strerror(errno);
  const std::string vol = AddVolume(TANE_VOL_USB, usb);
  AddRecord("usbkeys", vol);
  ASSERT_TRUE(km_.InitIn("usbkeys", "pass")["success"].asBool());
  // First start with the setting off: the volume must stay mounted, so the second run shows that
  // the setting is what ejects it.
  TANEBOOTREPORT kept;
  EXPECT_EQ(0, TANEShareEncBootStart(&kept)) << "eject_after_boot is off";
  EXPECT_EQ(1, TANEFSDirIsMntPoint(usb.c_str()));
  Json::Value p;
  p["eject_after_boot"] = true;
  ASSERT_TRUE(km_.Store("set", p)["success"].asBool());
  TANEBOOTREPORT report;
  EXPECT_EQ(0, TANEShareEncBootStart(&report));
  EXPECT_EQ(0, TANEFSDirIsMntPoint(usb.c_str()));
  // No folder is waiting to be unlocked, so the ejection is the only thing the start reports as
  // done.
  ASSERT_EQ(1u, report.done.size());
  EXPECT_EQ("ejected " + usb, report.done[0]);
  // Runs only if the ejection failed. The detach flag works on a busy mount too, so the temporary
  // folder is not left with a mount inside.
  if (TANEFSDirIsMntPoint(usb.c_str()) == 1) umount2(usb.c_str(), MNT_DETACH);
}

// change_passphrase to an empty passphrase is refused, and the old one still opens the store.
TEST_F(KeyStoreTest, ChangePassphraseToEmptyIsRefused) {
  const std::string at = SharePath("keys");
  ASSERT_TRUE(km_.InitIn("keys", "old")["success"].asBool());
  ASSERT_TRUE(KeyManagerCalls::AddRaw(at, "uuid-a", "password a", "old", 0));
  const std::string before = KeyManagerCalls::Read(KeyManagerCalls::StoreFile(at));
  Json::Value p;
  p["old_passphrase"] = "old";
  p["new_passphrase"] = "";
  EXPECT_FALSE(km_.Store("change_passphrase", p)["success"].asBool());
  // The bytes must be identical, so a refusal that still rewrote the file would be noticed.
  EXPECT_EQ(before, KeyManagerCalls::Read(KeyManagerCalls::StoreFile(at)));
  EXPECT_TRUE(km_.Verify("old")["success"].asBool());
  // The empty passphrase must fail in its own right; a store that had accepted it would answer
  // success here.
  EXPECT_FALSE(km_.Verify("")["success"].asBool());
  EXPECT_EQ("password a", KeyManagerCalls::Unseal(at, "uuid-a", "old"));
}

// change_location killed at every step (the nth fault point of the request, n = 1, 2, ...)
// to the system location (listed first) and to another share: before any search, the
// start-up check mends what is half done; then exactly one store is there, it holds every
// key, and the retry of the change works.
TEST_F(KeyStoreTest, ChangeLocationKilledAtEveryStepLeavesOneWholeStore) {
  const std::string at = SharePath("keys");
  // Both kinds of target are tried because they seal differently and are listed differently: the
  // system location comes before the old store in a search, the other share does not.
  for (const std::string& to : {std::string(kSystem), SharePath("other")}) {
    int kills = 0;
    // n grows until the request finishes unkilled. With 7 fault points, for example, rounds 1 to 7
    // are killed and round 8 ends the loop. The limit of 400 only keeps a request that never
    // finishes from looping forever.
    for (long n = 1; n < 400; ++n) {
      SCOPED_TRACE(to + " killed at fault point " + std::to_string(n));
      // Clears all three places, because the round before may have left the store at either end
      // and init refuses to write over one.
      for (const std::string& l : {at, SharePath("other"), std::string(kSystem)})
        unlink(KeyManagerCalls::StoreFile(l).c_str());
      ASSERT_TRUE(km_.InitIn("keys", "old")["success"].asBool());
      ASSERT_TRUE(KeyManagerCalls::AddRaw(at, "uuid-a", "password a", "old", 0));
      ASSERT_TRUE(KeyManagerCalls::AddRaw(at, "uuid-c", "password c", "", 1));
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        // The child inherits the fault settings of the parent, so they are cleared before the kill
        // is set. Being set in the child, it cannot hit the parent.
        TANETestReset();
        TANETestAnswer("TANETestKillAtFaultPoint", n);
        // _exit skips destructors and the test teardown, which would otherwise remove folders the
        // parent still uses.
        _exit(km_.ChangeLocation(to, "old", "new")["success"].asBool() ? 0 : 1);
      }
      int status = 0;
      waitpid(pid, &status, 0);
      // Ended by a signal means that step n was reached; a normal exit means that n lies past the
      // last step.
      const bool killed = WIFSIGNALED(status);
      std::vector<TANECHECKFINDING> findings;
      // The repair has to come before Explore, Verify or Unseal, as a kill in the middle may leave
      // two stores or a half-written one.
      EXPECT_EQ(0, TANESystemCheck(TANE_CHECK_REPAIR_CRASH, &findings));
      for (const TANECHECKFINDING& f : findings) EXPECT_TRUE(f.repaired) << f.name << " " << f.path;
      findings.clear();
      // A second pass that only reports must find nothing, which shows that the repair was
      // complete.
      EXPECT_EQ(0, TANESystemCheck(TANE_CHECK_REPORT, &findings));
      EXPECT_TRUE(findings.empty());
      const bool oldThere = Exists(KeyManagerCalls::StoreFile(at));
      const bool newThere = Exists(KeyManagerCalls::StoreFile(to));
      // The two flags must differ: both true would mean two stores, both false that the keys are
      // lost.
      ASSERT_NE(oldThere, newThere) << "exactly one store";
      const Json::Value stores = km_.Explore()["data"]["stores"];
      ASSERT_EQ(1u, stores.size()) << stores;
      EXPECT_EQ(oldThere ? at : to, stores[0].asString());
      const std::string where = oldThere ? at : to;
      // The passphrase that opens uuid-a depends on where the store ended up: old at the old
      // place, new in the other share, and none at the system location, where the machine key
      // seals it.
      const std::string pass = oldThere ? "old" : (to == kSystem ? "" : "new");
      EXPECT_EQ("password a", KeyManagerCalls::Unseal(where, "uuid-a", pass));
      EXPECT_EQ("password c", KeyManagerCalls::Unseal(where, "uuid-c", ""));
      // This checks the passphrase of the store, not of a key, so it is new at the system location
      // as well.
      EXPECT_TRUE(km_.Verify(oldThere ? "old" : "new")["success"].asBool());
      // If the old store survived, the change never took effect, and asking again must work
      // without any cleaning up by hand.
      if (oldThere) {
        Json::Value retry = km_.ChangeLocation(to, "old", "new");
        EXPECT_TRUE(retry["success"].asBool()) << retry;
        EXPECT_EQ("password a", KeyManagerCalls::Unseal(to, "uuid-a", to == kSystem ? "" : "new"));
      }
      if (!killed) {
        // The round that was not killed must also have succeeded, since a refused request would
        // end the loop just the same.
        EXPECT_EQ(0, WEXITSTATUS(status));
        break;
      }
      ++kills;
    }
    // Guards against a loop that tests nothing: if the kills never happened, the first round would
    // pass and end it with a count of 0.
    EXPECT_GE(kills, 5) << to;
    printf("%s: %d kills\n", to.c_str(), kills);
  }
}

}  // namespace
}  // namespace tane_test
