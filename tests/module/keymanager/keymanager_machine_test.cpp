// Machine key, automatic-mount keys, store clone for another machine (carried there), and
// the start routine after a simulated reboot, on real encrypted folders.
#include <sodium.h>
#include <sys/mount.h>
#include <unistd.h>

#include "module/keymanager/keymanager_crypto_fixture.h"
#include "tane/share/automount.h"
#include "tane/keystore/boot.h"
#include "tane/base/error.h"
#include "tane/base/exec.h"
#include "tane/snapshot/snapshot.h"
#include "tane/base/testing.h"

namespace tane_test {
namespace {

// Exercises what a machine can unlock without a person present: keys sealed for its own key pair,
// saved automatic-mount passwords and the start routine that uses both. The fixture prepares
// folders and keys through the module, and Reboot then drops the mounts while the records stay, so
// that TANEShareEncBootStart has real work to do. OtherMachine supplies a second identity: its
// public key and UUID go into a clone request, and BecomeTheRootsMachine later writes the pair and
// UUID into the test root, after which the same disks are seen as that machine would see them.
// Folders must be locked before a start or mount is checked, because state 2 would otherwise be
// left over from their creation.
const char kPass[] = "store passphrase 1";

// Another machine: its key pair and UUID.
struct OtherMachine {
  unsigned char pk[32], sk[32];
  std::string uuid = "0b0b0b0b-1111-4222-8333-444455556666";
  // Makes a fresh pair for each object; 32 bytes is the size of both halves in crypto_box.
  OtherMachine() { crypto_box_keypair(pk, sk); }
  std::string PublicBase64() const {
    // 32 bytes become 44 base64 characters plus the closing zero, 45 in all, so 64 is enough.
    char out[64];
    sodium_bin2base64(out, sizeof(out), pk, 32, sodium_base64_VARIANT_ORIGINAL);
    return out;
  }
  // Makes this machine the root's own (the disks carried to it).
  void BecomeTheRootsMachine() const {
    // The key file is 64 raw bytes, public half first and secret half second. The lengths are
    // given explicitly because key bytes may be zero.
    std::string raw(reinterpret_cast<const char*>(pk), 32);
    raw.append(reinterpret_cast<const char*>(sk), 32);
    // Each stream is a temporary, closed at the end of its statement, so both files are complete
    // before the next request reads them.
    std::ofstream(tane::RootPath("/usr/tane/etc/private/machine_key"), std::ios::binary) << raw;
    std::ofstream(tane::RootPath("/usr/tane/etc/machine_uuid")) << uuid << "\n";
  }
};

class MachineKeyTest : public KeyManagerCryptoTest {
 protected:
  void SetUp() override {
    KeyManagerCryptoTest::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function, so it is checked
    // here before vol_ is used.
    if (IsSkipped() || HasFatalFailure()) return;
    AddRecord("carry", vol_);
  }
  Json::Value Add(const std::string& name, const std::string& password, int cypher) {
    return km_.AddKey(name, password, cypher, kPass);
  }
  // Sets the description along with the flag, because a set entry carries both. The migrate case
  // relies on this: the text "beta key" marks a key that was not replaced.
  void SetAutoMount(const std::string& name, bool on) {
    Json::Value items(Json::arrayValue), one;
    one["share_uuid"] = UuidOf(name);
    one["description"] = name + " key";
    one["auto_mount"] = on;
    items.append(one);
    Json::Value p;
    p["key_array"] = items;
    p["passphrase"] = kPass;
    ASSERT_TRUE(km_.Key("set", p)["success"].asBool());
  }
  void SaveAutoKey(const std::string& name, const std::string& password) {
    PTANESHARE s = nullptr;
    ASSERT_EQ(0, TANEShareGet(name.c_str(), &s));
    // Adds the flag to the bits already there. Both parts are needed for an automatic mount here:
    // the flag in the share's record and the saved password.
    s->fStatus |= TANE_SHARE_ST_AUTO_DECRYPT;
    EXPECT_EQ(0, TANEShareUpdate(s));
    // EXPECT rather than ASSERT after the share was fetched, so that a failure still reaches
    // TANEShareFree.
    EXPECT_EQ(0, TANEShareEncKeySave(s, password.c_str()));
    TANEShareFree(s);
  }
  // A reboot as the shares see it: every mount inside the volume goes, records untouched.
  void Reboot() {
    // The mount points are collected first and unmounted afterwards, as the list in /proc changes
    // with each unmount.
    std::ifstream in("/proc/self/mountinfo");
    std::vector<std::string> points;
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream f(line);
      std::string id, parent, dev, root, point;
      // The mount point is the fifth field of a mountinfo line. Spaces are escaped there, so
      // folder names used with Reboot should have none.
      f >> id >> parent >> dev >> root >> point;
      // The slash is part of the comparison: with a volume /v1, the point /v1/a matches, but /v1
      // itself and /v10/a do not.
      if (point.compare(0, vol_.size() + 1, vol_ + "/") == 0) points.push_back(point);
    }
    // Descending order puts /v1/a/b before /v1/a, so inner mounts go first; an outer one would be
    // busy while something is mounted inside it.
    std::sort(points.rbegin(), points.rend());
    // No lazy flag, so a mount that is still in use fails the test instead of vanishing from view.
    for (const std::string& p : points) ASSERT_EQ(0, umount2(p.c_str(), 0)) << p;
  }
  // Takes the key apart from the machine, so that a malformed key can be sent together with a
  // valid UUID.
  Json::Value Clone(const std::string& src, const std::string& dst, const OtherMachine& m,
                    const std::string& key, const std::string& passphrase = kPass) {
    Json::Value p;
    p["src_share_name"] = src;
    p["dst_share_name"] = dst;
    p["dst_machine_uuid"] = m.uuid;
    p["dst_public_key"] = key;
    p["passphrase"] = passphrase;
    return km_.Store("clone", p);
  }
};

TEST_F(MachineKeyTest, MachineKeyGetGivesThePublicHalfOnly) {
  Json::Value answer = km_.Machine();
  ASSERT_TRUE(answer["success"].asBool()) << answer;
  EXPECT_EQ(TANEShareMachineUuidGet(), answer["data"]["machine_uuid"].asString());
  std::string raw;
  unsigned char pk[64];
  size_t len = 0;
  const std::string b64 = answer["data"]["public_key"].asString();
  // The end pointer is null, so sodium accepts the text only if it is base64 to its last
  // character. The buffer is larger than a key so that a wrong length shows in len.
  ASSERT_EQ(0, sodium_base642bin(pk, sizeof(pk), b64.c_str(), b64.size(), nullptr, &len, nullptr,
                                 sodium_base64_VARIANT_ORIGINAL));
  EXPECT_EQ(32u, len);
  const std::string file = ReadAll(tane::RootPath("/usr/tane/etc/private/machine_key"));
  ASSERT_EQ(64u, file.size());
  EXPECT_EQ(file.substr(0, 32), std::string(reinterpret_cast<char*>(pk), 32));
  // Holds the whole answer as text, despite its name. The secret half is encoded the same way as
  // the public one and searched for in all fields at once.
  const std::string secretB64 = answer.toStyledString();
  char sk[64];
  sodium_bin2base64(sk, sizeof(sk), reinterpret_cast<const unsigned char*>(file.data()) + 32, 32,
                    sodium_base64_VARIANT_ORIGINAL);
  EXPECT_EQ(std::string::npos, secretB64.find(sk));
  struct stat st;
  ASSERT_EQ(0, stat(tane::RootPath("/usr/tane/etc/private/machine_key").c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);

  // Without a pair: the public-key line, even with the UUID gone too.
  unlink(tane::RootPath("/usr/tane/etc/private/machine_key").c_str());
  unlink(tane::RootPath("/usr/tane/etc/machine_uuid").c_str());
  env_.ClearLogs();
  // The pair is needed first, and its absence ends the request, so the missing UUID is never
  // logged.
  EXPECT_EQ(3300, Code(km_.Machine()));
  EXPECT_TRUE(env_.HasLog("fail to get public key of Share Key Manager"));
  EXPECT_FALSE(env_.HasLog("machine uuid"));
}

TEST_F(MachineKeyTest, AutoKeysListAndMigrate) {
  Json::Value list = km_.Auto("list", Json::objectValue);
  ASSERT_TRUE(list["success"].asBool()) << list;
  EXPECT_EQ(0u, list["data"]["keys"].size());
  // Created out of order, so that the order checked below comes from sorting and not from
  // creation.
  MakeEncrypted("zeta", "zeta password");
  MakeEncrypted("Alpha", "alpha password");
  MakeEncrypted("beta", "beta password");
  SaveAutoKey("zeta", "zeta password");
  SaveAutoKey("Alpha", "alpha password");
  SaveAutoKey("beta", "beta password");
  list = km_.Auto("list", Json::objectValue);
  ASSERT_EQ(3u, list["data"]["keys"].size()) << list;
  // Byte order: upper case first.
  EXPECT_EQ("Alpha", list["data"]["keys"][0]["share_name"].asString());
  EXPECT_EQ("beta", list["data"]["keys"][1]["share_name"].asString());
  EXPECT_EQ("zeta", list["data"]["keys"][2]["share_name"].asString());
  // New means that the store holds no key for the folder, which is also the case while there is no
  // store. Existed is the opposite.
  for (const auto& k : list["data"]["keys"]) EXPECT_EQ("New", k["share_status"].asString());

  Json::Value p;
  p["overwrite"] = false;
  EXPECT_EQ(3300, Code(km_.Auto("migrate", p))) << "no store";
  EXPECT_TRUE(env_.HasLog("fail to migrate auto-mount keys"));
  ASSERT_TRUE(km_.InitIn("keys", kPass)["success"].asBool());
  ASSERT_TRUE(Add("beta", "beta password", 0)["success"].asBool());
  // The flag stays off; the call is made for the description. Together with cypher 0 it tells a
  // kept key from a migrated one, which has cypher 1, no description and the flag on.
  SetAutoMount("beta", false);
  list = km_.Auto("list", Json::objectValue);
  EXPECT_EQ("Existed", list["data"]["keys"][1]["share_status"].asString());
  EXPECT_EQ("New", list["data"]["keys"][0]["share_status"].asString());

  // With overwrite false only folders without a key in the store are migrated, here Alpha and
  // zeta.
  ASSERT_TRUE(km_.Auto("migrate", p)["success"].asBool());
  const std::string at = vol_ + "/keys";
  auto store = KeyManagerCalls::Open(at);
  ASSERT_TRUE(store);
  // find_key hands over an object the caller must delete, hence the unique_ptr.
  std::unique_ptr<::Key> beta(store->find_key(UuidOf("beta")));
  EXPECT_EQ("beta key", beta->get_description()) << "held key kept";
  EXPECT_EQ(0, beta->get_cypher_type());
  std::unique_ptr<::Key> zeta(store->find_key(UuidOf("zeta")));
  ASSERT_TRUE(zeta);
  EXPECT_EQ(1, zeta->get_cypher_type());
  EXPECT_TRUE(zeta->get_mount_on_boot());
  // An empty passphrase is enough because migrated keys are sealed with the machine key; the
  // migrate request carries no passphrase to seal with.
  EXPECT_EQ("zeta password", KeyManagerCalls::Unseal(at, UuidOf("zeta"), ""));
  for (const auto& k : km_.Auto("list", Json::objectValue)["data"]["keys"])
    EXPECT_EQ("Existed", k["share_status"].asString()) << "the automatic-mount keys stay";

  p["overwrite"] = true;
  ASSERT_TRUE(km_.Auto("migrate", p)["success"].asBool());
  // Opened again because the earlier object holds the store as it was before the second migration.
  store = KeyManagerCalls::Open(at);
  beta.reset(store->find_key(UuidOf("beta")));
  EXPECT_EQ(1, beta->get_cypher_type());
  EXPECT_EQ("", beta->get_description()) << "replaced";
  EXPECT_TRUE(beta->get_mount_on_boot());
  // overwrite has no default: without it the request is refused with 403.
  EXPECT_EQ(403, Code(km_.Auto("migrate", Json::objectValue)));
}

TEST_F(MachineKeyTest, StartAfterARebootUnlocksWhatMayUnlockItself) {
  std::string btrfs;  // "#snapshot" browsing needs snapshots
  TANE_REQUIRE_BTRFS(btrfs);
  // The later helpers work on vol_, so it has to point to the btrfs volume before the first folder
  // is made.
  vol_ = AddVolume(TANE_VOL_INTERNAL, btrfs);
  // Four folders for four answers at start: auto has a saved password, boot1 a machine key with
  // the flag on, boot0 a passphrase key with the flag on, and plain a machine key with the flag
  // off.
  MakeEncrypted("auto", "auto password");
  MakeEncrypted("boot1", "boot1 password");
  MakeEncrypted("boot0", "boot0 password");
  MakeEncrypted("plain", "plain password");
  SaveAutoKey("auto", "auto password");
  ASSERT_TRUE(km_.InitIn("keys", kPass)["success"].asBool());
  ASSERT_TRUE(Add("boot1", "boot1 password", 1)["success"].asBool());
  ASSERT_TRUE(Add("boot0", "boot0 password", 0)["success"].asBool());
  ASSERT_TRUE(Add("plain", "plain password", 1)["success"].asBool());
  SetAutoMount("boot1", true);
  SetAutoMount("boot0", true);
  PTANESHARE s = nullptr;
  ASSERT_EQ(0, TANEShareGet("boot1", &s));
  // Binds the snapshots before the reboot. The start has to bring the binding back after
  // unlocking, which is checked further down.
  ASSERT_EQ(0, TANEShareSnapBind(s));
  TANEShareFree(s);
  // An ASSERT inside Reboot leaves only that helper, so this wrapper is what stops the test.
  ASSERT_NO_FATAL_FAILURE(Reboot());
  EXPECT_EQ(0, MountsAt("auto"));

  TANEBOOTREPORT report;
  EXPECT_EQ(0, TANEShareEncBootStart(&report));
  EXPECT_EQ(2, EncryptionState("auto"));
  EXPECT_EQ(2, EncryptionState("boot1"));
  // Flagged for automatic mount, but its key needs a passphrase that nobody can enter during a
  // start.
  EXPECT_EQ(1, EncryptionState("boot0"));
  EXPECT_EQ(1, EncryptionState("plain"));
  ASSERT_EQ(0, TANEShareGet("boot1", &s));
  EXPECT_EQ(1, TANEShareSnapIsBound(s));
  TANEShareFree(s);
  // Only boot0 is reported as skipped; plain was never asked to unlock and is not mentioned.
  ASSERT_EQ(1u, report.skipped.size());
  EXPECT_EQ(0u, report.skipped[0].find("boot0:"));
  EXPECT_FALSE(Exists(env_.root().Path("/tmp/enc.share.lock")));

  // A rerun changes nothing.
  TANEBOOTREPORT again;
  EXPECT_EQ(0, TANEShareEncBootStart(&again));
  EXPECT_TRUE(again.done.empty());
  EXPECT_EQ(1, MountsAt("auto"));

  // While a live start holds the lock: another start cannot run, writers are refused.
  WriteFile(env_.root().Path("/tmp/enc.share.lock"), std::to_string(getpid()) + "\n");
  TANEBOOTREPORT blocked;
  EXPECT_EQ(-1, TANEShareEncBootStart(&blocked));
  EXPECT_EQ(TANE_ERR_LOCKED, KLIBCErrGet());
  Json::Value d;
  d["name"] = "plain";
  // The password is right, so 3328 can come only from the lock.
  EXPECT_EQ(3328, Code(Decrypt("plain", "plain password")));
  // A stale lock (its process gone) is removed.
  WriteFile(env_.root().Path("/tmp/enc.share.lock"), "999999999\n");
  TANEBOOTREPORT stale;
  EXPECT_EQ(0, TANEShareEncBootStart(&stale));
  EXPECT_FALSE(Exists(env_.root().Path("/tmp/enc.share.lock")));
}

TEST_F(MachineKeyTest, CloneForAnotherMachineCarriedThere) {
  MakeEncrypted("alpha", "alpha password");
  MakeEncrypted("beta", "beta password");
  ASSERT_TRUE(km_.InitIn("keys", kPass)["success"].asBool());
  ASSERT_TRUE(Add("alpha", "alpha password", 0)["success"].asBool());
  ASSERT_TRUE(Add("beta", "beta password", 1)["success"].asBool());
  SetAutoMount("beta", true);
  const std::string src = KeyManagerCalls::StoreFile(vol_ + "/keys");
  const std::string dst = KeyManagerCalls::StoreFile(vol_ + "/carry");
  const std::string before = ReadAll(src);
  OtherMachine b;

  // Two ways for a key to be malformed: the first text does not decode, while AAAA decodes to 3
  // bytes where 32 are needed.
  EXPECT_EQ(3300, Code(Clone("keys", "carry", b, "not base64 !")));
  EXPECT_EQ(3300, Code(Clone("keys", "carry", b, "AAAA")));
  EXPECT_EQ(3300, Code(Clone("nosuch", "carry", b, b.PublicBase64())));
  EXPECT_TRUE(env_.HasLog("fail to read keystore: "));
  // alpha's key is sealed with the passphrase, so the source cannot be read without the right one.
  // The check after it covers the refusals so far: none left a file at the destination.
  EXPECT_EQ(3300, Code(Clone("keys", "carry", b, b.PublicBase64(), "not the passphrase")));
  EXPECT_FALSE(Exists(dst)) << "no half store";
  EXPECT_EQ(3300, Code(Clone("keys", "nosuch", b, b.PublicBase64())));

  Json::Value answer = Clone("keys", "carry", b, b.PublicBase64());
  ASSERT_TRUE(answer["success"].asBool()) << answer;
  EXPECT_EQ(before, ReadAll(src)) << "the source is not changed";
  // This machine neither lists nor opens it.
  Json::Value explore = km_.Explore();
  ASSERT_EQ(1u, explore["data"]["stores"].size()) << explore;
  // The clone is bound to the other machine's UUID, so opening it as this machine gives nothing,
  // although the file is there.
  EXPECT_FALSE(KeyManagerCalls::Open(vol_ + "/carry"));

  // The disks carried to machine B: its explore finds the clone, mount and start unlock.
  for (const char* n : {"alpha", "beta"}) ASSERT_TRUE(Encrypt(n)["success"].asBool());
  b.BecomeTheRootsMachine();
  explore = km_.Explore();
  // Again a single store, but now the clone: the source store belongs to the first machine and
  // drops out of the search.
  ASSERT_EQ(1u, explore["data"]["stores"].size()) << explore;
  EXPECT_EQ(vol_ + "/carry", explore["data"]["stores"][0].asString());
  TANEBOOTREPORT report;
  EXPECT_EQ(0, TANEShareEncBootStart(&report));
  // The clone keeps the kind of each key. alpha still needs the passphrase and stays locked, while
  // beta was sealed anew for the other machine's key and kept its flag, so the start unlocks it.
  EXPECT_EQ(1, EncryptionState("alpha"));
  EXPECT_EQ(2, EncryptionState("beta"));
  Json::Value uuids(Json::arrayValue);
  uuids.append(UuidOf("alpha"));
  // The source's passphrase also opens the clone; cloning does not change it.
  ASSERT_TRUE(km_.OnUuids("mount", uuids, kPass)["success"].asBool());
  EXPECT_EQ(2, EncryptionState("alpha"));
  for (const char* secret : {"alpha password", "beta password", kPass}) {
    EXPECT_TRUE(Holding(env_.root().path(), secret).empty()) << secret;
    EXPECT_TRUE(Holding(vol_, secret).empty()) << secret;
  }
}

// A key that cannot be copied is logged and left out; the others are carried and the
// clone succeeds, the source untouched.
TEST_F(MachineKeyTest, CloneLeavesOutAKeyThatFails) {
  MakeEncrypted("alpha", "alpha password");
  MakeEncrypted("beta", "beta password");
  ASSERT_TRUE(km_.InitIn("keys", kPass)["success"].asBool());
  ASSERT_TRUE(Add("alpha", "alpha password", 0)["success"].asBool());
  ASSERT_TRUE(Add("beta", "beta password", 1)["success"].asBool());
  const std::string before = ReadAll(KeyManagerCalls::StoreFile(vol_ + "/keys"));
  OtherMachine b;
  // The fault hits one call only, the first key copied. That is alpha, so beta is the one expected
  // in the clone.
  TANETestFailNext("Key::clone_to_store", TANE_ERR_IO);
  Json::Value answer = Clone("keys", "carry", b, b.PublicBase64());
  TANETestReset();
  ASSERT_TRUE(answer["success"].asBool()) << answer;
  EXPECT_TRUE(env_.HasLog("failed to clone "));
  EXPECT_EQ(before, ReadAll(KeyManagerCalls::StoreFile(vol_ + "/keys")));
  // Loads the clone with the other machine's UUID directly, without changing the identity of this
  // root.
  std::unique_ptr<KeyStore> carried(KeyStore::load_instance(vol_ + "/carry", b.uuid));
  ASSERT_TRUE(carried);
  ASSERT_EQ(1u, carried->get_keys().size());
  EXPECT_EQ(UuidOf("beta"), carried->get_keys()[0]->get_share_uuid());
}

}  // namespace
}  // namespace tane_test
