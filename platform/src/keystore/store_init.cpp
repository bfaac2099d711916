// Making a store, and finding the stores of this machine.
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include "keystore/keystore_io.h"
#include "keystore/store_image.h"
#include "share/share_store.h"
#include "base/dirs.h"
#include "tane/base/error.h"
#include "tane/keystore/keystore.h"
#include "tane/crypto/keystore_move.h"
#include "tane/base/list.h"
#include "tane/base/root.h"
#include "tane/base/testing.h"

namespace {

// Creates, removes and finds key store files, at the system location or in a share's folder.
// Creation and removal hold the folder's FolderLock while they touch the file; the search reads
// each candidate and keeps those whose machine UUID is this machine's. Refuse gives one and the
// same error for an empty passphrase, an unaccepted location and a store that already exists, so a
// caller cannot tell these apart by the code.
int Refuse() {
  KLIBCErrSet(TANE_ERR_KEYSTORE_CREATE);
  return -1;
}

// A location other than the system location: absolute, no "." or ".." part, no link on
// the way (its real path is itself), a folder inside a share.
bool AcceptedInShare(const std::string& location) {
  if (location.empty() || location[0] != '/') return false;
  size_t start = 1;
  // The bound is <= so that a trailing slash is seen as an empty last part: for "/a/" the second
  // round starts at 3, the length, and refuses. "/" alone fails the same way in the first round.
  while (start <= location.size()) {
    size_t end = location.find('/', start);
    if (end == std::string::npos) end = location.size();
    const std::string part = location.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  char real[PATH_MAX];
  struct stat st;
  if (!realpath(location.c_str(), real) || location != real || stat(real, &st) != 0 ||
      !S_ISDIR(st.st_mode))
    return false;
  char name[492] = {0}, path[4096] = {0};
  // Just the result counts here; the name and path found are dropped.
  return TANEShareNamePathGet(location.c_str(), name, sizeof(name), path, sizeof(path)) >= 0;
}

}  // namespace

int TANEShareKeyStoreInit(const std::string& passphrase, const std::string& location) {
  const std::string uuid = TANEShareMachineUuidGet();
  if (uuid.empty()) {
    KLIBCErrSet(TANE_ERR_NOT_FOUND);
    return -1;
  }
  return TANEShareKeyStoreInit(passphrase, location, uuid);
}

int TANEShareKeyStoreInit(const std::string& passphrase, const std::string& location,
                          const std::string& machineUuid) {
  TANE_FAULT_POINT("TANEShareKeyStoreInit");
  if (passphrase.empty()) return Refuse();
  if (machineUuid.empty()) {
    KLIBCErrSet(TANE_ERR_NOT_FOUND);
    return -1;
  }
  const std::string folder = tane::keystore::FolderOf(location);
  if (location == kTaneKeyStoreSystemLocation) {
    // The folder is made before the lock is taken on it. EEXIST is normal, since destroying a
    // store leaves its folder behind.
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
      KLIBCErrSet(TANE_ERR_IO);
      return -1;
    }
  } else if (!AcceptedInShare(location)) {
    return Refuse();
  }
  tane::keystore::FolderLock lock(folder);
  if (!lock.held()) {
    KLIBCErrSet(TANE_ERR_IO);
    return -1;
  }
  const std::string file = folder + "/" + tane::keystore::kStoreFile;
  struct stat st;
  // lstat does not follow links, so even a dangling link under the store's name counts as taken.
  if (lstat(file.c_str(), &st) == 0) return Refuse();
  tane::keystore::StoreImage image;
  image.machineUuid = machineUuid;
  std::string kek;
  const bool sealed = tane::keystore::NewSealing(passphrase, &image.sealing, &kek);
  // A new store has no keys to seal, so the derived key is wiped at once, whether or not the
  // sealing worked. The salt, costs and verifier in the image are enough to derive it again.
  tane::keystore::Wipe(&kek);
  if (!sealed) {
    KLIBCErrSet(TANE_ERR_IO);
    return -1;
  }
  if (!tane::keystore::WriteNew(file, tane::keystore::Serialise(image), 0600)) {
    // A file that appeared after the lstat check is refused like one that was there before, not
    // reported as a write error.
    if (errno == EEXIST) return Refuse();
    KLIBCErrSet(TANE_ERR_WRITE);
    return -1;
  }
  return 0;
}

int TANEShareKeyStoreDestroy(const std::string& location) {
  TANE_FAULT_POINT("TANEShareKeyStoreDestroy");
  const std::string folder = tane::keystore::FolderOf(location);
  tane::keystore::FolderLock lock(folder);
  // A missing folder holds no store; one whose lock another holder kept is not touched.
  if (!lock.held() && !tane::PathExists(folder)) return 0;
  // An already missing file counts as success, so destroying twice returns 0 both times.
  if (!lock.held() ||
      (unlink((folder + "/" + tane::keystore::kStoreFile).c_str()) != 0 && errno != ENOENT)) {
    KLIBCErrSet(TANE_ERR_IO);
    return -1;
  }
  return 0;
}

int TANEShareKeyStoreSearch(PKLIBSZLIST* list) {
  TANE_FAULT_POINT("TANEShareKeyStoreSearch");
  if (!list || !*list) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  const std::string uuid = TANEShareMachineUuidGet();
  if (uuid.empty()) return 0;
  // A change of location a kill left is mended first; the half of one that runs is no store.
  if (TANEShareKeyStoreMoveRecover(nullptr) < 0) KLIBCErrClear();
  const std::string hidden = TANEShareKeyStoreMoveHidden();
  std::vector<std::string> found;
  auto mine = [&uuid](const std::string& folder) {
    // A damaged or unreadable store gives -1 here and is passed over like a missing one; the error
    // it set is cleared before the list is filled.
    tane::keystore::StoreImage image;
    return tane::keystore::ReadImage(folder, &image) == 1 && image.machineUuid == uuid;
  };
  if (mine(tane::keystore::FolderOf(kTaneKeyStoreSystemLocation)))
    found.push_back(kTaneKeyStoreSystemLocation);
  std::vector<std::pair<std::string, std::string>> shares;
  if (!tane::share::ForEach([&shares](TANESHARE* s) {
        shares.emplace_back(s->szName, s->szPath);
        return true;
      }))
    return -1;
  // The system location comes first, then the shares by name, so the result does not depend on the
  // order of the walk.
  std::sort(shares.begin(), shares.end());
  for (const auto& s : shares)
    if (mine(s.second)) found.push_back(s.second);
  KLIBCErrClear();
  int count = 0;
  for (const std::string& f : found) {
    // The hidden location is neither listed nor counted: with three stores found and one hidden,
    // the result is 2.
    if (f == hidden) continue;
    if (KLIBCSzListPush(list, f.c_str()) < 0) return -1;
    ++count;
  }
  return count;
}
