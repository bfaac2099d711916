// The kernel's mount table (/proc/self/mountinfo) and the file-system name codes.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace tane {
namespace fs {

struct MountEntry {
  std::string mountPoint;  // unescaped
  std::string root;        // the folder of the source file system that is mounted
  std::string fsType;      // "btrfs", "fuse.gocryptfs", ...
};

// The mount table in its order; null with the error state set (0x0E00) on failure. It is
// read again only when the kernel reports that a mount or unmount changed it since the last
// read (the table changes under us: tests and the encryption family mount and unmount), so
// a query per share of a listing costs a poll, not a read of the table.
std::shared_ptr<const std::vector<MountEntry>> MountTable();
// A copy of MountTable(); false with the error state set (0x0E00) on failure.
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
