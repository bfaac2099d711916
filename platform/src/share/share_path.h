// Where a share's folders live and whether a path stays inside its volume.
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

}  // namespace sharefs
}  // namespace tane
