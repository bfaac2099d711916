// How a clone's data is made: a writable snapshot of the source on its own btrfs file
// system, else a copy of the tree (out of a read-only snapshot when the source is a
// subvolume) into a new folder on the destination volume.
#pragma once

#include <string>

#include "tane/share/record.h"

namespace tane {
namespace shareclone {

// Whether two paths on btrfs are on one file system.
bool SameBtrfs(const std::string& a, const std::string& b);

// Makes the clone's data at temp from the folder `from` (a subvolume when fromBtrfs).
// Under the source's snapshot lock: a writable snapshot when on the same file system, else
// a read-only snapshot to copy from (srcTemp, removed by its owner). needXattrs: the copy
// must keep the ACLs (0xD700 when temp's file system holds no extended attributes). false
// with the error state set.
bool BuildData(PTANESHARE source, const std::string& from, bool fromBtrfs, bool sameFs,
               const std::string& temp, const std::string& srcTemp, bool destBtrfs,
               bool needXattrs);

}  // namespace shareclone
}  // namespace tane
