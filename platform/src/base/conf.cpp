// Key/value configuration files under the root, and the system configuration reader.
#include "tane/base/conf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <vector>

#include "tane/base/error.h"
#include "tane/base/file_lock.h"
#include "tane/base/list.h"
#include "tane/base/root.h"
#include "tane/base/testing.h"
#include "tane/base/unique_fd.h"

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
  size_t eq = t.find('=');
  if (eq == std::string::npos) return false;
  *key = Trim(t.substr(0, eq));
  std::string v = Trim(t.substr(eq + 1));
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  *value = v;
  return !key->empty();
}

// 1 found, 0 absent, -1 unreadable file (missing counts as unreadable).
// The lines of configuration files as read before, with what tells that version of the file:
// device, inode, size, and the change and modification times. A version is kept only when
// it was last changed more than kSettledSec before it was read: a change made after the read
// then has a later time even where file times are coarse (a FAT volume's are 2 s), so a file
// whose version is unchanged still holds the lines kept. A file changed just now is read
// every time until it settles.
const time_t kSettledSec = 5;

struct KeptLines {
  dev_t dev;
  ino_t ino;
  off_t size;
  struct timespec mtime, ctime;
  std::shared_ptr<const std::vector<std::string>> lines;
};

bool SameVersion(const struct stat& st, const KeptLines& k) {
  return st.st_dev == k.dev && st.st_ino == k.ino && st.st_size == k.size &&
         st.st_mtim.tv_sec == k.mtime.tv_sec && st.st_mtim.tv_nsec == k.mtime.tv_nsec &&
         st.st_ctim.tv_sec == k.ctime.tv_sec && st.st_ctim.tv_nsec == k.ctime.tv_nsec;
}

// The lines of the file at real (kept or read now); null when it cannot be read (errno kept).
std::shared_ptr<const std::vector<std::string>> LinesOf(const std::string& real) {
  static std::mutex mu;
  static std::map<std::string, KeptLines>* kept = new std::map<std::string, KeptLines>;
  struct stat st;
  if (stat(real.c_str(), &st) != 0) return nullptr;
  {
    std::lock_guard<std::mutex> lock(mu);
    auto it = kept->find(real);
    if (it != kept->end() && SameVersion(st, it->second)) return it->second.lines;
  }
  tane::UniqueFd fd(open(real.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return nullptr;
  std::string text;
  char buf[8192];
  ssize_t n;
  while ((n = read(fd.get(), buf, sizeof(buf))) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      fd.reset();
      errno = e;
      return nullptr;
    }
    text.append(buf, static_cast<size_t>(n));
  }
  const bool known = fstat(fd.get(), &st) == 0;
  fd.reset();
  auto lines = std::make_shared<std::vector<std::string>>();
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines->push_back(line);
  const time_t changed = std::max(st.st_mtim.tv_sec, st.st_ctim.tv_sec);
  std::lock_guard<std::mutex> lock(mu);
  if (known && time(nullptr) - changed > kSettledSec) {
    (*kept)[real] = KeptLines{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim, lines};
  } else {
    kept->erase(real);
  }
  return lines;
}

int Lookup(const char* path, const char* key, std::string* value) {
  std::shared_ptr<const std::vector<std::string>> lines = LinesOf(tane::RootPath(path));
  if (!lines) return -1;
  std::string k, v;
  for (const std::string& line : *lines) {
    if (ParseLine(line, &k, &v) && k == key) {
      *value = v;
      return 1;
    }
  }
  return 0;
}

}  // namespace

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
  return rc == 1 && v == value ? 1 : 0;
}

int KLIBCFileSetKeyValue(const char* path, const char* key, const char* value) {
  TANE_FAULT_POINT("KLIBCFileSetKeyValue");
  if (!path || !key || !value || !*key || strpbrk(key, "=\n\r[") || strpbrk(value, "\n\r")) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  std::string real = tane::RootPath(path);
  // Writers of files in one folder take turns (a FileLock on the folder), so that two
  // concurrent changes of different keys both survive.
  std::string dir = real.substr(0, real.rfind('/'));
  tane::FileLock lock;
  if (lock.Lock(dir.empty() ? "/" : dir, true, tane::kLockWaitMs) != 0 && errno != ENOENT) {
    KLIBCErrSet(TANE_ERR_IO);
    return -1;
  }
  std::vector<std::string> lines;
  if (!ReadLines(real, &lines) && errno != ENOENT) {
    KLIBCErrSet(TANE_ERR_IO);
    return -1;
  }
  std::string entry = std::string(key) + "=\"" + value + "\"";
  bool replaced = false;
  std::string k, v;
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
  if (!out || rename(tmp.c_str(), real.c_str()) != 0) {
    unlink(tmp.c_str());
    KLIBCErrSet(TANE_ERR_WRITE);
    return -1;
  }
  return 0;
}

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
    if (t.size() < 2 || t.front() != '[' || t.back() != ']') continue;
    (*list)->items.push_back(Trim(t.substr(1, t.size() - 2)));
    ++count;
  }
  (*list)->nItem = static_cast<int>((*list)->items.size());
  if ((*list)->nSize < (*list)->nItem) (*list)->nSize = (*list)->nItem;
  return count;
}

int KLIBCFileExist(const char* path) {
  if (!path) return 0;
  struct stat st;
  return stat(tane::RootPath(path).c_str(), &st) == 0 ? 1 : 0;
}

std::string TaneConf::Def(const std::string& key, const std::string& def) const {
  std::string value;
  if (Lookup("/etc/taneinfo.conf", key.c_str(), &value) == 1) return value;
  if (Lookup("/etc.defaults/taneinfo.conf", key.c_str(), &value) == 1) return value;
  return def;
}
