// Making and removing share folders and subvolumes (share creation, deletion, cloning and
// snapshot restore).
#include "share/share_folder.h"

#include <btrfsutil.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "tane/base/error.h"
#include "tane/base/exec.h"
#include "tane/base/unique_fd.h"

namespace tane {
namespace sharefs {
namespace {

// Sets or clears an inode flag of the open folder.
bool SetInodeFlag(int fd, unsigned int flag, bool on) {
  unsigned int flags = 0;
  if (ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) return false;
  flags = on ? (flags | flag) : (flags & ~flag);
  return ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
}

int ApplyBtrfsAttrs(const std::string& path, int nodatacow, int compression) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return -1;
  bool ok = true;
  // Both flags are inherited by what is later made inside the empty folder.
  if (nodatacow >= 0) ok = SetInodeFlag(fd.get(), FS_NOCOW_FL, nodatacow == 1);
  if (ok && compression == 1) ok = fsetxattr(fd.get(), "btrfs.compression", "zstd", 4, 0) == 0;
  return ok ? 0 : -1;
}

// Removes the entries of the open folder dirfd (which is on device dev), then nothing else.
// dirfd is closed on return. What vanishes meanwhile counts as removed: another removal (the
// background one of a moved share's old folder) may be at work on the same tree.
int RemoveEntries(UniqueFd dirfd, dev_t dev, const std::string& path);

int RemoveEntry(int dirfd, const char* name, dev_t dev, const std::string& path) {
  struct stat st;
  if (fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : -1;
  if (!S_ISDIR(st.st_mode)) return unlinkat(dirfd, name, 0) == 0 || errno == ENOENT ? 0 : -1;
  std::string child = path + "/" + name;
  if (st.st_dev != dev) {
    // A nested btrfs subvolume has a device of its own; anything else is a mount.
    if (btrfs_util_is_subvolume(child.c_str()) != BTRFS_UTIL_OK) {
      KLIBCErrSet(TANE_ERR_HAS_MOUNT);
      return -2;
    }
    return RemoveFolder(child) == 0 ? 0 : -2;
  }
  UniqueFd fd(openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return errno == ENOENT ? 0 : -1;
  int r = RemoveEntries(std::move(fd), dev, child);
  if (r != 0) return r;
  return unlinkat(dirfd, name, AT_REMOVEDIR) == 0 || errno == ENOENT ? 0 : -1;
}

int RemoveEntries(UniqueFd dirfd, dev_t dev, const std::string& path) {
  UniqueDir dir(fdopendir(dirfd.get()));
  if (!dir) return -1;
  const int fd = dirfd.release();  // the listing owns it now
  std::vector<std::string> names;
  while (struct dirent* e = readdir(dir.get())) {
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  }
  int r = 0;
  for (const std::string& name : names) {
    r = RemoveEntry(fd, name.c_str(), dev, path);
    if (r != 0) break;
  }
  return r;
}

}  // namespace

int MakeFolder(const std::string& path, bool btrfs, int nodatacow, int compression) {
  if (btrfs) {
    if (btrfs_util_create_subvolume(path.c_str(), 0, nullptr, nullptr) != BTRFS_UTIL_OK) {
      KLIBCErrSet(WriteErrOfErrno(errno));
      return -1;
    }
    if (ApplyBtrfsAttrs(path, nodatacow, compression) != 0) {
      int e = errno;
      btrfs_util_delete_subvolume(path.c_str(), 0);
      KLIBCErrSet(WriteErrOfErrno(e));
      return -1;
    }
  } else if (mkdir(path.c_str(), 0777) != 0) {
    KLIBCErrSet(WriteErrOfErrno(errno));
    return -1;
  }
  return 0;
}

int RemoveFolder(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return 0;
    KLIBCErrSet(TANE_ERR_IO);
    return -1;
  }
  if (!S_ISDIR(st.st_mode)) {
    if (unlink(path.c_str()) == 0) return 0;
    KLIBCErrSet(TANE_ERR_IO);
    return -1;
  }
  if (btrfs_util_is_subvolume(path.c_str()) == BTRFS_UTIL_OK) {
    // The callers have made sure that nothing is mounted inside.
    if (btrfs_util_delete_subvolume(path.c_str(), BTRFS_UTIL_DELETE_SUBVOLUME_RECURSIVE) ==
        BTRFS_UTIL_OK) {
      return 0;
    }
    KLIBCErrSet(TANE_ERR_IO);
    return -1;
  }
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return 0;
    KLIBCErrSet(TANE_ERR_IO);
    return -1;
  }
  int r = RemoveEntries(std::move(fd), st.st_dev, path);
  if (r == -2) return -1;  // error state already set
  if (r != 0) {
    KLIBCErrSet(TANE_ERR_IO);
    return -1;
  }
  if (rmdir(path.c_str()) == 0 || errno == ENOENT) return 0;
  KLIBCErrSet(TANE_ERR_IO);
  return -1;
}

int RemoveFolderInBackground(const std::string& path) {
  const std::string aside = path + ".old";
  RemoveFolder(aside);  // a removal in the background may still run on it: either ends it
  if (renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) != 0)
    return RemoveFolder(path);
  const pid_t first = fork();
  if (first < 0) return RemoveFolder(aside);
  if (first == 0) {
    // The grandchild, in a session of its own, holds none of the caller's descriptors (an
    // answer's pipe stays open while any holder lives).
    if (fork() == 0) {
      setsid();
      const int null = open("/dev/null", O_RDWR);
      if (null >= 0) {
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
      }
      CloseDescriptorsFrom(3);
      _exit(RemoveFolder(aside) == 0 ? 0 : 1);
    }
    _exit(0);
  }
  while (waitpid(first, nullptr, 0) < 0 && errno == EINTR) {
  }
  return 0;
}

}  // namespace sharefs
}  // namespace tane
