// The key manager through the module: a machine identity, plain shares for stores, the
// KeyManager API rows, and what a test reads back (store files, keys opened with the
// library).
#pragma once

#include <json/json.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "module/share/share_create_fixture.h"
#include "support/file_read.h"
#include "support/json_text.h"
#include "support/share_record.h"
#include "tane/keystore/keystore.h"
#include "tane/base/root.h"

namespace tane_test {

// Calls of the KeyManager APIs and reads of store files, for any fixture with a ModuleEnv.
class KeyManagerCalls {
 public:
  explicit KeyManagerCalls(ModuleEnv& env) : env_(env) {}
  Json::Value Store(const char* method, const Json::Value& params, int version = 1) {
    return env_.Call("TANE.Core.Share.KeyManager.Store", version, method, params);
  }
  Json::Value Key(const char* method, const Json::Value& params) {
    return env_.Call("TANE.Core.Share.KeyManager.Key", 1, method, params);
  }
  Json::Value Machine() {
    return env_.Call("TANE.Core.Share.KeyManager.MachineKey", 1, "get", Json::objectValue);
  }
  Json::Value Auto(const char* method, const Json::Value& params) {
    return env_.Call("TANE.Core.Share.KeyManager.AutoKey", 1, method, params);
  }
  Json::Value InitIn(const std::string& share, const std::string& passphrase) {
    Json::Value p;
    p["share_name"] = share;
    p["passphrase"] = passphrase;
    return Store("init", p);
  }
  Json::Value InitAt(const std::string& path, const std::string& passphrase) {
    Json::Value p;
    p["share_path"] = path;
    p["passphrase"] = passphrase;
    return Store("init", p, 2);
  }
  Json::Value Verify(const std::string& passphrase) {
    Json::Value p;
    p["passphrase"] = passphrase;
    return Store("verify", p);
  }
  Json::Value Explore() { return Store("explore", Json::objectValue); }
  Json::Value ChangeLocation(const std::string& to, const std::string& oldPass,
                             const std::string& newPass) {
    Json::Value p;
    p["new_location"] = to;
    p["old_passphrase"] = oldPass;
    p["new_passphrase"] = newPass;
    return Store("change_location", p);
  }
  // Key add: the key of share name from its password, into the store opened with passphrase.
  Json::Value AddKey(const std::string& name, const std::string& password, int cypher,
                     const std::string& passphrase) {
    Json::Value p;
    p["share_name"] = name;
    p["share_password"] = password;
    p["share_cypher"] = cypher;
    p["passphrase"] = passphrase;
    return Key("add", p);
  }
  // A Key method taking uuid_array and passphrase.
  Json::Value OnUuids(const char* method, const Json::Value& uuids, const std::string& pass) {
    Json::Value p;
    p["uuid_array"] = uuids;
    p["passphrase"] = pass;
    return Key(method, p);
  }

  // The store file of a location (system location under the root).
  static std::string StoreFile(const std::string& location) {
    const std::string folder =
        location == kTaneKeyStoreSystemLocation ? tane::RootPath(location) : location;
    return folder + "/.keystore";
  }
  static std::string Read(const std::string& path) { return ReadFileBytes(path); }
  static Json::Value ReadJson(const std::string& path) {
    return tane_test::ParseJson(tane_test::ReadFileBytes(path));
  }
  // The store at location opened with the library (this machine's), or null.
  static std::unique_ptr<KeyStore> Open(const std::string& location) {
    return std::unique_ptr<KeyStore>(KeyStore::load_instance(location));
  }
  // Adds a type-0 or type-1 key for uuid holding password to the store at location.
  static bool AddRaw(const std::string& location, const std::string& uuid,
                     const std::string& password, const std::string& passphrase, int type) {
    auto store = Open(location);
    if (!store) return false;
    bool made = false;
    if (type == 0) {
      made = ::Key::create_instance(uuid, password, passphrase, store.get());
    } else {
      MACHINEKEY* m = TANEShareMachineKeyGet(false);
      made = m && ::Key::create_instance(uuid, password, m, store.get());
      free(m);
    }
    return made && store->write_cfg();
  }
  // The password a key of the store at location holds, "" when it does not open.
  static std::string Unseal(const std::string& location, const std::string& uuid,
                            const std::string& passphrase) {
    auto store = Open(location);
    if (!store) return "";
    std::unique_ptr<::Key> key(store->find_key(uuid));
    if (!key) return "";
    std::string out;
    if (key->get_cypher_type() == 0) {
      key->decrypt(passphrase, out);
    } else {
      MACHINEKEY* m = TANEShareMachineKeyGet(true);
      if (m) key->decrypt(m, out);
      free(m);
    }
    return out;
  }
  static int TypeOf(const std::string& location, const std::string& uuid) {
    auto store = Open(location);
    std::unique_ptr<::Key> key(store ? store->find_key(uuid) : nullptr);
    return key ? key->get_cypher_type() : -1;
  }

 private:
  ModuleEnv& env_;
};

// Stores in plain shares: a volume, a machine identity and shares "keys" and "other".
class KeyStoreModuleTest : public ShareModuleTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, TANEShareMachineIdentityInit());
    vol_ = AddVolume();
    AddRecord("keys", vol_);
    AddRecord("other", vol_);
  }
  std::string SharePath(const std::string& name) { return vol_ + "/" + name; }

  std::string vol_;
  KeyManagerCalls km_{env_};
};

}  // namespace tane_test
