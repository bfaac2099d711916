// Unlocking at start: every encrypted share marked for automatic mounting that has a key.
#include <sodium.h>

#include <string>
#include <vector>

#include "share/share_store.h"
#include "tane/share/automount.h"
#include "tane/crypto/crypto.h"
#include "tane/share/record.h"

// Gathers the names of the matching shares first, then mounts them one by one, skipping those that
// fail, and returns how many were mounted.
int TANEShareEncAutoMountAll() {
  std::vector<std::string> names;
  const bool read = tane::share::ForEach([&names](TANESHARE* s) {
    const unsigned int want =
        TANE_SHARE_ST_ENCRYPTED | TANE_SHARE_ST_AUTO_DECRYPT | TANE_SHARE_ST_UNMOUNTED;
    // All three bits must be set, so a share already unlocked is passed over.
    if ((s->fStatus & want) == want) names.push_back(s->szName);
    return true;
  });
  if (!read) return -1;
  int mounted = 0;
  for (const std::string& name : names) {
    PTANESHARE share = nullptr;
    if (TANEShareGet(name.c_str(), &share) < 0) continue;
    std::string password;
    if (TANEShareEncAutoMountKeyGet(share, &password) == 1 &&
        TANEShareEncShareMount(name.c_str(), password.c_str()) == 0)
      ++mounted;
    // The password is wiped whether or not the mount succeeded.
    if (!password.empty()) sodium_memzero(&password[0], password.size());
    TANEShareFree(share);
  }
  return mounted;
}
