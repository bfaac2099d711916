// A picture of what a method can leave behind, for the fault sweep: every file and folder
// under the given trees (type, mode, size, extended attributes), every row of the record
// store (the event log and the reload counters aside), and every mount inside the trees.
// Two pictures taken before and after a call are compared entry by entry.
#pragma once

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tane/base/root.h"

namespace tane_test {

// Keys: "file:<path>", "db:<table>:<row>", "mount:<path>"; values describe the entry.
using StatePicture = std::map<std::string, std::string>;

inline std::string XattrsOf(const std::string& path) {
  char names[4096];
  ssize_t len = llistxattr(path.c_str(), names, sizeof(names));
  std::map<std::string, std::string> found;
  for (ssize_t at = 0; len > 0 && at < len; at += strlen(names + at) + 1) {
    std::string value(4096, '\0');
    ssize_t vlen = lgetxattr(path.c_str(), names + at, &value[0], value.size());
    value.resize(vlen > 0 ? vlen : 0);
    found[names + at] = value;
  }
  std::string out;
  for (const auto& kv : found) {
    std::ostringstream hex;
    for (unsigned char c : kv.second) hex << std::hex << int(c >> 4) << int(c & 15);
    out += " " + kv.first + "=" + hex.str();
  }
  return out;
}

inline void PictureTree(const std::string& tree, StatePicture* out) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::recursive_directory_iterator it(tree, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string path = it->path().string();
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    // The store's own files and the request lock file change with every call.
    if (path.find("/var/lib/tane/tane.db") != std::string::npos) continue;
    if (path.size() >= 14 && path.compare(path.size() - 14, 14, "/tmp/sharelock") == 0) continue;
    // Run-time lock files (a share's task lock, the key store's change lock) are made on
    // first use and kept: no data.
    if (path.find("/var/run/tane/") != std::string::npos) continue;
    std::ostringstream v;
    v << (S_ISDIR(st.st_mode)   ? "d"
          : S_ISLNK(st.st_mode) ? "l"
                                : "f")
      << " " << std::oct << (st.st_mode & 07777) << std::dec;
    if (S_ISREG(st.st_mode)) v << " " << st.st_size;
    (*out)["file:" + path] = v.str() + XattrsOf(path);
  }
}

inline void PictureStore(StatePicture* out) {
  sqlite3* db = nullptr;
  const std::string file = tane::RootPath("/var/lib/tane/tane.db");
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    (*out)["db:"] = "cannot open";
    sqlite3_close(db);
    return;
  }
  sqlite3_busy_timeout(db, 5000);
  std::vector<std::string> tables;
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name", -1, &st,
                     nullptr);
  while (st && sqlite3_step(st) == SQLITE_ROW)
    tables.push_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
  sqlite3_finalize(st);
  for (const std::string& table : tables) {
    // The event log and the reload counter grow with every call; sqlite_sequence only
    // remembers the identifiers handed out.
    if (table == "event_log" || table == "service_reloads" || table == "sqlite_sequence") continue;
    const std::string sql = "SELECT * FROM \"" + table + "\"";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) continue;
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::string text;
      for (int c = 0; c < sqlite3_column_count(st); ++c) {
        const unsigned char* v = sqlite3_column_text(st, c);
        text += std::string(c ? "|" : "") + (v ? reinterpret_cast<const char*>(v) : "NULL");
      }
      // Rows are keyed by content (an order change is no difference); the value counts them.
      std::string& count = (*out)["db:" + table + ":" + text];
      count = std::to_string(count.empty() ? 1 : std::stoi(count) + 1);
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
}

inline void PictureMounts(const std::vector<std::string>& trees, StatePicture* out) {
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, dev, root, point;
    fields >> id >> parent >> dev >> root >> point;
    for (const std::string& tree : trees) {
      if (!tree.empty() && point.compare(0, tree.size() + 1, tree + "/") == 0)
        (*out)["mount:" + point] = root;
    }
  }
}

inline StatePicture TakePicture(const std::vector<std::string>& trees) {
  StatePicture out;
  for (const std::string& tree : trees)
    if (!tree.empty()) PictureTree(tree, &out);
  PictureStore(&out);
  PictureMounts(trees, &out);
  return out;
}

// The differences, one per line ("+ key value", "- key value", "~ key old -> new").
inline std::vector<std::string> PictureDiff(const StatePicture& before, const StatePicture& after) {
  std::vector<std::string> out;
  for (const auto& kv : before) {
    auto it = after.find(kv.first);
    if (it == after.end())
      out.push_back("- " + kv.first + " " + kv.second);
    else if (it->second != kv.second)
      out.push_back("~ " + kv.first + " " + kv.second + " -> " + it->second);
  }
  for (const auto& kv : after)
    if (!before.count(kv.first)) out.push_back("+ " + kv.first + " " + kv.second);
  return out;
}

inline std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

}  // namespace tane_test
