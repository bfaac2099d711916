// Paths of the platform's own files under the root and on volumes: making a folder with
// every missing folder above it (mkdir -p), and whether something is at a path.
#pragma once

#include <string>

namespace tane {

// Makes path and the folders above it (mode 0755; existing ones are kept). true when path
// is then a folder; false with errno set otherwise.
bool MakeDirs(const std::string& path);

// Whether anything (a file, folder or link, dangling or not) is at path: lstat succeeds.
bool PathExists(const std::string& path);

}  // namespace tane
