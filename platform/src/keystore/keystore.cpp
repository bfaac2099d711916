// KeyStore: a store file's view and the changes made to it, written under the store's lock
// on top of the file as it is then.
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "keystore/keystore_io.h"
#include "keystore/store_image.h"
#include "tane/base/error.h"
#include "tane/keystore/keystore.h"
#include "tane/base/testing.h"

using tane::keystore::FolderOf;
using tane::keystore::KeyRecord;
using tane::keystore::StoreImage;
using tane::keystore::Wipe;

// One change made through a KeyStore object, replayed by write_cfg.
struct KeyStore::Change {
  // kind decides which of the fields below count; the others keep their defaults.
  enum Kind { kAdd, kMeta, kRemove, kEject, kRekey } kind = kAdd;
  KeyRecord key;        // kAdd: the whole key; kMeta: uuid and settings; kRemove: uuid
  // Compared with the file's sealing on replay, since a key sealed under another one would not
  // open with the file's passphrase.
  Sealing sealedUnder;  // kAdd of a type-0 key: the sealing it was sealed under
  bool eject = false;
  Sealing oldSealing, newSealing;  // kRekey
  std::string oldKek, newKek;      // kRekey (wiped)
};

namespace {

// The sealed text comes as a parameter because a kMeta record goes without it.
KeyRecord RecordOf(const Key& key, const std::string& sealed) {
  KeyRecord r;
  r.uuid = key.get_share_uuid();
  r.type = key.get_cypher_type();
  r.description = key.get_description();
  r.mountOnBoot = key.get_mount_on_boot();
  r.sealed = sealed;
  return r;
}

std::vector<KeyRecord>::iterator FindRecord(StoreImage* image, const std::string& uuid) {
  return std::find_if(image->keys.begin(), image->keys.end(),
                      [&uuid](const KeyRecord& r) { return r.uuid == uuid; });
}

}  // namespace

KeyStore::KeyStore() = default;

// derived_ holds passphrases and derived keys in clear, and unwritten kRekey changes hold keys
// too, so they are overwritten before the memory is released. Changes not yet written are lost
// with the object.
KeyStore::~KeyStore() {
  for (auto& d : derived_) {
    Wipe(&d.first);
    Wipe(&d.second);
  }
  for (Change& c : changes_) {
    Wipe(&c.oldKek);
    Wipe(&c.newKek);
  }
}

// Replaces the whole view, so references to earlier elements of keys_ end here. store_ must point
// back to this object, because opening by passphrase asks it for the derived key.
void KeyStore::TakeKeys(const std::vector<KeyRecord>& records) {
  keys_.clear();
  for (const KeyRecord& r : records) {
    std::unique_ptr<Key> key(new Key());
    key->store_ = this;
    key->uuid_ = r.uuid;
    key->type_ = r.type;
    key->description_ = r.description;
    key->mountOnBoot_ = r.mountOnBoot;
    key->sealed_ = r.sealed;
    keys_.push_back(std::move(key));
  }
}

KeyStore* KeyStore::load_instance(const std::string& location) {
  const std::string uuid = TANEShareMachineUuidGet();
  if (uuid.empty()) {
    KLIBCErrSet(TANE_ERR_NOT_FOUND);
    return nullptr;
  }
  return load_instance(location, uuid);
}

KeyStore* KeyStore::load_instance(const std::string& location, const std::string& machineUuid) {
  TANE_FAULT_POINT_RET("KeyStore::load_instance", nullptr);
  StoreImage image;
  const int read = tane::keystore::ReadImage(FolderOf(location), &image);
  // A store made for another machine is treated like a missing one. A negative read is a failure
  // of its own, and its error is not replaced here.
  if (read <= 0 || image.machineUuid != machineUuid) {
    if (read >= 0) KLIBCErrSet(TANE_ERR_NOT_FOUND);
    return nullptr;
  }
  KeyStore* store = new KeyStore();
  store->location_ = location;
  store->machineUuid_ = image.machineUuid;
  store->eject_ = image.eject;
  store->sealing_.reset(new Sealing(image.sealing));
  store->TakeKeys(image.keys);
  return store;
}

// Derives once for each passphrase and answers from derived_ after that. Null means an empty
// passphrase or one that Derive does not accept, which is all that verify_passphrase tests.
const std::string* KeyStore::Kek(const std::string& passphrase) const {
  // sodium_memcmp takes one length for both sides, so the sizes must be found equal first.
  for (const auto& d : derived_)
    if (d.first.size() == passphrase.size() &&
        sodium_memcmp(d.first.data(), passphrase.data(), passphrase.size()) == 0)
      return &d.second;
  std::string kek;
  if (passphrase.empty() || !tane::keystore::Derive(passphrase, *sealing_, &kek)) return nullptr;
  derived_.emplace_back(passphrase, kek);
  Wipe(&kek);
  return &derived_.back().second;
}

bool KeyStore::verify_passphrase(const std::string& passphrase) const {
  return Kek(passphrase) != nullptr;
}

// Changes the view at once and queues a kRekey; the file keeps the old passphrase until write_cfg
// replays it.
bool KeyStore::change_passphrase(const std::string& oldPassphrase,
                                 const std::string& newPassphrase) {
  TANE_FAULT_POINT_RET("KeyStore::change_passphrase", false);
  const std::string* old = Kek(oldPassphrase);
  if (!old || newPassphrase.empty()) {
    KLIBCErrSet(TANE_ERR_WRONG_PASSWORD);
    return false;
  }
  Change c;
  c.kind = Change::kRekey;
  c.oldSealing = *sealing_;
  // Copied by value, because old points into derived_, which is emptied below.
  c.oldKek = *old;
  if (!tane::keystore::NewSealing(newPassphrase, &c.newSealing, &c.newKek)) {
    KLIBCErrSet(TANE_ERR_IO);
    return false;
  }
  // Reseal the keys of this view first: nothing changes unless every one opens.
  std::vector<std::string> resealed(keys_.size());
  for (size_t i = 0; i < keys_.size(); ++i) {
    const Key& k = *keys_[i];
    // A type 1 key depends on the machine key, not the passphrase. Its slot in resealed stays
    // empty and is passed over when the results are taken.
    if (k.type_ != 0) continue;
    std::string password;
    const bool ok = tane::keystore::OpenWithKek(c.oldKek, k.uuid_, k.sealed_, &password) &&
                    tane::keystore::SealWithKek(c.newKek, k.uuid_, password, &resealed[i]);
    Wipe(&password);
    if (!ok) {
      KLIBCErrSet(TANE_ERR_WRONG_KEY);
      return false;
    }
  }
  for (size_t i = 0; i < keys_.size(); ++i)
    if (keys_[i]->type_ == 0) keys_[i]->sealed_ = resealed[i];
  *sealing_ = c.newSealing;
  // The cache must go with the old sealing, or Kek would still find the old passphrase in it and
  // accept it.
  for (auto& d : derived_) {
    Wipe(&d.first);
    Wipe(&d.second);
  }
  derived_.clear();
  derived_.emplace_back(newPassphrase, c.newKek);
  changes_.push_back(std::move(c));
  return true;
}

namespace {

// Replays change c on image (the file as it is now); false when they conflict.
bool Apply(const KeyStore::Change& c, StoreImage* image) {
  // A kEject or kRekey change has an empty uuid and does not use this result.
  auto it = FindRecord(image, c.key.uuid);
  switch (c.kind) {
    case KeyStore::Change::kAdd:
      // A key that another writer stored under this uuid is not overwritten. Replacing one through
      // destroy_key and create_instance still works, because the kRemove is replayed before the
      // kAdd.
      if (it != image->keys.end()) return false;
      if (c.key.type == 0 && !(c.sealedUnder == image->sealing)) return false;
      image->keys.push_back(c.key);
      return true;
    case KeyStore::Change::kMeta:
      if (it == image->keys.end()) return true;  // removed meanwhile: the removal stands
      it->description = c.key.description;
      it->mountOnBoot = c.key.mountOnBoot;
      return true;
    case KeyStore::Change::kRemove:
      if (it != image->keys.end()) image->keys.erase(it);
      return true;
    case KeyStore::Change::kEject:
      image->eject = c.eject;
      return true;
    case KeyStore::Change::kRekey:
      // If the passphrase was changed by another writer, oldKek no longer fits the file's keys.
      if (!(image->sealing == c.oldSealing)) return false;
      // This goes over the file's keys, not the view's, so a type 0 key that another writer added
      // under the old sealing is resealed as well.
      for (KeyRecord& r : image->keys) {
        if (r.type != 0) continue;
        std::string password, sealed;
        const bool ok = tane::keystore::OpenWithKek(c.oldKek, r.uuid, r.sealed, &password) &&
                        tane::keystore::SealWithKek(c.newKek, r.uuid, password, &sealed);
        Wipe(&password);
        // Some records may already be resealed here; image is the local copy of write_cfg, which
        // drops it without writing.
        if (!ok) return false;
        r.sealed = sealed;
      }
      image->sealing = c.newSealing;
      return true;
  }
  return false;
}

}  // namespace

// Replays the queued changes on a fresh read of the file. A conflict gives TANE_ERR_LOCKED and
// nothing is written. Each failure returns before changes_ is cleared, so the changes stay queued
// and a later call replays them.
bool KeyStore::write_cfg() {
  TANE_FAULT_POINT_RET("KeyStore::write_cfg", false);
  const std::string folder = FolderOf(location_);
  // Held from the read to the replacement; otherwise a change written by another holder in between
  // would be lost.
  tane::keystore::FolderLock lock(folder);
  if (!lock.held()) {
    KLIBCErrSet(TANE_ERR_IO);
    return false;
  }
  StoreImage image;
  const int read = tane::keystore::ReadImage(folder, &image);
  if (read <= 0 || image.machineUuid != machineUuid_) {
    if (read >= 0) KLIBCErrSet(TANE_ERR_NOT_FOUND);  // removed or replaced meanwhile
    return false;
  }
  // The order counts: a type 0 key added before change_passphrase carries the old sealing, matches
  // the file and is then resealed by the kRekey. The other way round the kAdd would be refused.
  for (const Change& c : changes_) {
    if (!Apply(c, &image)) {
      KLIBCErrSet(TANE_ERR_LOCKED);
      return false;
    }
  }
  if (!tane::keystore::WriteReplace(folder + "/" + tane::keystore::kStoreFile,
                                    tane::keystore::Serialise(image))) {
    KLIBCErrSet(TANE_ERR_WRITE);
    return false;
  }
  // The view becomes the file as written (with what others changed meanwhile).
  for (Change& c : changes_) {
    Wipe(&c.oldKek);
    Wipe(&c.newKek);
  }
  changes_.clear();
  eject_ = image.eject;
  *sealing_ = image.sealing;
  TakeKeys(image.keys);
  return true;
}

bool KeyStore::destroy() {
  TANE_FAULT_POINT_RET("KeyStore::destroy", false);
  const std::string folder = FolderOf(location_);
  tane::keystore::FolderLock lock(folder);
  // A file that is already gone counts as a failure too, since unlink then fails.
  if (!lock.held() || unlink((folder + "/" + tane::keystore::kStoreFile).c_str()) != 0) {
    KLIBCErrSet(TANE_ERR_IO);
    return false;
  }
  return true;
}

// As with set_key, destroy_key and AddKey, the view changes at once and the file only with
// write_cfg.
void KeyStore::set_eject_after_boot(bool on) {
  eject_ = on;
  Change c;
  c.kind = Change::kEject;
  c.eject = on;
  changes_.push_back(std::move(c));
}

bool KeyStore::has_key(const std::string& uuid) const {
  for (const auto& k : keys_)
    if (k->uuid_ == uuid) return true;
  return false;
}

// Returns a new copy that the caller must delete, or null. Edits to it reach the store only
// through set_key.
Key* KeyStore::find_key(const std::string& uuid) const {
  for (const auto& k : keys_)
    if (k->uuid_ == uuid) return new Key(*k);
  return nullptr;
}

// Takes over the description and the mount flag only; a different type or sealed text in key is
// ignored.
bool KeyStore::set_key(const Key& key) {
  for (auto& k : keys_) {
    if (k->uuid_ != key.uuid_) continue;
    k->description_ = key.description_;
    k->mountOnBoot_ = key.mountOnBoot_;
    Change c;
    c.kind = Change::kMeta;
    c.key = RecordOf(*k, "");
    changes_.push_back(std::move(c));
    return true;
  }
  return false;
}

bool KeyStore::destroy_key(const std::string& uuid) {
  for (auto it = keys_.begin(); it != keys_.end(); ++it) {
    if ((*it)->uuid_ != uuid) continue;
    keys_.erase(it);
    // A key added and destroyed before a write is replayed as kAdd and then kRemove, so it leaves
    // nothing in the file.
    Change c;
    c.kind = Change::kRemove;
    c.key.uuid = uuid;
    changes_.push_back(std::move(c));
    return true;
  }
  return false;
}

bool KeyStore::AddKey(std::unique_ptr<Key> key) {
  if (has_key(key->uuid_)) return false;
  key->store_ = this;
  Change c;
  c.kind = Change::kAdd;
  // The record must be taken before key is moved into keys_, since key is null afterwards.
  c.key = RecordOf(*key, key->sealed_);
  c.sealedUnder = *sealing_;
  changes_.push_back(std::move(c));
  keys_.push_back(std::move(key));
  return true;
}
