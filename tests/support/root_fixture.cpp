// The per-test root and the btrfs/FUSE requirements.
#include "support/root_fixture.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/btrfs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "tane/base/root.h"
#include "tane/system/root_setup.h"
#include "tane/base/store.h"
#include "tane/base/testing.h"

namespace tane_test {
namespace {

// A variable that is set but empty counts as unset and gives def.
std::string EnvOr(const char* name, const char* def) {
  const char* v = getenv(name);
  return v && *v ? v : def;
}

// A new folder under base with a name unique to this process and call.
std::string UniqueDir(const std::string& base, const std::string& hint) {
  // Process id and counter make names such as root-1234-0, then root-1234-1. A name left over from
  // an earlier process makes mkdir fail, and the loop moves on to the next number; after 100
  // failures the answer is "".
  static std::atomic<int> counter{0};
  mkdir(base.c_str(), 0755);
  for (int tries = 0; tries < 100; ++tries) {
    std::string p =
        base + "/" + hint + "-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    if (mkdir(p.c_str(), 0755) == 0) return p;
  }
  return "";
}

}  // namespace

bool InCi() { return EnvOr("CI", "") == "true"; }

bool HaveFuse() {
  int fd = open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// lstat keeps a symbolic link from being followed: the link itself is unlinked and its target
// stays.
void RemoveTree(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    unlink(path.c_str());
    return;
  }
  // A btrfs subvolume root has inode 256; a read-only snapshot is made writable first so
  // that its contents can go.
  bool subvol = st.st_ino == 256;
  if (subvol) {
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    __u64 flags = 0;
    if (fd >= 0 && ioctl(fd, BTRFS_IOC_SUBVOL_GETFLAGS, &flags) == 0 &&
        (flags & BTRFS_SUBVOL_RDONLY)) {
      flags &= ~static_cast<__u64>(BTRFS_SUBVOL_RDONLY);
      ioctl(fd, BTRFS_IOC_SUBVOL_SETFLAGS, &flags);
    }
    if (fd >= 0) close(fd);
  }
  if (DIR* d = opendir(path.c_str())) {
    while (dirent* e = readdir(d)) {
      if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
      RemoveTree(path + "/" + e->d_name);
    }
    closedir(d);
  }
  // An ordinary folder ends here whether or not rmdir worked. Only a subvolume that rmdir could
  // not remove goes on to the btrfs call.
  if (rmdir(path.c_str()) == 0 || !subvol) return;
  size_t slash = path.rfind('/');
  // The destroy call takes the parent's descriptor and the child's bare name: /vol/photos opens
  // /vol and passes "photos". A slash at position 0 means that the parent is "/" itself.
  std::string parent = slash == 0 ? "/" : path.substr(0, slash);
  int pfd = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (pfd < 0) return;
  struct btrfs_ioctl_vol_args args;
  memset(&args, 0, sizeof(args));
  strncpy(args.name, path.c_str() + slash + 1, BTRFS_PATH_NAME_MAX);
  ioctl(pfd, BTRFS_IOC_SNAP_DESTROY, &args);
  close(pfd);
}

TestRoot::TestRoot() {
  const char* old = getenv("TANE_ROOT");
  // Kept apart from oldRoot_ so that the destructor can tell an unset TANE_ROOT from an empty one.
  hadRoot_ = old != nullptr;
  if (old) oldRoot_ = old;
  path_ = UniqueDir(EnvOr("TANE_TEST_TMP", "/tmp"), "root");
  EXPECT_FALSE(path_.empty()) << "cannot make a test root";
  setenv("TANE_ROOT", path_.c_str(), 1);
  tane::ResetRoot();
  tane::store::Close();
  EXPECT_EQ(0, tane::MakeRoot(path_));
  TANETestReset();
}

// Undoes the constructor: the store is closed and TANE_ROOT put back before the root is reset, and
// the folder goes last, once nothing points at it.
TestRoot::~TestRoot() {
  TANETestReset();
  tane::store::Close();
  if (hadRoot_) {
    setenv("TANE_ROOT", oldRoot_.c_str(), 1);
  } else {
    unsetenv("TANE_ROOT");
  }
  tane::ResetRoot();
  if (!path_.empty()) RemoveTree(path_);
}

std::string TestRoot::MakeDir(const std::string& hint) const { return UniqueDir(path_, hint); }

std::string BtrfsDir(const std::string& hint) {
  // The "" for an unset variable is what TANE_REQUIRE_BTRFS turns into a skip, or into a failure
  // in CI.
  std::string base = EnvOr("TANE_TEST_BTRFS", "");
  if (base.empty()) return "";
  return UniqueDir(base, hint);
}

}  // namespace tane_test
