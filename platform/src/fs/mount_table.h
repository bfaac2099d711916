// The kernel's mount table (/proc/self/mountinfo), read afresh on every call: the table
// changes under us (tests and the encryption family mount and unmount).
#pragma once

#include <string>
#include <vector>

namespace tane {
namespace fs {

struct MountEntry {
  std::string mountPoint;  // unescaped
  std::string root;        // the folder of the source file system that is mounted
  std::string fsType;      // "btrfs", "fuse.gocryptfs", ...
};

// Reads the table in its order. false with the error state set (0x0E00) on failure.
bool ReadMountTable(std::vector<MountEntry>* out);
// The TANE_FS_* code of a mount-table file-system name.
int FsCodeOfName(const std::string& fsType);
// The TANE_MNT_* bit of a mount entry.
int MountTypeBit(const MountEntry& entry);
// path without trailing slashes (realpath when it exists), so that it compares with the
// table's mount points.
std::string CanonicalPath(const std::string& path);
// True when p equals dir or lies below it.
bool PathAtOrBelow(const std::string& p, const std::string& dir);

}  // namespace fs
}  // namespace tane
