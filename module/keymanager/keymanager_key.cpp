// Keys: Key `list`, `add`, `add_by_file`, `set`, `delete` and `mount`, with the password check
// and the addition that `add` and `add_by_file` share.
#include <climits>
#include <cstdlib>

#include "keymanager/keymanager_handler.h"
#include "tane/crypto/crypto.h"
#include "tane/share/attr.h"

using tane::ShareOwner;
using tane::module::kCodeBadKeyFile;
using tane::module::kCodeDefault;
using tane::module::kCodeWrongPassphrase;
using tane::module::kCodeWrongPassword;
using tane::module::KeyPtr;
using tane::module::KeyStorePtr;
using tane::module::kTypeArray;
using tane::module::kTypeInt;
using tane::module::kTypeObjectArray;
using tane::module::kTypeString;
using tane::module::MachineKeyPtr;
using tane::module::Rules;
using tane::module::Secret;
using tane::module::TextOf;

namespace {

// A cypher number outside the int range is read as the nearest int (no cypher has that
// number, so the key is refused as any unknown cypher is).
int ClampedCypher(long long value) {
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

}  // namespace

// Gives the same false for a share that cannot be read and for a password that does not open it;
// only the log tells them apart. It sets no error code, which is left to AddKey. ShareOwner
// releases the record on each return.
bool ShareKeyManagerHandler::VerifySharePassword(const std::string& name,
                                                 const std::string& password) {
  ShareOwner share;
  if (TANEShareGet(name.c_str(), share.addr()) != 0) {
    MLOG_ERR("%s:%d fail to get share: %s", name.c_str());
    return false;
  }
  if (TANEShareEncKeyVerify(share.get(), password.c_str()) < 0) {
    MLOG_ERR("%s:%d password is incorrect: %s", name.c_str());
    return false;
  }
  return true;
}

// Makes its checks before it creates anything: the store, its passphrase, the share's UUID, and
// that the store has no key for that UUID yet. Then the key is made and the store's settings are
// written. A failure gives -1 without setting a code, so AddKey answers 3300 for all of them, a
// wrong store passphrase included.
int ShareKeyManagerHandler::AddKeyToStore(const std::string& name, int cypher,
                                          const std::string& passphrase,
                                          const std::string& password) {
  KeyStorePtr store = GetKeyStore();
  if (!store) {
    MLOG_ERR("%s:%d fail to get keystore");
    return -1;
  }
  // Needed for both cyphers, although with cypher 1 the passphrase does not seal the key.
  if (!store->verify_passphrase(passphrase)) {
    MLOG_ERR("%s:%d fail to verify passphrase of keymanager");
    return -1;
  }
  // A UUID in text form has 36 characters; the 37th byte is for the closing NUL.
  char uuid[37] = {0};
  {
    // The record serves only to get the UUID, and the inner block releases it before the key is
    // made.
    ShareOwner share;
    if (TANEShareGet(name.c_str(), share.addr()) != 0) {
      MLOG_ERR("%s:%d fail to get share: %s", name.c_str());
      return -1;
    }
    if (TANEShareUuidGet(share.get(), uuid, sizeof(uuid)) < 0) {
      MLOG_ERR("%s:%d fail to get share uuid: %s", name.c_str());
      return -1;
    }
  }
  // A share has at most one key here: a second is refused, not put in place of the first, so the
  // old key has to be deleted before another is added.
  if (store->has_key(uuid)) {
    MLOG_ERR("%s:%d fail to add key due to it's already existed");
    return -1;
  }
  // Cypher 0 seals the share's password with the passphrase, 1 with the machine key. UnsealKey
  // chooses by the same two numbers, so a change here must be made there too.
  if (cypher == 0) {
    if (!Key::create_instance(uuid, password, passphrase, store.get())) return -1;
  } else if (cypher == 1) {
    MachineKeyPtr machine = tane::module::GetMachineKey();
    if (!machine) {
      MLOG_ERR("%s:%d failed to get machine key");
      return -1;
    }
    if (!Key::create_instance(uuid, password, machine.get(), store.get())) return -1;
  } else {
    MLOG_ERR("%s:%d unknown cypher: %d", cypher);
    return -1;
  }
  if (!store->write_cfg()) {
    MLOG_ERR("%s:%d fail to write config");
    return -1;
  }
  return 0;
}

// Tries the password on the share before the store is touched, so a password that does not open
// the share is never stored. The first step answers 3308 for any failure, even a share that does
// not exist; the second answers 3300.
bool ShareKeyManagerHandler::AddKey(const std::string& name, int cypher,
                                    const std::string& passphrase, const std::string& password) {
  if (!VerifySharePassword(name, password)) {
    MLOG_ERR("%s:%d fail to verify password: %s", name.c_str());
    return Fail(kCodeWrongPassword);
  }
  if (AddKeyToStore(name, cypher, passphrase, password) < 0) {
    MLOG_ERR("%s:%d fail to add key to store: %s", name.c_str());
    return Fail(kCodeDefault);
  }
  return true;
}

// Answers {keys: [...]}: the keys of existing shares, without key material.
void ShareKeyManagerHandler::KeyList() {
  Answer([&](Json::Value& data) {
    std::map<std::string, std::string> shares;
    TANEShareEncShareUuidMapBuild(shares);
    // Set before the store is looked for, so that without a store the client still gets success
    // with an empty array.
    data["keys"] = Json::Value(Json::arrayValue);
    KeyStorePtr store = GetKeyStore();
    if (!store) {
      MLOG(LOG_DEBUG, "%s:%d fail to get keystore");
      return true;
    }
    for (const auto& key : store->get_keys()) {
      auto it = shares.find(key->get_share_uuid());
      // A key whose share is not in the map stays in the store and is just left out of the answer.
      if (it == shares.end()) continue;
      Json::Value one = key->to_json_cfg();
      one["share_uuid"] = it->first;
      one["share_name"] = it->second;
      data["keys"].append(one);
    }
    return true;
  });
}

// Answers null; 3308 when share_password does not open the share.
void ShareKeyManagerHandler::KeyAdd() {
  Answer([&](Json::Value&) {
    if (!CheckRules(Rules()
                        .Add("share_name", kTypeString, true)
                        .Add("share_password", kTypeString, true)
                        .Add("share_cypher", kTypeInt, true)
                        .Add("passphrase", kTypeString, true)))
      return false;
    Secret password(StringParam("share_password"));
    Secret passphrase(StringParam("passphrase"));
    return AddKey(StringParam("share_name"), ClampedCypher(Param("share_cypher").asInt64()),
                  passphrase.text, password.text);
  });
}

// As add, the share's password read from the uploaded key file. Answers null; 3326 when the
// file is no intact key file. The upload is left as it is.
void ShareKeyManagerHandler::KeyAddByFile() {
  Answer([&](Json::Value&) {
    Secret buffer(std::string(4096, '\0'));
    if (!CheckRules(Rules()
                        .Add("share_name", kTypeString, true)
                        .Add("share_password_file_tmp", kTypeString, true)
                        .Add("share_cypher", kTypeString, true)
                        .Add("passphrase", kTypeString, true)))
      return false;
    const std::string name = StringParam("share_name");
    const std::string file = StringParam("share_password_file_tmp");
    const int cypher = ClampedCypher(strtoll(StringParam("share_cypher").c_str(), nullptr, 10));
    Secret passphrase(StringParam("passphrase"));
    if (TANEShareEncKeyFileRead(file.c_str(), TANEShareEncExportKeySaltGet(), &buffer.text[0],
                                static_cast<int>(buffer.text.size())) < 0) {
      if (KLIBCErrGet() == TANE_ERR_WRONG_KEY) Fail(kCodeBadKeyFile);
      MLOG_PLAT("%s:%d fail to read key file of share %s [0x%04X %s:%d]", name.c_str());
      return false;
    }
    Secret password(std::string(buffer.text.c_str()));
    return AddKey(name, cypher, passphrase.text, password.text);
  });
}

// Sets description and automatic mount of the listed keys (unknown UUIDs ignored). Answers
// null; 3344 a wrong passphrase.
void ShareKeyManagerHandler::KeySet() {
  Answer([&](Json::Value&) {
    // The store may be null here. It is judged in OpenStore, after the rules, so a bad parameter
    // answers 403 whether or not there is a store.
    KeyStorePtr store = GetKeyStore();
    if (!CheckRules(
            Rules().Add("key_array", kTypeObjectArray, true).Add("passphrase", kTypeString, true)))
      return false;
    Secret passphrase(StringParam("passphrase"));
    if (!OpenStore(store, passphrase.text, kCodeWrongPassphrase)) return false;
    for (const Json::Value& item : Param("key_array")) {
      KeyPtr key(store->find_key(TextOf(item["share_uuid"])));
      if (!key) continue;
      // A field that is absent or of the wrong type is left alone: an item with only a description
      // keeps its automatic mount setting.
      if (item["description"].isString()) key->set_description(item["description"].asString());
      if (item["auto_mount"].isBool()) key->set_mount_on_boot(item["auto_mount"].asBool());
      // Hands the edited key back to the store; the settings are written once, after the loop.
      store->set_key(*key);
    }
    if (store->write_cfg()) return true;
    MLOG_ERR("%s:%d fail to write config");
    return Fail(kCodeDefault);
  });
}

// Removes the listed keys (unknown UUIDs logged). Answers null; 3344 a wrong passphrase.
void ShareKeyManagerHandler::KeyDelete() {
  Answer([&](Json::Value&) {
    KeyStorePtr store = GetKeyStore();
    if (!CheckRules(
            Rules().Add("uuid_array", kTypeArray, true).Add("passphrase", kTypeString, true)))
      return false;
    Secret passphrase(StringParam("passphrase"));
    if (!OpenStore(store, passphrase.text, kCodeWrongPassphrase)) return false;
    for (const Json::Value& item : Param("uuid_array")) {
      const std::string uuid = TextOf(item);
      // A key that cannot be removed neither stops the loop nor fails the request: with three
      // UUIDs listed and one unknown, the other two are still removed and the answer is success
      // once the settings are written.
      if (!store->destroy_key(uuid)) MLOG_ERR("%s:%d fail to remove key: %s", uuid.c_str());
    }
    if (store->write_cfg()) return true;
    MLOG_ERR("%s:%d fail to write config");
    return Fail(kCodeDefault);
  });
}

// A false result tells the caller to pass over this UUID, so no error code is set. The UUID must
// have both a key in the store and a share in the map. The machine key is used only for type 1;
// OpenForUuids has already refused the request if there is none.
bool ShareKeyManagerHandler::UnsealKey(KeyStore* store, const std::string& uuid,
                                       const std::string& passphrase, const MACHINEKEY* machine,
                                       const std::map<std::string, std::string>& shares,
                                       std::string* name, Secret* password) {
  KeyPtr key(store->find_key(uuid));
  if (!key) {
    MLOG_ERR("%s:%d no key for %s, ignore it", uuid.c_str());
    return false;
  }
  auto it = shares.find(uuid);
  if (it == shares.end()) {
    MLOG_ERR("%s:%d no share for %s, ignore it", uuid.c_str());
    return false;
  }
  *name = it->second;
  const int type = key->get_cypher_type();
  if (type == 0) return key->decrypt(passphrase, password->text);
  if (type == 1) return key->decrypt(machine, password->text);
  MLOG_ERR("%s:%d unknown cypher: %d for %s, ignore it", type, name->c_str());
  return false;
}

// On success both the store and the machine key are set, so callers use them without a test. Both
// are fetched first but judged after the rules, so a bad parameter answers 403 in any case.
bool ShareKeyManagerHandler::OpenForUuids(MachineKeyPtr* machine, KeyStorePtr* store,
                                          Secret* passphrase) {
  *machine = tane::module::GetMachineKey();
  *store = GetKeyStore();
  if (!CheckRules(Rules().Add("uuid_array", kTypeArray, true).Add("passphrase", kTypeString, true)))
    return false;
  passphrase->text = StringParam("passphrase");
  // The machine key is required even when all the listed keys are sealed with the passphrase, as
  // their types are read later, in UnsealKey. No code is set, so the answer is 3300.
  if (!*store || !*machine) {
    MLOG_ERR("%s:%d fail to get keystore");
    return false;
  }
  return OpenStore(*store, passphrase->text, kCodeWrongPassphrase);
}

// Unlocks the listed shares with their stored keys, in order; stops at the first that fails
// (3300), the earlier ones staying unlocked. Answers null; 3344 a wrong passphrase.
void ShareKeyManagerHandler::KeyMount() {
  Answer([&](Json::Value&) {
    MachineKeyPtr machine;
    KeyStorePtr store;
    Secret passphrase;
    if (!OpenForUuids(&machine, &store, &passphrase)) return false;
    // Maps UUID to share name and is built once for the whole list.
    std::map<std::string, std::string> shares;
    if (TANEShareEncShareUuidMapBuild(shares) < 0) {
      MLOG_ERR("%s:%d fail to build uuid map");
      return false;
    }
    for (const Json::Value& item : Param("uuid_array")) {
      std::string name;
      // Declared inside the loop so that one share's password is wiped before the next is
      // unsealed.
      Secret password;
      if (!UnsealKey(store.get(), TextOf(item), passphrase.text, machine.get(), shares, &name,
                     &password))
        continue;
      // Only a failed mount ends the loop; UUIDs that UnsealKey passes over do not. If the first
      // of three has no key, the second is still tried, and if its mount fails the third is not.
      if (TANEShareEncShareMount(name.c_str(), password.text.c_str()) < 0) {
        MLOG_ERR("%s:%d fail to mount share: %s", name.c_str());
        return Fail(kCodeDefault);
      }
    }
    return true;
  });
}
