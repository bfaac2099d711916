// Fields of a scheduled task, its schedule JSON, when it is due, and the splitting of its
// command line into words.
#include <algorithm>
#include <cstring>
#include <set>

#include "tane/base/error.h"
#include "tane/system/sched.h"
#include "tane/base/testing.h"

namespace {

int SetText(PTANESCHEDTASK task, const char* text, std::string TANESCHEDTASK::*field) {
  if (!task || !text || strlen(text) > 1023) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  task->*field = text;
  return 0;
}

int SetInt(PTANESCHEDTASK task, int value, int TANESCHEDTASK::*field) {
  if (!task) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  task->*field = value ? 1 : 0;
  return 0;
}

}  // namespace

int TANESchedCTaskSetID(PTANESCHEDTASK task, long id) {
  TANE_FAULT_POINT("TANESchedCTaskSetID");
  if (!task || id < -1 || id == 0) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  task->id = id;
  return 0;
}

#define TEXT_SETTER(fn, field)                         \
  int fn(PTANESCHEDTASK task, const char* text) {      \
    TANE_FAULT_POINT(#fn);                             \
    return SetText(task, text, &TANESCHEDTASK::field); \
  }
#define INT_SETTER(fn, field)                          \
  int fn(PTANESCHEDTASK task, int value) {             \
    TANE_FAULT_POINT(#fn);                             \
    return SetInt(task, value, &TANESCHEDTASK::field); \
  }

TEXT_SETTER(TANESchedCTaskSetCommand, command)
TEXT_SETTER(TANESchedCTaskSetName, name)
TEXT_SETTER(TANESchedCTaskSetApp, app)
TEXT_SETTER(TANESchedCTaskSetAppName, appName)
TEXT_SETTER(TANESchedCTaskSetAction, action)
INT_SETTER(TANESchedCTaskSetCanRunAppSameTime, canRunAppSameTime)
INT_SETTER(TANESchedCTaskSetCanRunTaskSameTime, canRunTaskSameTime)
INT_SETTER(TANESchedCTaskSetCanRunFromUI, canRunFromUI)
INT_SETTER(TANESchedCTaskSetCanEditName, canEditName)
INT_SETTER(TANESchedCTaskSetCanEditOwner, canEditOwner)
INT_SETTER(TANESchedCTaskSetCanEditFromUI, canEditFromUI)
INT_SETTER(TANESchedCTaskSetState, enabled)

int TANESchedCTaskSetOwner(PTANESCHEDTASK task, long uid) {
  TANE_FAULT_POINT("TANESchedCTaskSetOwner");
  if (!task || uid < 0) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  task->owner = uid;
  return 0;
}

long TANESchedCTaskGetID(PTANESCHEDTASK task) {
  TANE_FAULT_POINT("TANESchedCTaskGetID");
  if (!task) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  return task->id;
}

int TANESchedCTaskIsEnabled(int* enabled, PTANESCHEDTASK task) {
  TANE_FAULT_POINT("TANESchedCTaskIsEnabled");
  if (!enabled || !task) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  *enabled = task->enabled ? 1 : 0;
  return 0;
}

int TANESchedTaskConvertToJson_Schedule(PTANESCHEDTASK task, Json::Value& out) {
  if (!task) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return 0;
  }
  Json::Value s(Json::objectValue);
  s["week_days"] = Json::Value(Json::arrayValue);
  for (int d : task->weekDays) s["week_days"].append(d);
  s["hour"] = task->hour;
  s["minute"] = task->minute;
  s["repeat_minutes"] = task->repeatMinutes;
  s["last_run"] = static_cast<Json::Int64>(task->lastRun);
  out["schedule"] = s;
  return 1;
}

int TANESchedTaskConvertFromJson_Schedule(const Json::Value& schedule, PTANESCHEDTASK task) {
  TANE_FAULT_POINT("TANESchedTaskConvertFromJson_Schedule");
  auto bad = [] {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  };
  if (!task || !schedule.isObject()) return bad();
  TANESCHEDTASK t = *task;
  if (schedule.isMember("week_days")) {
    const Json::Value& days = schedule["week_days"];
    if (!days.isArray()) return bad();
    std::set<int> seen;
    for (const auto& d : days) {
      if (!d.isInt() || d.asInt() < 0 || d.asInt() > 6) return bad();
      seen.insert(d.asInt());
    }
    t.weekDays.assign(seen.begin(), seen.end());
  }
  struct {
    const char* key;
    int TANESCHEDTASK::*field;
    int max;
  } const kInts[] = {{"hour", &TANESCHEDTASK::hour, 23},
                     {"minute", &TANESCHEDTASK::minute, 59},
                     {"repeat_minutes", &TANESCHEDTASK::repeatMinutes, 1440}};
  for (const auto& k : kInts) {
    if (!schedule.isMember(k.key)) continue;
    const Json::Value& v = schedule[k.key];
    if (!v.isInt() || v.asInt() < 0 || v.asInt() > k.max) return bad();
    t.*k.field = v.asInt();
  }
  *task = t;
  return 0;
}

time_t TANESchedTaskLastSlot(const TANESCHEDTASK& task, time_t now) {
  struct tm tm;
  localtime_r(&now, &tm);
  // Today first, then yesterday (a repeating task's last slot of the day before).
  for (int back = 0; back < 2; ++back) {
    struct tm day = tm;
    day.tm_mday -= back;
    day.tm_hour = task.hour;
    day.tm_min = task.minute;
    day.tm_sec = 0;
    day.tm_isdst = -1;
    time_t start = mktime(&day);
    bool allowed = false;
    for (int d : task.weekDays) allowed = allowed || d == day.tm_wday;
    if (!allowed || start == static_cast<time_t>(-1)) continue;
    struct tm end = day;
    end.tm_hour = 23;
    end.tm_min = 59;
    end.tm_isdst = -1;
    time_t last = std::min<time_t>(now, mktime(&end));
    if (start > last) continue;
    if (task.repeatMinutes <= 0) return start;
    long step = task.repeatMinutes * 60L;
    return start + (last - start) / step * step;
  }
  return 0;
}

int TANESchedTaskIsDue(const TANESCHEDTASK& task, time_t now) {
  if (!task.enabled) return 0;
  time_t slot = TANESchedTaskLastSlot(task, now);
  return slot > 0 && now - slot < 60 && slot > task.lastRun ? 1 : 0;
}

int TANESchedCommandSplit(const char* command, std::vector<std::string>* argv) {
  TANE_FAULT_POINT("TANESchedCommandSplit");
  if (!command || !argv) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  std::vector<std::string> words;
  std::string cur;
  bool inWord = false;
  for (const char* p = command; *p; ++p) {
    char c = *p;
    if (c == ' ' || c == '\t' || c == '\n') {
      if (inWord) words.push_back(cur);
      cur.clear();
      inWord = false;
    } else if (c == '\'') {
      const char* end = strchr(p + 1, '\'');
      if (!end) break;
      cur.append(p + 1, end);
      p = end;
      inWord = true;
    } else if (c == '"') {
      inWord = true;
      for (++p; *p && *p != '"'; ++p) {
        if (*p == '\\' && p[1] && strchr("\"\\$`", p[1])) ++p;
        cur += *p;
      }
      if (!*p) break;
    } else if (c == '\\') {
      if (!p[1]) break;
      cur += *++p;
      inWord = true;
    } else {
      cur += c;
      inWord = true;
    }
    if (!p[1]) {
      if (inWord) words.push_back(cur);
      *argv = words;
      return 0;
    }
  }
  if (!*command || strspn(command, " \t\n") == strlen(command)) {
    argv->clear();
    return 0;
  }
  KLIBCErrSet(TANE_ERR_BAD_PARAM);
  return -1;
}
