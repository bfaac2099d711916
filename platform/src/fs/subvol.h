// The btrfs subvolume test of a folder, kept for the request (tane::fs::FactScope): a listing
// asks it for one folder from several extras.
#pragma once

#include <btrfsutil.h>

namespace tane {
namespace fs {

// btrfs_util_is_subvolume(path). Within a scope the answers OK, NOT_BTRFS and NOT_SUBVOLUME
// are kept per path and given again; other failures (errno set) are asked again.
enum btrfs_util_error IsSubvolume(const char* path);

}  // namespace fs
}  // namespace tane
