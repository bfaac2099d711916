// Files of the key-store family: small reads that follow no link, writes that never show
// half a file (a temporary file beside, then link or rename), the store's lock, Base64.
#pragma once

#include <string>

#include "tane/base/file_lock.h"

namespace tane {
namespace keystore {

// The store file's name inside its location.
extern const char kStoreFile[];  // ".keystore"

// The folder of a location on disk: the system location under the root, another as given.
std::string FolderOf(const std::string& location);

// Reads the regular file path (not a link) of at most max bytes into *out.
bool ReadSmall(const std::string& path, size_t max, std::string* out);
// Writes bytes to path with mode, never replacing what is there (false also then; errno
// EEXIST). Nothing is left behind on failure.
bool WriteNew(const std::string& path, const std::string& bytes, int mode);
// Replaces path with bytes (mode 0600) in one rename; nothing is left behind on failure.
bool WriteReplace(const std::string& path, const std::string& bytes);

// The store folder's lock (a FileLock on the folder itself, never a link), held from
// construction to destruction; the same lock a key-store move takes to remove a store.
// Its holders only read, change and write the store file (at most one key derivation), so
// it waits kLockWaitMs; held() false when the folder cannot be opened or another holder kept
// it that long.
class FolderLock {
 public:
  explicit FolderLock(const std::string& folder);
  bool held() const { return lock_.held(); }

 private:
  FileLock lock_;
};

std::string Base64(const std::string& raw);
bool Unbase64(const std::string& text, std::string* raw);

// Wipes a string's bytes (secrets), then empties it.
void Wipe(std::string* s);

}  // namespace keystore
}  // namespace tane
