// The contents of a store file, parsed and serialised (docs/platform.md), and the
// passphrase's key derivation.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tane/keystore/keystore.h"

// How the passphrase seals: Argon2id over the salt gives 64 bytes, the first 32 are the
// key that seals type-0 keys, the last 32 the stored verifier.
struct KeyStore::Sealing {
  std::string salt;  // 16 bytes
  uint64_t opslimit = 0;
  uint64_t memlimit = 0;
  std::string verifier;  // 32 bytes
  bool operator==(const Sealing& o) const {
    return salt == o.salt && opslimit == o.opslimit && memlimit == o.memlimit &&
           verifier == o.verifier;
  }
};

namespace tane {
namespace keystore {

struct KeyRecord {
  std::string uuid;
  int type = 0;
  std::string description;
  bool mountOnBoot = false;
  std::string sealed;  // raw bytes
};

struct StoreImage {
  std::string machineUuid;
  bool eject = false;
  KeyStore::Sealing sealing;
  std::vector<KeyRecord> keys;
};

// Parses a store file; false when it is no intact store file.
bool Parse(const std::string& text, StoreImage* image);
std::string Serialise(const StoreImage& image);
// Reads the store file of a location (on disk). 1 read, 0 no store file, -1 damaged or
// unreadable (error state set).
int ReadImage(const std::string& folder, StoreImage* image);

// A new sealing for passphrase: a fresh salt and its verifier; *kek the derived key.
bool NewSealing(const std::string& passphrase, KeyStore::Sealing* sealing, std::string* kek);
// The key derived from passphrase under sealing when the verifier agrees; false otherwise.
bool Derive(const std::string& passphrase, const KeyStore::Sealing& sealing, std::string* kek);

// Type 0: XChaCha20-Poly1305 under kek, the share UUID as associated data.
bool SealWithKek(const std::string& kek, const std::string& uuid, const std::string& password,
                 std::string* sealed);
bool OpenWithKek(const std::string& kek, const std::string& uuid, const std::string& sealed,
                 std::string* password);
// Type 1: a sealed box to the machine key.
bool SealToMachine(const MACHINEKEY* machine, const std::string& password, std::string* sealed);
bool OpenWithMachine(const MACHINEKEY* machine, const std::string& sealed, std::string* password);

}  // namespace keystore
}  // namespace tane
