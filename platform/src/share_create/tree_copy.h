// Copying a folder tree for a clone that cannot be a btrfs snapshot: data, modes, owners,
// times and extended attributes (the ACL attribute among them); symbolic links copied as
// links; nothing of another file system mounted inside.
#pragma once

#include <set>
#include <string>

namespace tane {
namespace sharefs {

// Copies what is inside the folder src into the existing, empty folder dst, and gives dst
// the mode, owner, times and extended attributes of src. A folder inside src that is on
// another device, or whose path is in skip (mount points), is left out. Files are reflinked
// where the file systems allow it. Returns 0, or -1 with 0x0B00 (dst cannot be written:
// no space, read-only) or 0x0E00 (src cannot be read).
int CopyTree(const std::string& src, const std::string& dst, const std::set<std::string>& skip);

}  // namespace sharefs
}  // namespace tane
