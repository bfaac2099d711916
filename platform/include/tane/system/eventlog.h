// The system event log: one record per event in the store (time, category, level, event
// id and up to four text arguments), read by the log viewer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Categories and levels of TANELogSet1.
enum : int { TANE_LOG_CAT_SYSTEM = 2, TANE_LOG_CAT_SHARE = 9 };
enum : int { TANE_LOG_INFO = 1, TANE_LOG_WARN = 2, TANE_LOG_ERROR = 3 };
// Event ids of the share events written by the module.
enum : unsigned int {
  TANE_EVENT_SHARE_RECYCLE_ON = 0x11800D26,   // a share with its recycle bin on
  TANE_EVENT_SHARE_RECYCLE_OFF = 0x11800D27,  // a share with its recycle bin off
};

// Writes one event; null arguments are stored as absent. Returns 0 or -1.
int TANELogSet1(int category, int level, unsigned int event, const char* a1, const char* a2,
                const char* a3, const char* a4);

struct TANELOGEVENT {
  int64_t time = 0;  // seconds since the epoch
  int category = 0;
  int level = 0;
  unsigned int event = 0;
  std::string args[4];
};
// The newest limit events, newest first. Returns the count or -1.
int TANELogList(int limit, std::vector<TANELOGEVENT>* out);
