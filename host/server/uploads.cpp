#include "uploads.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace tane {
namespace host {

bool Uploads::Init(const std::string& base) {
  std::string tmpl = base + "/tane-webapi-upload.XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) return false;  // mkdtemp makes it 0700
  dir_ = buf.data();
  return chmod(dir_.c_str(), 0700) == 0;
}

std::string Uploads::Store(const std::string& content) {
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
  if (path.compare(0, dir_.size() + 1, dir_ + "/") == 0) unlink(path.c_str());
}

void Uploads::Cleanup() {
  if (dir_.empty()) return;
  if (DIR* d = opendir(dir_.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") unlink((dir_ + "/" + n).c_str());
    }
    closedir(d);
  }
  rmdir(dir_.c_str());
  dir_.clear();
}

}  // namespace host
}  // namespace tane
