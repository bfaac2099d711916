// The system root: every fixed system path ("/tmp/sharelock", "/etc/taneinfo.conf", ...)
// lives under the directory named by the environment variable TANE_ROOT ("/" when unset).
// Volume and share paths are real absolute paths and are never re-rooted.
#pragma once

#include <string>

namespace tane {
// The root directory without a trailing slash ("" for "/").
const std::string& Root();
// Re-reads TANE_ROOT (tests that change it in process call this).
void ResetRoot();
// The real path of a system path: Root() + path. path must be absolute.
std::string RootPath(const std::string& path);
}  // namespace tane
