// Key: one share's sealed password in a store; sealing, opening and cloning into another
// store.
#include <memory>

#include "keystore/keystore_io.h"
#include "keystore/store_image.h"
#include "tane/base/error.h"
#include "tane/keystore/keystore.h"
#include "tane/base/testing.h"

using tane::keystore::Wipe;

// Makes a key of type 0, sealed under the key that the store derives from passphrase. A null store
// or a passphrase that yields no key gives TANE_ERR_WRONG_PASSWORD; an empty or already present
// uuid gives TANE_ERR_DEST_EXISTS. The file gets the new key only with write_cfg.
bool Key::create_instance(const std::string& uuid, const std::string& password,
                          const std::string& passphrase, KeyStore* store) {
  TANE_FAULT_POINT_RET("Key::create_instance", false);
  const std::string* kek = store ? store->Kek(passphrase) : nullptr;
  if (!kek || uuid.empty() || store->has_key(uuid)) {
    KLIBCErrSet(kek ? TANE_ERR_DEST_EXISTS : TANE_ERR_WRONG_PASSWORD);
    return false;
  }
  std::unique_ptr<Key> key(new Key());
  key->uuid_ = uuid;
  key->type_ = 0;
  if (!tane::keystore::SealWithKek(*kek, uuid, password, &key->sealed_)) {
    KLIBCErrSet(TANE_ERR_IO);
    return false;
  }
  return store->AddKey(std::move(key));
}

// Makes a key of type 1, which opens with the machine key and does not depend on the store's
// passphrase.
bool Key::create_instance(const std::string& uuid, const std::string& password,
                          const MACHINEKEY* machine, KeyStore* store) {
  TANE_FAULT_POINT_RET("Key::create_instance", false);
  if (!store || !machine || uuid.empty() || store->has_key(uuid)) {
    KLIBCErrSet(store && machine ? TANE_ERR_DEST_EXISTS : TANE_ERR_BAD_PARAM);
    return false;
  }
  std::unique_ptr<Key> key(new Key());
  key->uuid_ = uuid;
  key->type_ = 1;
  if (!tane::keystore::SealToMachine(machine, password, &key->sealed_)) {
    KLIBCErrSet(TANE_ERR_IO);
    return false;
  }
  return store->AddKey(std::move(key));
}

// Works only for type 0 and only while the key has a store, which supplies the derived key; a
// wrong passphrase and a wrong type end in the same error.
bool Key::decrypt(const std::string& passphrase, std::string& out) const {
  out.clear();
  const std::string* kek = store_ ? store_->Kek(passphrase) : nullptr;
  if (type_ != 0 || !kek || !tane::keystore::OpenWithKek(*kek, uuid_, sealed_, &out)) {
    KLIBCErrSet(TANE_ERR_WRONG_KEY);
    return false;
  }
  return true;
}

// Needs no store, as the machine key alone opens the sealed text.
bool Key::decrypt(const MACHINEKEY* machine, std::string& out) const {
  out.clear();
  if (type_ != 1 || !tane::keystore::OpenWithMachine(machine, sealed_, &out)) {
    KLIBCErrSet(TANE_ERR_WRONG_KEY);
    return false;
  }
  return true;
}

// Opens the password and seals it anew, because dst derives its own key and could not open the old
// sealed text. Each failure gives TANE_ERR_WRONG_KEY, even when dst already has the uuid.
bool Key::clone_to_store(const std::string& srcPassphrase, const std::string& dstPassphrase,
                         KeyStore* dst) const {
  TANE_FAULT_POINT_RET("Key::clone_to_store", false);
  std::string password;
  const std::string* kek = dst ? dst->Kek(dstPassphrase) : nullptr;
  bool ok = kek && decrypt(srcPassphrase, password);
  if (ok) {
    std::unique_ptr<Key> copy(new Key(*this));
    ok = tane::keystore::SealWithKek(*kek, uuid_, password, &copy->sealed_) &&
         dst->AddKey(std::move(copy));
  }
  // Reached on failure too, which is why the result is carried in ok instead of returned early.
  Wipe(&password);
  if (!ok) KLIBCErrSet(TANE_ERR_WRONG_KEY);
  return ok;
}

bool Key::clone_to_store(const std::string& srcPassphrase, const MACHINEKEY* dstMachine,
                         KeyStore* dst) const {
  TANE_FAULT_POINT_RET("Key::clone_to_store", false);
  std::string password;
  bool ok = dst && dstMachine && decrypt(srcPassphrase, password);
  if (ok) {
    std::unique_ptr<Key> copy(new Key(*this));
    // The source was of type 0, or decrypt would have failed. Left at 0, the copy would be refused
    // by the machine form of decrypt.
    copy->type_ = 1;
    ok = tane::keystore::SealToMachine(dstMachine, password, &copy->sealed_) &&
         dst->AddKey(std::move(copy));
  }
  Wipe(&password);
  if (!ok) KLIBCErrSet(TANE_ERR_WRONG_KEY);
  return ok;
}

bool Key::clone_to_store(const MACHINEKEY* srcMachine, const MACHINEKEY* dstMachine,
                         KeyStore* dst) const {
  TANE_FAULT_POINT_RET("Key::clone_to_store", false);
  std::string password;
  bool ok = dst && dstMachine && decrypt(srcMachine, password);
  if (ok) {
    // The type needs no change: decrypt with a machine key accepts only type 1, and the copy is
    // sealed to a machine again.
    std::unique_ptr<Key> copy(new Key(*this));
    ok = tane::keystore::SealToMachine(dstMachine, password, &copy->sealed_) &&
         dst->AddKey(std::move(copy));
  }
  Wipe(&password);
  if (!ok) KLIBCErrSet(TANE_ERR_WRONG_KEY);
  return ok;
}

// Gives the settings only; the sealed password is left out.
Json::Value Key::to_json_cfg() const {
  Json::Value v(Json::objectValue);
  v["share_uuid"] = uuid_;
  v["cypher_type"] = type_;
  v["description"] = description_;
  v["auto_mount"] = mountOnBoot_;
  return v;
}
