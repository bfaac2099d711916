// MachineKey `get`, AutoKey `list` and `migrate`, and Store `clone` (a store for another
// machine, made from this machine's store).
#include <cstdlib>

#include "keymanager/keymanager_handler.h"

using tane::module::KeyStorePtr;
using tane::module::kTypeBool;
using tane::module::kTypeString;
using tane::module::MachineKeyPtr;
using tane::module::Rules;
using tane::module::Secret;
using tane::module::StoreUndo;

// Answers {machine_uuid, public_key}: the public half only.
void ShareKeyManagerHandler::MachineKeyGet() {
  Answer([&](Json::Value& data) {
    const std::string publicKey = TANEShareBase64PublicMachineKeyGet();
    const std::string uuid = TANEShareMachineUuidGet();
    if (publicKey.empty()) {
      MLOG_ERR("%s:%d fail to get public key of Share Key Manager");
      return false;
    }
    if (uuid.empty()) {
      MLOG_ERR("%s:%d fail to get machine uuid of Share Key Manager");
      return false;
    }
    data["machine_uuid"] = uuid;
    data["public_key"] = publicKey;
    return true;
  });
}

// Answers {keys: [{share_name, share_status}]}: "Existed" when the store holds the share's
// key, else "New".
void ShareKeyManagerHandler::AutoKeyList() {
  Answer([&](Json::Value& data) {
    KeyStorePtr store = GetKeyStore();
    data["keys"] = Json::Value(Json::arrayValue);
    std::map<std::string, std::string> keys;
    if (TANEShareAutoMountKeyList(keys) < 0) {
      MLOG_ERR("%s:%d fail to list auto-mount keys");
      return false;
    }
    for (const auto& entry : keys) {
      Json::Value one(Json::objectValue);
      one["share_name"] = entry.first;
      one["share_status"] = store && store->has_key(entry.second) ? "Existed" : "New";
      data["keys"].append(one);
    }
    return true;
  });
}

// Copies the automatic-mount keys into the store; overwrite replaces keys it holds. Answers
// null.
void ShareKeyManagerHandler::AutoKeyMigrate() {
  Answer([&](Json::Value&) {
    if (!CheckRules(Rules().Add("overwrite", kTypeBool, true))) return false;
    const bool overwrite = Param("overwrite").asBool();
    std::map<std::string, std::string> keys;
    if (TANEShareAutoMountKeyList(keys) < 0) {
      MLOG_ERR("%s:%d fail to list auto-mount keys");
      return false;
    }
    if (TANEShareAutoMountKeyMigrate(keys, overwrite) < 0) {
      MLOG_ERR("%s:%d fail to migrate auto-mount keys");
      return false;
    }
    return true;
  });
}

// Makes in dst_share_name a store for the machine dst_machine_uuid (public key
// dst_public_key) holding every key of the store in src_share_name (a key that fails is
// logged and left out). The source store is not changed; the new store goes again when a
// step before the end fails. Answers null.
void ShareKeyManagerHandler::KeyManagerClone() {
  Answer([&](Json::Value&) {
    if (!CheckRules(Rules()
                        .Add("src_share_name", kTypeString, true)
                        .Add("dst_share_name", kTypeString, true)
                        .Add("dst_machine_uuid", kTypeString, true)
                        .Add("dst_public_key", kTypeString, true)
                        .Add("passphrase", kTypeString, true)))
      return false;
    const std::string dstUuid = StringParam("dst_machine_uuid");
    Secret passphrase(StringParam("passphrase"));
    const std::string dstPath = SharePathOfName(StringParam("dst_share_name"));
    if (TANEShareKeyStoreInit(passphrase.text, dstPath, dstUuid) < 0) {
      MLOG_PLAT("%s:%d fail to init keystore in %s, %s[0x%04X %s:%d]", dstPath.c_str(),
                dstUuid.c_str());
      return false;
    }
    StoreUndo undo{dstPath};
    KeyStorePtr dst(KeyStore::load_instance(dstPath, dstUuid));
    if (!dst) {
      MLOG_ERR("%s:%d fail to read keystore: %s", dstPath.c_str());
      return false;
    }
    const std::string srcPath = SharePathOfName(StringParam("src_share_name"));
    KeyStorePtr src(srcPath.empty() ? nullptr : KeyStore::load_instance(srcPath));
    if (!src) {
      MLOG_ERR("%s:%d fail to read keystore: %s", srcPath.c_str());
      return false;
    }
    MachineKeyPtr machine = tane::module::GetMachineKey();
    if (!machine) return false;
    MachineKeyPtr other(TANESharePublicMachineKeyConvert(StringParam("dst_public_key")), free);
    if (!other) return false;
    if (!src->verify_passphrase(passphrase.text)) {
      MLOG_ERR("%s:%d fail to verify passphrase of keymanager");
      return false;
    }
    // A key that cannot be copied is logged by the routine and left out; the others are
    // carried.
    CloneKeysToStore(src.get(), passphrase.text, passphrase.text, machine.get(), other.get(),
                     dst.get());
    dst->set_eject_after_boot(src->get_eject_after_boot());
    if (!dst->write_cfg()) {
      MLOG_ERR("%s:%d fail to write config");
      return false;
    }
    undo.keep = true;
    return true;
  });
}
