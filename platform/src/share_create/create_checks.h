// The checks creating and cloning a share make before a new share folder is made: where
// the folder may stand, and whether its parent takes writes.
#pragma once

#include <string>

namespace tane {
namespace sharefs {

// Something (any kind, links not followed) is at path.
bool PathExists(const std::string& path);
// The registered volume of a share folder path (<volume>/<name> or
// <volume>/@sharebin/<name>), with @sharebin made when missing. false with 0xBE00 (or 0x0B00
// when @sharebin cannot be made) otherwise.
bool ShareFolderVolume(const std::string& path, const std::string& name, std::string* volume);
// dir is on a writable file system and writable here; false with 0x0B00.
bool FolderWritable(const std::string& dir);

}  // namespace sharefs
}  // namespace tane
