/*
 * Gives the server its own directory for uploaded content and clears away those left by servers
 * that ended. Init sweeps the base, then creates and locks a fresh directory; Store and Remove
 * work on single files in it, and Cleanup deletes it. The lock on lockFd_ marks the directory as
 * in use to another server's sweep, so the descriptor stays open until Cleanup.
 */
#include "uploads.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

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
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    // LOCK_NB skips a folder in use instead of waiting for its server to end.
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) stale.push_back(path);
    close(fd);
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
  lockFd_ = open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (lockFd_ < 0 || flock(lockFd_, LOCK_EX | LOCK_NB) != 0) return false;
  return chmod(dir_.c_str(), 0700) == 0;
}

std::string Uploads::Store(std::string_view content) {
  std::string tmpl = dir_ + "/upload.XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  int fd = mkostemp(buf.data(), O_CLOEXEC);  // 0600
  if (fd < 0) return "";
  size_t done = 0;
  bool ok = true;
  while (done < content.size()) {
    ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    // A write may take only part: if 4 of 10 bytes went, the next starts at offset 4 with 6 left.
    done += static_cast<size_t>(n);
  }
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
  if (lockFd_ >= 0) close(lockFd_);
  lockFd_ = -1;
}

}  // namespace host
}  // namespace tane
