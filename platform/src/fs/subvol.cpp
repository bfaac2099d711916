// The btrfs subvolume test of a folder, its answer kept per path within a request's fact
// scope (the failures that errno explains are asked again).
#include "fs/subvol.h"

#include <string>

#include "fs/fact_scope.h"

namespace tane {
namespace fs {

enum btrfs_util_error IsSubvolume(const char* path) {
  int kept = 0;
  if (path && KeptFact("subvol", path, &kept)) return static_cast<enum btrfs_util_error>(kept);
  const enum btrfs_util_error err = btrfs_util_is_subvolume(path);
  // Other failures are not kept: a kept answer would come back without the errno that callers
  // read.
  if (path && (err == BTRFS_UTIL_OK || err == BTRFS_UTIL_ERROR_NOT_BTRFS ||
               err == BTRFS_UTIL_ERROR_NOT_SUBVOLUME)) {
    KeepFact("subvol", path, static_cast<int>(err));
  }
  return err;
}

}  // namespace fs
}  // namespace tane
