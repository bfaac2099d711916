// The upload folder: made fresh at start, locked while the server runs (so that a later
// server tells a folder left by one that is gone from a live one's), emptied at the end.
#include "uploads.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>
#include <vector>

#include "tane/base/write_all.h"

namespace tane {
namespace host {

namespace {

void RemoveFolder(const std::string& dir) {
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      // One level only: unlink fails on a subdirectory, and rmdir then leaves the folder in place.
      if (n != "." && n != "..") unlink((dir + "/" + n).c_str());
    }
    closedir(d);
  }
  rmdir(dir.c_str());
}

// Upload folders under base whose server is gone: a running server holds a lock on its own.
void RemoveStale(const std::string& base) {
  static const std::string kPrefix = "tane-webapi-upload.";
  DIR* d = opendir(base.c_str());
  if (!d) return;
  std::vector<std::string> stale;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n.compare(0, kPrefix.size(), kPrefix) != 0) continue;
    std::string path = base + "/" + n;
    // The folder itself (never through a link), without waiting: a held lock means a
    // running server.
    FileLock probe;
    if (probe.LockFolder(path, true, 0) == 0) stale.push_back(path);
  }
  closedir(d);
  for (const std::string& path : stale) RemoveFolder(path);
}

}  // namespace

bool Uploads::Init(const std::string& base) {
  RemoveStale(base);
  std::string tmpl = base + "/tane-webapi-upload.XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) return false;  // mkdtemp makes it 0700
  dir_ = buf.data();
  if (lock_.LockFolder(dir_, true, 0) != 0) return false;
  return chmod(dir_.c_str(), 0700) == 0;
}

std::string Uploads::Store(std::string_view content) {
  std::string tmpl = dir_ + "/upload.XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  int fd = mkostemp(buf.data(), O_CLOEXEC);  // 0600
  if (fd < 0) return "";
  bool ok = fs::WriteAll(fd, content.data(), content.size());
  if (close(fd) != 0) ok = false;
  if (!ok) {
    unlink(buf.data());
    return "";
  }
  return buf.data();
}

void Uploads::Remove(const std::string& path) {
  // The slash is part of the prefix: with dir_ "/t/a", the path "/t/ab/f" is left alone.
  if (path.compare(0, dir_.size() + 1, dir_ + "/") == 0) unlink(path.c_str());
}

void Uploads::Cleanup() {
  if (dir_.empty()) return;
  RemoveFolder(dir_);
  dir_.clear();
  lock_ = FileLock();  // closed: this server's hold ends
}

}  // namespace host
}  // namespace tane
