// The process-wide state of a share move: the move task and the response that the child's
// answers go to, and the progress counters of WriteShareMovingFinishSize. Zero when the
// process starts; the child is a process of its own, so one move per process.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <ctime>
#include <memory>

#include "tane/system/task.h"
#include "tane_webapi/api_request.h"

namespace share_move {

struct MoveState {
  uint64_t copied = 0;          // bytes copied
  uint64_t previousCopied = 0;  // bytes copied at the previous report
  time_t previousTime = 0;      // time of the previous report
  struct timespec previousClock {};
  uint64_t total = 0;  // bytes to copy
  Json::Value busy;    // what held the folder when the move answered busy (null: never)
  std::shared_ptr<VUK::Task> task;
  TANE::APIResponse* response = nullptr;
};

MoveState& State();

}  // namespace share_move
