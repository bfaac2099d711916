// tane-scheduler: runs the enabled scheduled tasks of the system when they are due.
#pragma once

#include <ctime>

namespace tane {
namespace host {

// One pass over every stored task at time now: each enabled task that is due has its slot
// recorded as its last run and its command started without a shell, in a child process of
// its own, so that a long task does not make the others miss their time. Children that
// have ended since the last pass are collected first. Returns the number of tasks started,
// or -1 when the tasks cannot be read.
int RunDueTasks(time_t now);

}  // namespace host
}  // namespace tane
