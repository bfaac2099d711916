// Key/value configuration files under the root, and the system configuration reader.
#include "tane/conf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "tane/error.h"
#include "tane/file_lock.h"
#include "tane/list.h"
#include "tane/root.h"
#include "tane/testing.h"

namespace {

using tane::Trim;

// Reads the lines of a file; false when it cannot be read (errno kept).
bool ReadLines(const std::string& real, std::vector<std::string>* lines) {
  std::ifstream in(real);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) lines->push_back(line);
  return true;
}

// Splits "key=value" / key="value"; false for comments, sections and other lines.
bool ParseLine(const std::string& line, std::string* key, std::string* value) {
  std::string t = Trim(line);
  if (t.empty() || t[0] == '#' || t[0] == ';' || t[0] == '[') return false;
  // Only the first "=" splits, so "a=b=c" gives the key "a" and the value "b=c".
  size_t eq = t.find('=');
  if (eq == std::string::npos) return false;
  *key = Trim(t.substr(0, eq));
  std::string v = Trim(t.substr(eq + 1));
  // One surrounding pair of quotes is taken off and nothing is unescaped; a single quote character
  // on its own stays.
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  *value = v;
  return !key->empty();
}

// 1 found, 0 absent, -1 unreadable file (missing counts as unreadable).
int Lookup(const char* path, const char* key, std::string* value) {
  std::vector<std::string> lines;
  if (!ReadLines(tane::RootPath(path), &lines)) return -1;
  std::string k, v;
  for (const std::string& line : lines) {
    // The first match wins and section headers are ignored, so a key present in two sections is
    // read from the upper one.
    if (ParseLine(line, &k, &v) && k == key) {
      *value = v;
      return 1;
    }
  }
  return 0;
}

}  // namespace

// Returns the length of the value. An absent key and an empty value look the same to the caller: 0
// and an empty string.
int KLIBCFileGetKeyValue(const char* path, const char* key, char* buf, int size, int flags) {
  TANE_FAULT_POINT("KLIBCFileGetKeyValue");
  if (!path || !key || !buf || size <= 0) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  std::string value;
  int rc = Lookup(path, key, &value);
  if (rc < 0) {
    KLIBCErrSet(TANE_ERR_IO);
    return -1;
  }
  if (rc == 0) value.clear();
  // A value that does not fit is refused, not cut: 8 characters need a size of 9 for the NUL.
  if (value.size() >= static_cast<size_t>(size)) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  memcpy(buf, value.c_str(), value.size() + 1);
  return static_cast<int>(value.size());
}

int KLIBCFileCheckKeyValue(const char* path, const char* key, const char* value) {
  TANE_FAULT_POINT("KLIBCFileCheckKeyValue");
  if (!path || !key || !value) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  std::string v;
  int rc = Lookup(path, key, &v);
  if (rc < 0) {
    // A missing file holds no keys.
    if (errno == ENOENT) return 0;
    KLIBCErrSet(TANE_ERR_IO);
    return -1;
  }
  // An absent key does not match even when the value asked for is empty.
  return rc == 1 && v == value ? 1 : 0;
}

int KLIBCFileSetKeyValue(const char* path, const char* key, const char* value) {
  TANE_FAULT_POINT("KLIBCFileSetKeyValue");
  // These characters would change how the line is read back: "=" in a key would move the split,
  // and a line break would start another line.
  if (!path || !key || !value || !*key || strpbrk(key, "=\n\r[") || strpbrk(value, "\n\r")) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  std::string real = tane::RootPath(path);
  // Writers of files in one folder take turns (flock on the folder), so that two
  // concurrent changes of different keys both survive.
  std::string dir = real.substr(0, real.rfind('/'));
  tane::FileLock lock;
  // A missing folder is let through here; creating the temporary file then fails and the call ends
  // with TANE_ERR_WRITE.
  if (lock.Lock(dir.empty() ? "/" : dir, true, tane::kLockWaitMs) != 0 && errno != ENOENT) {
    KLIBCErrSet(TANE_ERR_IO);
    return -1;
  }
  std::vector<std::string> lines;
  // A missing file counts as an empty one, so the first key set creates it.
  if (!ReadLines(real, &lines) && errno != ENOENT) {
    KLIBCErrSet(TANE_ERR_IO);
    return -1;
  }
  // The quotes keep spaces at either end of the value, which ParseLine would trim otherwise.
  std::string entry = std::string(key) + "=\"" + value + "\"";
  bool replaced = false;
  std::string k, v;
  // Replaces the same line Lookup would find, the first with this key; comments, sections and the
  // order of lines are kept.
  for (std::string& line : lines) {
    if (ParseLine(line, &k, &v) && k == key) {
      line = entry;
      replaced = true;
      break;
    }
  }
  if (!replaced) lines.push_back(entry);
  std::ostringstream text;
  for (const std::string& line : lines) text << line << '\n';
  // Written beside the file and renamed over it: readers see the old or the new file.
  std::string tmp = real + ".tmp." + std::to_string(getpid());
  std::ofstream out(tmp, std::ios::trunc);
  out << text.str();
  out.close();
  // The stream is tested after close, because buffered text may fail to reach the disk only then.
  if (!out || rename(tmp.c_str(), real.c_str()) != 0) {
    unlink(tmp.c_str());
    KLIBCErrSet(TANE_ERR_WRITE);
    return -1;
  }
  return 0;
}

// Adds the section names to what the list already holds. The return value counts those found by
// this call, while nItem covers the whole list.
int KLIBCFileEnumSection(const char* path, PKLIBSZLIST* list) {
  TANE_FAULT_POINT("KLIBCFileEnumSection");
  if (!path || !list || !*list) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  std::vector<std::string> lines;
  if (!ReadLines(tane::RootPath(path), &lines)) {
    // A missing file has no sections.
    if (errno == ENOENT) return 0;
    KLIBCErrSet(TANE_ERR_IO);
    return -1;
  }
  int count = 0;
  for (const std::string& line : lines) {
    std::string t = Trim(line);
    // "[ global ]" is listed as "global", and "[]" as an empty name.
    if (t.size() < 2 || t.front() != '[' || t.back() != ']') continue;
    (*list)->items.push_back(Trim(t.substr(1, t.size() - 2)));
    ++count;
  }
  (*list)->nItem = static_cast<int>((*list)->items.size());
  // The names went straight into items, so the counters are brought up to date by hand; nSize only
  // ever grows.
  if ((*list)->nSize < (*list)->nItem) (*list)->nSize = (*list)->nItem;
  return count;
}

// Folders count as existing too, and any failure of stat counts as absent.
int KLIBCFileExist(const char* path) {
  if (!path) return 0;
  struct stat st;
  return stat(tane::RootPath(path).c_str(), &st) == 0 ? 1 : 0;
}

// The file in /etc overrides the one in /etc.defaults, and def comes last. A key that is present
// but empty still wins, while an unreadable file is treated like one without the key.
std::string TaneConf::Def(const std::string& key, const std::string& def) const {
  std::string value;
  if (Lookup("/etc/taneinfo.conf", key.c_str(), &value) == 1) return value;
  if (Lookup("/etc.defaults/taneinfo.conf", key.c_str(), &value) == 1) return value;
  return def;
}
