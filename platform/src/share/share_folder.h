// Folder work of share creation, deletion, cloning and snapshot restore: making and removing
// folders and btrfs subvolumes.
#pragma once

#include <string>

namespace tane {
namespace sharefs {

// Makes a folder: a subvolume on btrfs, a directory elsewhere; on btrfs nodatacow and
// compression (1 on, 0 off, -1 default) are applied. 0, or -1 with 0x0B00 (cannot write)
// or 0xE700 (exists).
int MakeFolder(const std::string& path, bool btrfs, int nodatacow, int compression);
// Removes path and everything below it without following symbolic links or crossing into
// another mounted file system; nested btrfs subvolumes are deleted as subvolumes. A missing
// path is no error, nor a part of it that another removal takes meanwhile. 0, or -1 with
// 0x9A00 (a mount inside) or 0x0E00.
int RemoveFolder(const std::string& path);
// The same, the removal left to a process of its own that outlives the caller: path is first
// renamed to path + ".old" (what an earlier such removal left there is removed first, at
// once), so that a folder made at path next is never touched. When it cannot be renamed it
// is removed at once. 0, or -1 as RemoveFolder when removed at once and that failed.
int RemoveFolderInBackground(const std::string& path);

}  // namespace sharefs
}  // namespace tane
