// The making of a fresh system root: its directories, configuration files and store.
#pragma once

#include <string>

namespace tane {
// Creates the directories of a fresh root (etc, etc.defaults, tmp, var/run, usr/tane/...).
// Returns 0 or -1 with the error state set.
int MakeRoot(const std::string& root);
}  // namespace tane
