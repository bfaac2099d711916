// Folder work of share creation and deletion: where a share's folders live, whether a path
// stays inside its volume, making and removing folders and btrfs subvolumes.
#pragma once

#include <string>

namespace tane {
namespace sharefs {

// The parent folder and the last component of path ("/v/a" -> "/v", "a").
void SplitPath(const std::string& path, std::string* parent, std::string* base);
// True when path is absolute and has no empty, "." or ".." component and no trailing "/".
bool IsCleanPath(const std::string& path);
// Checks that folder path is <volume>/<name> or <volume>/@sharebin/<name> with no symbolic
// link on the way (the volume's own path may be one). Returns true, or false with 0xBE00.
bool PathInsideVolume(const std::string& path, const std::string& volume);
// The cipher folder of an encrypted share whose folder is path: "<parent>/@<name>@".
std::string CipherPath(const std::string& path);
// The snapshot folder of the share name on volume: "<volume>/@sharesnap/<name>".
std::string SnapFolder(const std::string& volume, const std::string& name);

// Makes a folder: a subvolume on btrfs, a directory elsewhere; on btrfs nodatacow and
// compression (1 on, 0 off, -1 default) are applied. 0, or -1 with 0x0B00 (cannot write)
// or 0xE700 (exists).
int MakeFolder(const std::string& path, bool btrfs, int nodatacow, int compression);
// Removes path and everything below it without following symbolic links or crossing into
// another mounted file system; nested btrfs subvolumes are deleted as subvolumes. A missing
// path is no error. 0, or -1 with 0x9A00 (a mount inside) or 0x0E00.
int RemoveFolder(const std::string& path);

// The platform error of an errno from writing.
int WriteErr(int e);

}  // namespace sharefs
}  // namespace tane
