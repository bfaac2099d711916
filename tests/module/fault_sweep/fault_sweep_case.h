// The case table of the fault sweep: each case makes real state, calls one method, and
// checks a success (complete) and a failure (nothing changed, or what the method allows).
#pragma once

#include <sys/stat.h>

#include <fstream>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "module/fault_sweep/fault_sweep_world.h"
#include "support/file_read.h"
#include "tane/share/record.h"

namespace tane_test {

using Diff = std::vector<std::string>;

struct SweepCase {
  const char* name;
  Need need;
  bool readOnly;  // a fault-free call first gives the reference answer
  void (*setup)(SweepWorld&);
  Json::Value (*call)(SweepWorld&);
  // Checks of a success, and of a failure (null: nothing may have changed).
  void (*success)(SweepWorld&, const Json::Value& answer, const Diff& diff);
  void (*failure)(SweepWorld&, const Json::Value& answer, const Diff& diff);
};

// Test names show the case's name.
inline void PrintTo(const SweepCase& c, std::ostream* os) { *os << c.name; }

// The cases of each handler.
const std::vector<SweepCase>& ShareSweepCases();
const std::vector<SweepCase>& SnapshotSweepCases();
const std::vector<SweepCase>& PermissionSweepCases();
const std::vector<SweepCase>& CloneSweepCases();
const std::vector<SweepCase>& CryptoSweepCases();
const std::vector<SweepCase>& KeyManagerSweepCases();

inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
}
inline bool Mentions(const Diff& diff, const std::string& what) {
  for (const std::string& line : diff)
    if (line.find(what) != std::string::npos) return true;
  return false;
}
inline Json::Value Named(const std::string& name) {
  Json::Value p(Json::objectValue);
  p["name"] = name;
  return p;
}
inline Json::Value Strings(std::initializer_list<const char*> items) {
  Json::Value a(Json::arrayValue);
  for (const char* i : items) a.append(i);
  return a;
}
inline Json::Value Schedule(int hour, int minute) {
  Json::Value s(Json::objectValue);
  for (int d = 0; d < 7; ++d) s["week_days"].append(d);
  s["hour"] = hour;
  s["minute"] = minute;
  s["repeat_minutes"] = 0;
  return s;
}
inline Json::Value PermEntry(const char* name, const char* flag) {
  Json::Value e(Json::objectValue);
  e["name"] = name;
  for (const char* f : {"is_deny", "is_writable", "is_readonly"}) e[f] = std::string(f) == flag;
  return e;
}
inline std::set<std::string> Split(const std::string& text) {
  std::set<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t comma = text.find(',', at);
    if (comma == std::string::npos) comma = text.size();
    if (comma > at) out.insert(text.substr(at, comma - at));
    at = comma + 1;
  }
  return out;
}
// The three lists of share name as "na|rw|ro" with sorted members.
inline std::string Lists(const std::string& name) {
  tane::ShareOwner s(SweepWorld::Record(name));
  if (!s.get()) return "no record";
  std::string out;
  for (const std::string* l : {&s->szNAList, &s->szRWList, &s->szROList}) {
    for (const std::string& n : Split(*l)) out += n + ",";
    out += "|";
  }
  return out;
}

}  // namespace tane_test
