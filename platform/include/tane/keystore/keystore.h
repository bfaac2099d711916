// The key store: the passwords of encrypted shares kept in one file, each sealed either
// under a key derived from the store's passphrase (cypher type 0, Argon2id then
// XChaCha20-Poly1305) or to a machine's X25519 key (cypher type 1, sealed box). A store
// lives in a folder (its location): a folder inside a share, or the system location
// "/usr/tane/etc/.encrypt" (under the root). It is made for one machine (its UUID) and only
// that machine finds and opens it. The file format is in docs/platform.md.
//
// A KeyStore object is a view of the file taken at load time plus the changes made to it;
// write_cfg() writes those changes under the store's lock on top of what the file holds
// then, so that changes made meanwhile by others are kept. The passphrase is derived once
// per object and passphrase (the derived key is kept, wiped when the object goes).
#pragma once

#include <json/json.h>

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tane/share/record.h"

// A machine key: an X25519 key pair; the secret half is all zero in a public-only key.
// Allocated with malloc; released with free.
struct __tag__MachineKey {
  unsigned char publicKey[32];
  unsigned char secretKey[32];
  int hasSecret;
};
typedef struct __tag__MachineKey MACHINEKEY;

// The literal system location of a key store (resolved under the root when opened).
extern const char kTaneKeyStoreSystemLocation[];  // "/usr/tane/etc/.encrypt"

// ---- machine identity ----------------------------------------------------------------------
// Makes the machine's key pair and UUID where missing (run by `tanectl system init`).
// Returns 0, or -1 (0x0E00 they cannot be written).
int TANEShareMachineIdentityInit();
// This machine's UUID, "" when it has none.
std::string TANEShareMachineUuidGet();
// This machine's public key in Base64 (44 characters), "" when it has none.
std::string TANEShareBase64PublicMachineKeyGet();
// This machine's key pair (withSecret) or its public half; null when there is none (0x1500)
// or it cannot be read (0x0E00). Release with free.
MACHINEKEY* TANEShareMachineKeyGet(bool withSecret);
// A public machine key from its Base64 form (32 bytes); null when malformed (0x0D00).
MACHINEKEY* TANESharePublicMachineKeyConvert(const std::string& base64);

class KeyStore;
namespace tane {
namespace keystore {
struct KeyRecord;  // inside the library: a key as the store file holds it
}  // namespace keystore
}  // namespace tane

// One key: the sealed password of one encrypted share, with its description and its
// mount-on-boot flag. Keys listed by a store belong to it; find_key hands out copies.
class Key {
 public:
  // Seals password for share uuid into store (under the store's passphrase, type 0, or to
  // the machine key, type 1) and adds it. False (nothing added) when the passphrase does not
  // open the store, the store holds a key for uuid, or sealing fails.
  static bool create_instance(const std::string& uuid, const std::string& password,
                              const std::string& passphrase, KeyStore* store);
  static bool create_instance(const std::string& uuid, const std::string& password,
                              const MACHINEKEY* machine, KeyStore* store);

  int get_cypher_type() const { return type_; }
  std::string get_share_uuid() const { return uuid_; }
  std::string get_description() const { return description_; }
  bool get_mount_on_boot() const { return mountOnBoot_; }
  void set_description(const std::string& description) { description_ = description; }
  void set_mount_on_boot(bool on) { mountOnBoot_ = on; }

  // The password: a type-0 key opened with the passphrase, a type-1 key with a machine key
  // that has its secret half. False (out empty) when it does not open.
  bool decrypt(const std::string& passphrase, std::string& out) const;
  bool decrypt(const MACHINEKEY* machine, std::string& out) const;

  // Copies the key into dst, sealed anew: a type-0 key opened with srcPassphrase and sealed
  // with dst's passphrase dstPassphrase (type 0) or to dstMachine (type 1); a type-1 key
  // opened with srcMachine and sealed to dstMachine. Description and flag are kept. False
  // when the key does not open, dst refuses the passphrase or holds the share's key.
  bool clone_to_store(const std::string& srcPassphrase, const std::string& dstPassphrase,
                      KeyStore* dst) const;
  bool clone_to_store(const std::string& srcPassphrase, const MACHINEKEY* dstMachine,
                      KeyStore* dst) const;
  bool clone_to_store(const MACHINEKEY* srcMachine, const MACHINEKEY* dstMachine,
                      KeyStore* dst) const;

  // share_uuid, cypher_type, description, auto_mount: never key material.
  Json::Value to_json_cfg() const;

 private:
  friend class KeyStore;
  Key() = default;
  const KeyStore* store_ = nullptr;  // whose passphrase seals a type-0 key
  std::string uuid_;
  int type_ = 0;
  std::string description_;
  bool mountOnBoot_ = false;
  std::string sealed_;  // raw bytes (type 0: nonce then ciphertext; type 1: sealed box)
};

class KeyStore {
 public:
  // The store at location (a folder) made for this machine, or for machineUuid; null when
  // there is none (0x1500), it is damaged (0xA800), made for another machine (0x1500) or
  // cannot be read (0x0E00).
  static KeyStore* load_instance(const std::string& location);
  static KeyStore* load_instance(const std::string& location, const std::string& machineUuid);
  ~KeyStore();
  KeyStore(const KeyStore&) = delete;
  KeyStore& operator=(const KeyStore&) = delete;

  // True when passphrase opens the store (one Argon2id per object and passphrase).
  bool verify_passphrase(const std::string& passphrase) const;
  // Reseals every type-0 key under newPassphrase; false when oldPassphrase does not open
  // the store, newPassphrase is empty or a key does not open. Written by write_cfg.
  bool change_passphrase(const std::string& oldPassphrase, const std::string& newPassphrase);
  // Writes the changes made through this object, under the store's lock, on top of the
  // file as it is now; the file is replaced atomically. False (file unchanged) on failure.
  bool write_cfg();
  // Removes the store file. False when it cannot be removed.
  bool destroy();

  std::string get_location() const { return location_; }
  std::string get_machine_uuid() const { return machineUuid_; }
  bool get_eject_after_boot() const { return eject_; }
  void set_eject_after_boot(bool on);

  // The keys in store order; the store owns them.
  const std::vector<std::unique_ptr<Key>>& get_keys() const { return keys_; }
  bool has_key(const std::string& uuid) const;
  // A copy of the key of uuid (the caller deletes it), or null.
  Key* find_key(const std::string& uuid) const;
  // Takes the description and flag of key for the store's key of the same share.
  bool set_key(const Key& key);
  // Removes the key of uuid; false when the store has none.
  bool destroy_key(const std::string& uuid);

  // Inside the library: the passphrase-derived key and its verifier; a change to replay.
  struct Sealing;
  struct Change;

 private:
  friend class Key;
  KeyStore();
  bool AddKey(std::unique_ptr<Key> key);
  // The store's keys become those of records (as read from the file).
  void TakeKeys(const std::vector<tane::keystore::KeyRecord>& records);
  // The derived key for passphrase, or null when it does not open the store.
  const std::string* Kek(const std::string& passphrase) const;

  std::string location_;
  std::string machineUuid_;
  bool eject_ = false;
  std::unique_ptr<Sealing> sealing_;
  std::vector<std::unique_ptr<Key>> keys_;
  std::vector<Change> changes_;
  // Passphrases that opened the store, with their derived keys (wiped when the object goes).
  mutable std::deque<std::pair<std::string, std::string>> derived_;
};

// Makes a store at location for this machine (or for machineUuid) with passphrase. Refused
// with 0x0800: an empty passphrase; a folder that is neither the system location nor a
// folder inside a share; a path with "..", a link in it, or a folder that holds a store.
// Returns 0, or -1 (0x0800 as above, 0x0E00 cannot be written, 0x1500 no machine UUID).
int TANEShareKeyStoreInit(const std::string& passphrase, const std::string& location);
int TANEShareKeyStoreInit(const std::string& passphrase, const std::string& location,
                          const std::string& machineUuid);
// Removes the store file at location (of whatever machine). Returns 0 (also when there is
// none), or -1.
int TANEShareKeyStoreDestroy(const std::string& location);
// Appends to *list the locations of the stores of this machine: the system location, then
// each share's folder, shares by name. Returns the count, or -1.
int TANEShareKeyStoreSearch(PKLIBSZLIST* list);

// ---- automatic-mount keys ------------------------------------------------------------------
// The shares that have an automatic-mount key: share name -> share UUID (names byte-wise
// ascending). Returns the count, or -1.
int TANEShareAutoMountKeyList(std::map<std::string, std::string>& keys);
// Copies each listed automatic-mount key into the current store as a type-1 key with
// mount-on-boot; a key the store holds is replaced only with overwrite. The automatic-mount
// keys stay. Returns the count copied, or -1 (0x1500 no store, the store not written).
int TANEShareAutoMountKeyMigrate(const std::map<std::string, std::string>& keys, bool overwrite);

// ---- shares as the key manager sees them -----------------------------------------------
// The share's folder (the record's path), or null.
const char* KLIBSharePathGet(PTANESHARE share);
// The share whose folder is path or holds it: its name and folder. Returns 0, or -1
// (0x1400 none).
int TANEShareNamePathGet(const char* path, char* name, int nameSize, char* sharePath, int pathSize);
// Every encrypted share: share UUID -> share name. Returns the count, or -1.
int TANEShareEncShareUuidMapBuild(std::map<std::string, std::string>& map);
