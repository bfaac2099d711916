// The directory reader of the migration walks: one open directory per call, entries typed
// without following links, the entries a walk leaves alone skipped.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "frame/log.h"
#include "tane/acl.h"

#ifndef TANE_LOG_TAG
#define TANE_LOG_TAG "migration"
#endif

namespace tane::migration {

// Entry types as the directory gives them (DT_DIR 4, DT_REG 8); 0 when unknown.
constexpr int kTypeDir = DT_DIR;
constexpr int kTypeFile = DT_REG;

// "." and "..", the platform's veto names, "#recycle" and "#snapshot".
inline bool SkippedByWalk(const char* name) {
  return TANEEAIsVetoFile(name) == 1 || strcmp(name, ".") == 0 || strcmp(name, "..") == 0 ||
         strcmp(name, "#recycle") == 0 || strcmp(name, "#snapshot") == 0;
}

// Calls visit(name, type) for every entry of the directory at path that the walk does not
// skip, stopping at the first false. The directory is opened without following a link
// (O_NOFOLLOW); an entry the directory gives no type for is typed with lstat. False (logged)
// when the directory cannot be opened or read, or when visit said false.
template <typename Visit>
bool ForEachEntry(const std::string& path, Visit&& visit) {
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  DIR* dir = fd < 0 ? nullptr : fdopendir(fd);
  if (!dir) {
    const int err = errno;
    if (fd >= 0) close(fd);
    MLOG_ERR("%s:%d Failed to open %s. reason: %s", path.c_str(), strerror(err));
    return false;
  }
  bool ok = true;
  for (;;) {
    errno = 0;
    struct dirent* e = readdir(dir);
    if (!e) {
      if (errno != 0) {
        MLOG_ERR("%s:%d Failed to read %s. reason: %s", path.c_str(), strerror(errno));
        ok = false;
      }
      break;
    }
    if (SkippedByWalk(e->d_name)) continue;
    int type = e->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        type = DT_UNKNOWN;
      } else if (S_ISDIR(st.st_mode)) {
        type = DT_DIR;
      } else if (S_ISREG(st.st_mode)) {
        type = DT_REG;
      } else {
        type = DT_UNKNOWN;
      }
    }
    if (!visit(e->d_name, type)) {
      ok = false;
      break;
    }
  }
  closedir(dir);
  return ok;
}

}  // namespace tane::migration
