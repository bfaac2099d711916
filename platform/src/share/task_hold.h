// A share's background task (a move or a transform) against the operations that must not
// run on the share meanwhile: restore, snapshot create and delete, a clone from it, lock and
// unlock. The task holds an exclusive flock on the share's task lock for its whole run; each
// such operation holds it shared while it runs, without waiting. The lock goes with its
// process, so a killed task leaves nothing held.
#pragma once

#include <string>

#include "tane/base/file_lock.h"
#include "tane/share/record.h"

namespace tane {
namespace sharetask {

// The exclusive hold of a task. Waits up to waitMs for operations in progress to end;
// held() false with 0x0400 when they did not (or 0x0E00 when the lock file cannot be made).
// While it is held, this process's own calls on the share pass (the task locks, unlocks and
// purges the share itself).
class TaskHold {
 public:
  TaskHold(const TANESHARE& share, long waitMs);
  ~TaskHold();
  TaskHold(const TaskHold&) = delete;
  TaskHold& operator=(const TaskHold&) = delete;
  bool held() const { return held_; }

 private:
  std::string key_;
  FileLock lock_;
  bool held_ = false;
};

// The shared hold of an operation; ok() false with 0x0400 while a task holds the share.
class UseHold {
 public:
  explicit UseHold(const TANESHARE& share);
  UseHold(const UseHold&) = delete;
  UseHold& operator=(const UseHold&) = delete;
  bool ok() const { return ok_; }

 private:
  FileLock lock_;
  bool ok_ = false;
};

// True when a task not of this process holds the share of uuid (a look that holds nothing).
bool TaskRunning(const std::string& uuid);

}  // namespace sharetask
}  // namespace tane
