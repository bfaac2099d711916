// The part of the system check that looks at background tasks: moves, transforms and
// restores a kill left half done (their notes in the store), and what killed tasks left
// beside the shares.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "tane/check/check.h"

namespace tane {
namespace check {

// How a finding is mended: fix(name, path) true when done.
typedef bool (*FixFn)(const std::string& name, const std::string& path);
// Adds a finding that the check repairs at TANE_CHECK_REPAIR_CRASH (what a crash leaves).
typedef void (*AddFn)(void* checker, int kind, const std::string& name, const std::string& path,
                      FixFn fix);

// The notes of moves, transforms and restores whose task no longer runs, each added (kind
// TANE_CHECK_TASK_UNFINISHED, name: the share's uuid); the folders they name (and those of
// running tasks) go into *paths, so that no other finding judges them. false when the notes
// cannot be read.
bool CheckTaskNotes(void* checker, AddFn add, std::set<std::string>* paths);
// The leftovers of killed tasks in volume folder vol ("@clone.*", "@clonesrc.*",
// "@restore.*", "@tane-removing.*") and in the key stores' folders (".keystore.tmp.*"):
// kind TANE_CHECK_TASK_LEFTOVER. Paths in paths and leftovers of running tasks are left
// alone.
void CheckVolumeLeftovers(void* checker, AddFn add, const std::string& vol,
                          const std::set<std::string>& paths);
void CheckKeyStoreLeftovers(void* checker, AddFn add, const std::vector<std::string>& folders);

}  // namespace check
}  // namespace tane
