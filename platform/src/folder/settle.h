// What a move and a transform do between the copy and the switch: no process may still hold
// the source (what it writes would go with the source), and what changed after the copy
// began is copied again.
#pragma once

#include <time.h>

#include <csignal>
#include <string>
#include <vector>

#include "tane/folder/move.h"

namespace tane {
namespace sharemove {

// The clock the file system stamps changes with, read when a copy begins: every change made
// before has an older stamp.
struct timespec CopyClock();
// 1 when an entry at or below folder (its own file system only) changed (ctime) at or after
// since, 0 when none did, -1 when the walk failed.
int ChangedSince(const std::string& folder, const struct timespec& since);
// Waits for the processes holding roots to let go (HolderWaitMs; 0x0400 when they do not,
// 0x6400 when stopped), then copies from into into again when from changed since began.
// false with the error state set.
bool Settle(const std::string& from, const std::string& into, const std::vector<std::string>& roots,
            const struct timespec& began, TANESHAREMOVECB cb, const volatile sig_atomic_t* stop);

}  // namespace sharemove
}  // namespace tane
