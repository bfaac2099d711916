// Fault sweep cases of the key-manager methods that change a store, a key or a folder:
// store init (both versions), change_passphrase, change_location, set, clone; key add,
// add_by_file, set, delete, mount, export; automatic-mount key migration.
#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <memory>

#include "module/fault_sweep/fault_sweep_case.h"
#include "tane/share/automount.h"
#include "tane/crypto/crypto.h"
#include "tane/keystore/keystore.h"

namespace {

using namespace tane_test;  // NOLINT: the sweep's own helpers

// The store's passphrase and the folder's password differ on purpose in value: a check that
// expects kPassword can't be met by kPass.
const char kPass[] = "sweep store pass";
const char kPassword[] = "sweep folder pass";

std::string At(SweepWorld& w, const char* share) { return w.vol + "/" + share; }

// The version defaults to 1; CallInitByPath is the caller that asks for 2.
Json::Value StoreCall(SweepWorld& w, const char* method, const Json::Value& p, int v = 1) {
  return w.env().Call("TANE.Core.Share.KeyManager.Store", v, method, p);
}
Json::Value KeyCall(SweepWorld& w, const char* method, const Json::Value& p) {
  return w.env().Call("TANE.Core.Share.KeyManager.Key", 1, method, p);
}
std::string UuidOf(const char* name) {
  PTANESHARE s = SweepWorld::Record(name);
  // The text is copied into a string of its own before the record is freed; a missing record gives
  // an empty UUID.
  std::string uuid = s ? s->szUuid : "";
  TANEShareFree(s);
  return uuid;
}
// Opens the key the way its stored cypher type asks: type 0 with pass, type 1 with the machine
// key, where pass is ignored and callers hand in "". A missing store, a missing key or another
// type leaves the result empty, so a comparison with the expected password fails.
std::string Unseal(const std::string& location, const std::string& uuid, const char* pass) {
  std::unique_ptr<KeyStore> store(KeyStore::load_instance(location));
  std::unique_ptr<Key> key(store ? store->find_key(uuid) : nullptr);
  std::string out;
  if (key && key->get_cypher_type() == 0) key->decrypt(pass, out);
  if (key && key->get_cypher_type() == 1) {
    // The machine key is fetched with true to open a key, while StoreWithKeys fetches it with
    // false to seal one. The block belongs to the caller and is released with free.
    MACHINEKEY* m = TANEShareMachineKeyGet(true);
    key->decrypt(m, out);
    free(m);
  }
  return out;
}

// Plain shares "keys" and "other", a machine identity, nothing else.
void Identity(SweepWorld& w) {
  // StoreWithKeys and Unseal later ask for the machine key, so the identity is set up first.
  ASSERT_EQ(0, TANEShareMachineIdentityInit());
  ASSERT_TRUE(w.MakeShare("keys"));
  ASSERT_TRUE(w.MakeShare("other"));
}
// A store in "keys" with two passphrase keys and a machine key.
void StoreWithKeys(SweepWorld& w) {
  Identity(w);
  ASSERT_EQ(0, TANEShareKeyStoreInit(kPass, At(w, "keys")));
  std::unique_ptr<KeyStore> store(KeyStore::load_instance(At(w, "keys")));
  ASSERT_TRUE(store);
  MACHINEKEY* m = TANEShareMachineKeyGet(false);
  ASSERT_TRUE(Key::create_instance("uuid-a", "password a", kPass, store.get()));
  ASSERT_TRUE(Key::create_instance("uuid-b", "password b", kPass, store.get()));
  // The third argument picks the kind of key: kPass for the first two, the machine key for this
  // one. PassphraseChanged and LocationChanged need both kinds, since a new passphrase must reach
  // the former and leave the latter readable.
  ASSERT_TRUE(Key::create_instance("uuid-c", "password c", m, store.get()));
  free(m);
  ASSERT_TRUE(store->write_cfg());
}
// The UUID of "docs", read by the set-up (a call's own reads could meet the fault).
std::string gDocsUuid;

// An encrypted share "docs", locked, and an empty store in "keys".
void LockedWithStore(SweepWorld& w) {
  Identity(w);
  Json::Value info(Json::objectValue);
  info["encryption"] = true;
  info["enc_passwd"] = kPassword;
  ASSERT_TRUE(w.MakeShare("docs", info));
  // Creating the share leaves it unlocked, so it is unmounted here to give the cases a locked
  // folder.
  ASSERT_EQ(0, TANEShareEncShareUnmount("docs"));
  ASSERT_EQ(0, TANEShareKeyStoreInit(kPass, At(w, "keys")));
}
// An encrypted share "docs", locked, with its key in the store.
void LockedWithKey(SweepWorld& w) {
  LockedWithStore(w);
  // A fatal assertion in LockedWithStore returns only from that function. Without this test the
  // set-up would go on and use a store that may not exist.
  if (::testing::Test::HasFatalFailure()) return;
  std::unique_ptr<KeyStore> store(KeyStore::load_instance(At(w, "keys")));
  // Kept for CallKeyMount and CallKeyExport, which run later and take the UUID from here.
  gDocsUuid = UuidOf("docs");
  ASSERT_TRUE(Key::create_instance(gDocsUuid, kPassword, kPass, store.get()));
  ASSERT_TRUE(store->write_cfg());
}
// As LockedWithKey, without the key in the store, with a key file to add it from.
void LockedWithoutKey(SweepWorld& w) {
  LockedWithStore(w);
  if (::testing::Test::HasFatalFailure()) return;
  // The password in the file is the folder's own, so adding by file and adding by password must
  // lead to the same unsealed text in KeyAdded.
  ASSERT_EQ(0,
            TANEShareEncKeyFileWrite("/tmp/docs.key", TANEShareEncExportKeySaltGet(), kPassword));
}
// A store and automatic-mount keys of "keys" and "other".
void AutoKeys(SweepWorld& w) {
  Identity(w);
  ASSERT_EQ(0, TANEShareKeyStoreInit(kPass, At(w, "keys")));
  for (const char* n : {"keys", "other"}) {
    PTANESHARE s = SweepWorld::Record(n);
    // Each share gets a password made from its name, such as "keys password", so that Migrated can
    // tell if two keys were swapped.
    ASSERT_EQ(0, TANEShareEncKeySave(s, (std::string(n) + " password").c_str()));
    TANEShareFree(s);
  }
}

Json::Value CallInit(SweepWorld& w) {
  Json::Value p;
  p["share_name"] = "keys";
  p["passphrase"] = kPass;
  return StoreCall(w, "init", p);
}
Json::Value CallInitByPath(SweepWorld& w) {
  Json::Value p;
  // This location is outside both shares, so InitDone has to look for the store in a second place.
  p["share_path"] = "/usr/tane/etc/.encrypt";
  p["passphrase"] = kPass;
  return StoreCall(w, "init", p, 2);
}
void InitDone(SweepWorld& w, const Json::Value&, const Diff&) {
  std::unique_ptr<KeyStore> store(KeyStore::load_instance(At(w, "keys")));
  // Serves both init cases. Identity creates no store, so one found in "keys" came from CallInit,
  // and otherwise the path used by CallInitByPath is tried.
  if (!store) store.reset(KeyStore::load_instance("/usr/tane/etc/.encrypt"));
  ASSERT_TRUE(store);
  EXPECT_TRUE(store->verify_passphrase(kPass));
}

Json::Value CallChangePassphrase(SweepWorld& w) {
  Json::Value p;
  p["old_passphrase"] = kPass;
  p["new_passphrase"] = "the new one";
  return StoreCall(w, "change_passphrase", p);
}
void PassphraseChanged(SweepWorld& w, const Json::Value&, const Diff&) {
  EXPECT_EQ("password a", Unseal(At(w, "keys"), "uuid-a", "the new one"));
  EXPECT_EQ("password b", Unseal(At(w, "keys"), "uuid-b", "the new one"));
  // This key is sealed with the machine key, so no passphrase is needed and the change must not
  // have harmed it.
  EXPECT_EQ("password c", Unseal(At(w, "keys"), "uuid-c", ""));
}

Json::Value CallChangeLocation(SweepWorld& w) {
  Json::Value p;
  p["new_location"] = At(w, "other");
  p["old_passphrase"] = kPass;
  p["new_passphrase"] = "the new one";
  return StoreCall(w, "change_location", p);
}
void LocationChanged(SweepWorld& w, const Json::Value&, const Diff&) {
  // A move, not a copy: the old place must be empty of the store while its keys open at the new
  // one, under the new passphrase.
  EXPECT_FALSE(Exists(At(w, "keys") + "/.keystore"));
  EXPECT_EQ("password a", Unseal(At(w, "other"), "uuid-a", "the new one"));
  EXPECT_EQ("password c", Unseal(At(w, "other"), "uuid-c", ""));
}

Json::Value CallConfigSet(SweepWorld& w) {
  Json::Value p;
  p["eject_after_boot"] = true;
  return StoreCall(w, "set", p);
}
void EjectSet(SweepWorld& w, const Json::Value&, const Diff&) {
  std::unique_ptr<KeyStore> store(KeyStore::load_instance(At(w, "keys")));
  ASSERT_TRUE(store);
  EXPECT_TRUE(store->get_eject_after_boot());
}

Json::Value CallClone(SweepWorld& w) {
  unsigned char pk[32], sk[32];
  // The secret half is dropped, so the copied keys can't be opened here; that is why Cloned
  // compares UUIDs and not passwords.
  crypto_box_keypair(pk, sk);
  char b64[64];
  // 32 bytes make 44 base64 characters with padding, 45 with the closing null, which fits the 64
  // of the buffer.
  sodium_bin2base64(b64, sizeof(b64), pk, 32, sodium_base64_VARIANT_ORIGINAL);
  Json::Value p;
  p["src_share_name"] = "keys";
  p["dst_share_name"] = "other";
  p["dst_machine_uuid"] = "0b0b0b0b-1111-4222-8333-444455556666";
  p["dst_public_key"] = b64;
  p["passphrase"] = kPass;
  return StoreCall(w, "clone", p);
}
void Cloned(SweepWorld& w, const Json::Value&, const Diff&) {
  // The copy is loaded with the target machine's UUID, the same one that CallClone sent.
  std::unique_ptr<KeyStore> dst(
      KeyStore::load_instance(At(w, "other"), "0b0b0b0b-1111-4222-8333-444455556666"));
  ASSERT_TRUE(dst);
  // A key whose copy failed is logged and left out; every key copied is one of the source.
  std::unique_ptr<KeyStore> src(KeyStore::load_instance(At(w, "keys")));
  ASSERT_TRUE(src);
  // At most one key may be lost. With the three keys of StoreWithKeys, two copied pass (2 + 1 >=
  // 3) and one fails (1 + 1 < 3).
  EXPECT_GE(dst->get_keys().size() + 1, src->get_keys().size());
  for (const auto& key : dst->get_keys()) {
    std::unique_ptr<Key> there(src->find_key(key->get_share_uuid()));
    EXPECT_TRUE(there) << key->get_share_uuid();
  }
}

Json::Value CallKeySet(SweepWorld& w) {
  Json::Value items(Json::arrayValue), one;
  one["share_uuid"] = "uuid-a";
  one["description"] = "described";
  one["auto_mount"] = true;
  items.append(one);
  Json::Value p;
  p["key_array"] = items;
  p["passphrase"] = kPass;
  return KeyCall(w, "set", p);
}
void KeySetDone(SweepWorld& w, const Json::Value&, const Diff&) {
  std::unique_ptr<KeyStore> store(KeyStore::load_instance(At(w, "keys")));
  std::unique_ptr<Key> key(store->find_key("uuid-a"));
  ASSERT_TRUE(key);
  EXPECT_EQ("described", key->get_description());
  EXPECT_TRUE(key->get_mount_on_boot());
}

// Delete, mount and export take the same parameters, an array of UUIDs and the store's passphrase;
// append turns the null member into an array.
Json::Value OnUuids(SweepWorld& w, const char* method, const std::string& uuid) {
  Json::Value p;
  p["uuid_array"].append(uuid);
  p["passphrase"] = kPass;
  return KeyCall(w, method, p);
}
Json::Value CallKeyDelete(SweepWorld& w) { return OnUuids(w, "delete", "uuid-b"); }
void KeyDeleted(SweepWorld& w, const Json::Value&, const Diff&) {
  std::unique_ptr<KeyStore> store(KeyStore::load_instance(At(w, "keys")));
  EXPECT_FALSE(store->has_key("uuid-b"));
  // The neighbour key must survive, or a delete that emptied the whole store would pass.
  EXPECT_TRUE(store->has_key("uuid-a"));
}

Json::Value CallKeyAdd(SweepWorld& w) {
  Json::Value p;
  p["share_name"] = "docs";
  p["share_password"] = kPassword;
  p["share_cypher"] = 1;
  p["passphrase"] = kPass;
  return KeyCall(w, "add", p);
}
Json::Value CallKeyAddByFile(SweepWorld& w) {
  Json::Value p;
  p["share_name"] = "docs";
  p["share_password_file_tmp"] = tane::RootPath("/tmp/docs.key");
  // The cypher goes as the string "0" here, while CallKeyAdd sends the number 1, so the two cases
  // cover both types and both ways of writing them.
  p["share_cypher"] = "0";
  p["passphrase"] = kPass;
  return KeyCall(w, "add_by_file", p);
}
void KeyAdded(SweepWorld& w, const Json::Value&, const Diff&) {
  // Unseal goes by the type stored with the key, so one check fits both add cases; kPass matters
  // only for type 0.
  EXPECT_EQ(kPassword, Unseal(At(w, "keys"), UuidOf("docs"), kPass));
}

bool DocsMounted(SweepWorld& w) {
  StatePicture mounts;
  PictureMounts(w.Trees(), &mounts);
  // The answer comes from the picture of the mounts, not from the share's record, so it shows what
  // is really mounted.
  return mounts.count("mount:" + w.vol + "/docs") > 0;
}
Json::Value CallKeyMount(SweepWorld& w) { return OnUuids(w, "mount", gDocsUuid); }
void KeyMounted(SweepWorld& w, const Json::Value&, const Diff&) { EXPECT_TRUE(DocsMounted(w)); }
// The mount is the last step: a failure leaves the folder locked.
void KeyMountFailed(SweepWorld& w, const Json::Value& answer, const Diff& diff) {
  EXPECT_FALSE(DocsMounted(w)) << answer;
  EXPECT_TRUE(diff.empty()) << answer << "\n" << Joined(diff);
}

// The archive goes to standard output: kept out of the test's own output.
Json::Value CallKeyExport(SweepWorld& w) {
  // Text already buffered must go out first, or it would end up in /dev/null with the archive.
  fflush(stdout);
  const int saved = dup(1);
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, 1);
  // Descriptor 1 now refers to /dev/null by itself, so the extra one can go.
  close(null);
  Json::Value answer = OnUuids(w, "export", gDocsUuid);
  // Flushed while descriptor 1 still points to /dev/null: anything left in the buffer would
  // otherwise reach the real output after the next line.
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  // Streamed: nothing answered through the host.
  if (answer["error"]["code"] == 0)
    answer = Json::Value(Json::objectValue), answer["success"] = true;
  // An answer with error code 0 has become a bare success by now; one with another code goes on as
  // it was reported, for the failure check.
  return answer;
}
// Used for success and failure alike, since an export must leave the state as it was in both.
void NothingLeft(SweepWorld&, const Json::Value& answer, const Diff& diff) {
  EXPECT_TRUE(diff.empty()) << answer << "\n" << Joined(diff);
}

Json::Value CallMigrate(SweepWorld& w) {
  Json::Value p;
  p["overwrite"] = false;
  return w.env().Call("TANE.Core.Share.KeyManager.AutoKey", 1, "migrate", p);
}
void Migrated(SweepWorld& w, const Json::Value&, const Diff&) {
  // Both keys must land in the store of "keys", whichever share they belong to. The empty
  // passphrase works because Unseal opens type 1 keys with the machine key.
  EXPECT_EQ("keys password", Unseal(At(w, "keys"), UuidOf("keys"), ""));
  EXPECT_EQ("other password", Unseal(At(w, "keys"), UuidOf("other"), ""));
}

}  // namespace

namespace tane_test {

const std::vector<SweepCase>& KeyManagerSweepCases() {
  // A null failure check means that nothing may have changed. KeyMount has its own to look at the
  // mount as well. KeyExport is not marked readOnly, so its success is judged by the empty diff
  // and not by a reference answer. The rows that need kFuse are those whose set-up makes the
  // encrypted share "docs".
  static const std::vector<SweepCase> kCases = {
      {"KeyStoreInit", Need::kPlain, false, Identity, CallInit, InitDone, nullptr},
      {"KeyStoreInitByPath", Need::kPlain, false, Identity, CallInitByPath, InitDone, nullptr},
      {"KeyStoreChangePassphrase", Need::kPlain, false, StoreWithKeys, CallChangePassphrase,
       PassphraseChanged, nullptr},
      {"KeyStoreChangeLocation", Need::kPlain, false, StoreWithKeys, CallChangeLocation,
       LocationChanged, nullptr},
      {"KeyStoreSet", Need::kPlain, false, StoreWithKeys, CallConfigSet, EjectSet, nullptr},
      {"KeyStoreClone", Need::kPlain, false, StoreWithKeys, CallClone, Cloned, nullptr},
      {"KeySet", Need::kPlain, false, StoreWithKeys, CallKeySet, KeySetDone, nullptr},
      {"KeyDelete", Need::kPlain, false, StoreWithKeys, CallKeyDelete, KeyDeleted, nullptr},
      {"KeyAdd", Need::kFuse, false, LockedWithoutKey, CallKeyAdd, KeyAdded, nullptr},
      {"KeyAddByFile", Need::kFuse, false, LockedWithoutKey, CallKeyAddByFile, KeyAdded, nullptr},
      {"KeyMount", Need::kFuse, false, LockedWithKey, CallKeyMount, KeyMounted, KeyMountFailed},
      {"KeyExport", Need::kFuse, false, LockedWithKey, CallKeyExport, NothingLeft, NothingLeft},
      {"AutoKeyMigrate", Need::kPlain, false, AutoKeys, CallMigrate, Migrated, nullptr},
  };
  return kCases;
}

}  // namespace tane_test
