// TreeWalk: the descriptor-relative walk of a folder tree.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fs/mount_table.h"
#include "tane/base/error.h"
#include "tane/base/testing.h"
#include "tane/base/unique_fd.h"
#include "fs/walker.h"

namespace tane {
namespace tree {
namespace {

void FromStatx(const struct statx& x, struct stat* st) {
  memset(st, 0, sizeof(*st));
  st->st_dev = makedev(x.stx_dev_major, x.stx_dev_minor);
  st->st_ino = x.stx_ino;
  st->st_mode = x.stx_mode;
  st->st_nlink = x.stx_nlink;
  st->st_uid = x.stx_uid;
  st->st_gid = x.stx_gid;
  st->st_rdev = makedev(x.stx_rdev_major, x.stx_rdev_minor);
  st->st_size = static_cast<off_t>(x.stx_size);
  st->st_blksize = static_cast<blksize_t>(x.stx_blksize);
  st->st_blocks = static_cast<blkcnt_t>(x.stx_blocks);
  st->st_atim.tv_sec = x.stx_atime.tv_sec;
  st->st_atim.tv_nsec = x.stx_atime.tv_nsec;
  st->st_mtim.tv_sec = x.stx_mtime.tv_sec;
  st->st_mtim.tv_nsec = x.stx_mtime.tv_nsec;
  st->st_ctim.tv_sec = x.stx_ctime.tv_sec;
  st->st_ctim.tv_nsec = x.stx_ctime.tv_nsec;
}

}  // namespace

bool StatAt(int dirFd, const char* name, int flags, struct stat* st, uint64_t* mnt) {
  struct statx x;
  const int at = flags | AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_SYNC_AS_STAT;
  if (statx(dirFd, name, at, STATX_BASIC_STATS | STATX_MNT_ID, &x) != 0) return false;
  FromStatx(x, st);
  *mnt = (x.stx_mask & STATX_MNT_ID) ? x.stx_mnt_id : 0;
  return true;
}

bool Walker::Fail(int code, int err, const std::string& path) {
  err_ = err;
  failedAt_ = path;
  KLIBCErrSet(code);
  return false;
}

bool Walker::Stopped(const std::string& path) {
  if (!stop_ || !*stop_) return false;
  err_ = 0;
  failedAt_ = path;
  KLIBCErrSet(TANE_ERR_REFUSED);
  return true;
}

// On the root's mount and its folder's device; a folder of its own device on the same mount
// (a nested btrfs subvolume) only with kTreeSubvolumes and mount ids to tell it by.
bool Walker::SameMount(const struct stat& st, uint64_t mnt, dev_t dirDev) const {
  if (haveMnt_ && mnt != rootMnt_) return false;
  if (st.st_dev == dirDev) return true;
  return haveMnt_ && S_ISDIR(st.st_mode) && (flags_ & kTreeSubvolumes);
}

// The names of the open folder fd, every read of the listing checked. Tests make the
// listings of the folders at one depth fail as a failing disk would:
// TANETestAnswer("TANETreeWalk.list_eio_depth", depth).
bool Walker::List(int fd, int depth, const std::string& path, std::vector<Name>* names) {
  UniqueFd copy(dup(fd));
  if (!copy) return Fail(TANE_ERR_IO, errno, path);
  UniqueDir dir(fdopendir(copy.get()));
  if (!dir) return Fail(TANE_ERR_IO, errno, path);
  copy.release();
  int err = 0;
  for (;;) {
    errno = 0;
    struct dirent* e = readdir(dir.get());
    if (!e) {
      err = errno;
      break;
    }
    const char* n = e->d_name;
    if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
    names->push_back(Name{n, e->d_type});
  }
  dir.reset();
  long eioDepth = -1;
  if (!err && TANETestAnswered("TANETreeWalk.list_eio_depth", &eioDepth) && eioDepth == depth)
    err = EIO;
  return err == 0 || Fail(TANE_ERR_IO, err, path);
}

// Opens the entry e examined (a folder, or a regular file when asked) and checks that what
// was opened is what was examined: the same kind, on the root's mount. *gone when it was
// removed in between.
bool Walker::Open(int dirFd, dev_t dirDev, const char* name, const std::string& path, TreeEntry* e,
                  bool* gone) {
  const bool dir = S_ISDIR(e->st.st_mode);
  int how = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
  how |= dir ? O_DIRECTORY : O_NONBLOCK | O_NOATIME;
  int fd = openat(dirFd, name, how);
  if (fd < 0 && errno == EPERM && (how & O_NOATIME)) fd = openat(dirFd, name, how & ~O_NOATIME);
  if (fd < 0) {
    *gone = errno == ENOENT;
    // ELOOP, ENOTDIR: a link or another kind of entry took its place.
    return *gone || Fail(TANE_ERR_IO, errno, path);
  }
  UniqueFd owner(fd);
  struct stat st;
  uint64_t mnt = 0;
  if (!StatAt(fd, "", AT_EMPTY_PATH, &st, &mnt)) return Fail(TANE_ERR_IO, errno, path);
  if ((st.st_mode & S_IFMT) != (e->st.st_mode & S_IFMT)) return Fail(TANE_ERR_IO, ESTALE, path);
  if (!SameMount(st, mnt, dirDev)) {
    if (flags_ & kTreeSkipMounts) {
      *gone = true;
      return true;
    }
    return Fail(TANE_ERR_HAS_MOUNT, EXDEV, path);
  }
  e->st = st;
  e->fd = owner.release();
  return true;
}

bool Walker::Entry(int dirFd, dev_t dirDev, const Name& name, const std::string& path, int depth) {
  if (Stopped(path)) return false;
  TreeEntry e;
  e.dirFd = dirFd;
  e.name = name.name.c_str();
  e.path = &path;
  e.depth = depth;
  if ((flags_ & kTreeListingTypes) && name.type == DT_REG) {
    if (mountPoints_.count(path))
      return (flags_ & kTreeSkipMounts) || Fail(TANE_ERR_HAS_MOUNT, EXDEV, path);
    e.st.st_mode = S_IFREG;
    return Visit(e);
  }
  uint64_t mnt = 0;
  if (!StatAt(dirFd, e.name, 0, &e.st, &mnt))
    return errno == ENOENT || Fail(TANE_ERR_IO, errno, path);  // gone since the listing
  if (!SameMount(e.st, mnt, dirDev)) {
    // A folder or a file mounted here, or a file system of its own (a nested subvolume).
    return (flags_ & kTreeSkipMounts) || Fail(TANE_ERR_HAS_MOUNT, EXDEV, path);
  }
  const bool dir = S_ISDIR(e.st.st_mode);
  if (dir && skip_.count(path)) return true;
  UniqueFd fd;
  if (dir || (S_ISREG(e.st.st_mode) && (flags_ & kTreeOpenFiles))) {
    bool gone = false;
    if (!Open(dirFd, dirDev, e.name, path, &e, &gone)) return false;
    if (gone) return true;
    fd.reset(e.fd);
  }
  return Visit(e);
}

bool Walker::Visit(TreeEntry& e) {
  switch (visitor_.before ? visitor_.before(e) : TreeStep::kEnter) {
    case TreeStep::kSkip:
      return true;
    case TreeStep::kFail:
      err_ = 0;
      failedAt_ = *e.path;
      return false;
    case TreeStep::kEnter:
      break;
  }
  if (S_ISDIR(e.st.st_mode)) {
    std::vector<Name> names;
    if (!List(e.fd, e.depth + 1, *e.path, &names)) return false;
    std::string child = *e.path;
    const size_t base = child.size();
    for (const Name& n : names) {
      child.resize(base);
      child += '/';
      child += n.name;
      if (!Entry(e.fd, e.st.st_dev, n, child, e.depth + 1)) return false;
    }
  }
  if (visitor_.after && !visitor_.after(e)) {
    err_ = 0;
    failedAt_ = *e.path;
    return false;
  }
  return true;
}

// The mount points below root, as root + "/" + names: how a file mounted inside is told
// when files are not examined one by one.
bool Walker::ReadMountPoints(const std::string& root) {
  std::vector<fs::MountEntry> table;
  if (!fs::ReadMountTable(&table)) return Fail(TANE_ERR_IO, errno, root);
  const std::string canon = fs::CanonicalPath(root);
  for (const fs::MountEntry& m : table)
    if (m.mountPoint.size() > canon.size() && fs::PathAtOrBelow(m.mountPoint, canon))
      mountPoints_.insert(root + m.mountPoint.substr(canon.size()));
  return true;
}

int Walker::Run(const std::string& root) {
  UniqueFd fd(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
  uint64_t mnt = 0;
  TreeEntry e;
  e.path = &root;
  if (!fd || !StatAt(fd.get(), "", AT_EMPTY_PATH, &e.st, &mnt)) {
    Fail(TANE_ERR_IO, errno, root);
    return -1;
  }
  rootMnt_ = mnt;
  haveMnt_ = mnt != 0;
  e.fd = fd.get();
  if ((flags_ & kTreeListingTypes) && !ReadMountPoints(root)) return -1;
  if (Stopped(root) || !Visit(e)) return -1;
  return 0;
}

}  // namespace tree

int TreeWalk(const std::string& root, unsigned flags, const TreeVisitor& visitor,
             const std::set<std::string>& skip, const volatile sig_atomic_t* stop,
             TreeFailure* failure) {
  tree::Walker walker(flags, visitor, skip, stop);
  const int rc = walker.Run(root);
  if (failure) {
    failure->err = rc < 0 ? walker.err() : 0;
    failure->path = rc < 0 ? walker.failedAt() : std::string();
  }
  return rc;
}

}  // namespace tane
