// TreeCopy: a copy made on the walk, one open destination folder per level. Everything of a
// new entry is set through its own descriptor (or, for links and special files that are
// never opened, relative to the open folder without following the last name).
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "tane/base/error.h"
#include "tane/base/unique_fd.h"
#include "tane/base/write_all.h"
#include "fs/walker.h"

namespace tane {
namespace tree {
namespace {

const size_t kChunk = 8 << 20;

class Copier {
 public:
  explicit Copier(const TreeCopyOptions& o) : o_(o), flags_(o.flags) {}

  int Run(const std::string& src, const std::string& dst, TreeFailure* failure) {
    src_ = src;
    dstRoot_.reset(open(dst.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    int rc = -1;
    if (!dstRoot_) {
      Fail(errno, true, src);
    } else {
      TreeVisitor v;
      v.before = [this](const TreeEntry& e) { return Before(e); };
      v.after = [this](const TreeEntry& e) { return After(e); };
      Walker walker(flags_ | kTreeOpenFiles, v, o_.skip, o_.stop);
      rc = walker.Run(src);
      if (rc < 0 && !failed_) {  // the walk's own failure: reading the source, or a stop
        failure_.err = walker.err();
        failure_.path = walker.failedAt();
      }
    }
    if (failure) *failure = failure_;
    return rc;
  }

 private:
  struct Level {
    UniqueFd fd;
    bool made = false;  // made by this copy (a merge keeps what existed as it was)
  };

  bool Fail(int err, bool write, const std::string& path) {
    failed_ = true;
    failure_.err = err;
    failure_.write = write;
    failure_.path = path;
    KLIBCErrSet(write ? TANE_ERR_WRITE : TANE_ERR_IO);
    return false;
  }
  TreeStep FailStep(int err, bool write, const TreeEntry& e) {
    Fail(err, write, *e.path);
    return TreeStep::kFail;
  }
  bool Lenient(int e) const {
    return (flags_ & kTreeLenientAttrs) && (e == ENOTSUP || e == EPERM || e == EACCES);
  }
  bool Stopped(const TreeEntry& e) {
    if (!o_.stop || !*o_.stop) return false;
    failed_ = true;
    failure_.path = *e.path;
    KLIBCErrSet(TANE_ERR_REFUSED);
    return true;
  }

  // Extended attributes (the ACL among them) of the open s onto the open d.
  bool Xattrs(int s, int d, const TreeEntry& e) {
    ssize_t n = flistxattr(s, nullptr, 0);
    if (n < 0) return errno == ENOTSUP || Lenient(errno) || Fail(errno, false, *e.path);
    if (n == 0) return true;
    std::vector<char> names(static_cast<size_t>(n));
    n = flistxattr(s, names.data(), names.size());
    if (n < 0) return Fail(errno, false, *e.path);
    std::vector<char> value;
    for (ssize_t i = 0; i < n; i += static_cast<ssize_t>(strlen(&names[i])) + 1) {
      const char* name = &names[i];
      if ((flags_ & kTreeNoBtrfsProps) && strncmp(name, "btrfs.", 6) == 0) continue;
      ssize_t len = fgetxattr(s, name, nullptr, 0);
      if (len < 0 && (errno == ENODATA || Lenient(errno))) continue;
      if (len < 0) return Fail(errno, false, *e.path);
      value.resize(static_cast<size_t>(len) + 1);
      len = fgetxattr(s, name, value.data(), value.size());
      if (len < 0) return Fail(errno, false, *e.path);
      if (fsetxattr(d, name, value.data(), static_cast<size_t>(len), 0) != 0 && !Lenient(errno))
        return Fail(errno, true, *e.path);
    }
    return true;
  }
  // Owner, mode (after the owner: chown clears set-id bits), extended attributes and times.
  bool Meta(int s, int d, const TreeEntry& e) {
    const struct stat& st = e.st;
    if (fchown(d, st.st_uid, st.st_gid) != 0 && !Lenient(errno)) return Fail(errno, true, *e.path);
    if (fchmod(d, st.st_mode & 07777) != 0) return Fail(errno, true, *e.path);
    if (!Xattrs(s, d, e)) return false;
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (futimens(d, times) != 0) return Fail(errno, true, *e.path);
    return true;
  }

  void Progress(uint64_t n) {
    if (o_.progress && n) o_.progress(n);
  }
  static bool FullErr(int e) { return e == ENOSPC || e == EDQUOT || e == EFBIG || e == EROFS; }

  bool Data(int s, int d, const TreeEntry& e);
  bool ReadWrite(int s, int d, off_t at, const TreeEntry& e);
  TreeStep File(int ddir, const TreeEntry& e);
  bool Link(int ddir, const TreeEntry& e, bool* linked);
  TreeStep Folder(int ddir, const TreeEntry& e);
  TreeStep Other(int ddir, const TreeEntry& e);

  TreeStep Before(const TreeEntry& e) {
    if (e.depth == 0) {
      levels_.push_back(Level{UniqueFd(dup(dstRoot_.get())), !(flags_ & kTreeMerge)});
      return levels_.back().fd ? TreeStep::kEnter : FailStep(errno, true, e);
    }
    const int ddir = levels_.back().fd.get();
    if (S_ISDIR(e.st.st_mode)) return Folder(ddir, e);
    if (S_ISREG(e.st.st_mode)) return File(ddir, e);
    return Other(ddir, e);
  }
  // After a folder's entries: its attributes (writing the entries changed its times).
  bool After(const TreeEntry& e) {
    Level level = std::move(levels_.back());
    levels_.pop_back();
    if (!level.made || !(flags_ & kTreeAttrs)) return true;
    return Meta(e.fd, level.fd.get(), e);
  }

  const TreeCopyOptions& o_;
  const unsigned flags_;
  std::string src_;
  UniqueFd dstRoot_;
  std::vector<Level> levels_;
  bool failed_ = false;
  TreeFailure failure_;
  std::vector<char> buf_;
  // The first copy of each file linked more than once: its path below dst, its inode.
  std::map<std::pair<dev_t, ino_t>, std::pair<std::string, ino_t>> links_;
};

bool Copier::ReadWrite(int s, int d, off_t at, const TreeEntry& e) {
  if (lseek(s, at, SEEK_SET) < 0) return Fail(errno, false, *e.path);
  if (lseek(d, at, SEEK_SET) < 0) return Fail(errno, true, *e.path);
  if (buf_.empty()) buf_.resize(kChunk);
  for (;;) {
    if (Stopped(e)) return false;
    ssize_t n = read(s, buf_.data(), buf_.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(errno, false, *e.path);
    if (n == 0) return true;
    errno = 0;
    if (!fs::WriteAll(d, buf_.data(), static_cast<size_t>(n)))
      return Fail(errno != 0 ? errno : EIO, true, *e.path);
    Progress(static_cast<uint64_t>(n));
  }
}

// The file's data: shared where the file system can (reflink), else copied inside the
// kernel (copy_file_range, then sendfile across file systems), else read and written.
bool Copier::Data(int s, int d, const TreeEntry& e) {
  const off_t size = e.st.st_size;
  if (size == 0) return true;
  if ((flags_ & kTreeReflink) && ioctl(d, FICLONE, s) == 0) {
    Progress(static_cast<uint64_t>(size));
    return true;
  }
  off_t done = 0;
  bool range = true, send = true;
  while (done < size) {
    if (Stopped(e)) return false;
    const size_t want = static_cast<size_t>(std::min<off_t>(size - done, kChunk));
    ssize_t n;
    if (range) {
      n = copy_file_range(s, nullptr, d, nullptr, want, 0);
      if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
        range = false;
        continue;
      }
    } else if (send) {
      off_t at = done;
      n = sendfile(d, s, &at, want);
      if (n < 0 && (errno == EINVAL || errno == ENOSYS)) {
        send = false;
        continue;
      }
    } else {
      return ReadWrite(s, d, done, e);
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(errno, FullErr(errno), *e.path);
    if (n == 0) break;  // the file shrank meanwhile: what it has is copied
    done += n;
    Progress(static_cast<uint64_t>(n));
  }
  return true;
}

// A file met again through another of its names: linked to its first copy. The first copy's
// folder is opened name by name from the destination's root, never following a link.
bool Copier::Link(int ddir, const TreeEntry& e, bool* linked) {
  *linked = false;
  if (!(flags_ & kTreeHardLinks) || e.st.st_nlink < 2) return true;
  auto it = links_.find({e.st.st_dev, e.st.st_ino});
  if (it == links_.end()) return true;
  const std::string& rel = it->second.first;
  UniqueFd dir(dup(dstRoot_.get()));
  size_t at = 0;
  for (size_t slash; dir && (slash = rel.find('/', at)) != std::string::npos; at = slash + 1) {
    const std::string part = rel.substr(at, slash - at);
    dir.reset(openat(dir.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  if (!dir || linkat(dir.get(), rel.c_str() + at, ddir, e.name, 0) != 0)
    return Fail(errno, true, *e.path);
  struct stat st;
  if (fstatat(ddir, e.name, &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_ino != it->second.second)
    return Fail(ESTALE, true, *e.path);  // the first copy was replaced meanwhile
  Progress(static_cast<uint64_t>(e.st.st_size));
  *linked = true;
  return true;
}

TreeStep Copier::File(int ddir, const TreeEntry& e) {
  bool linked = false;
  if (!Link(ddir, e, &linked)) return TreeStep::kFail;
  if (linked) return TreeStep::kSkip;
  const bool attrs = (flags_ & kTreeAttrs) != 0;
  const mode_t mode = attrs ? 0600 : (e.st.st_mode & 07777);
  UniqueFd d(openat(ddir, e.name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!d && errno == EEXIST && (flags_ & kTreeMerge)) return TreeStep::kSkip;  // kept
  if (!d) return FailStep(errno, true, e);
  if (flags_ & kTreeNoCow) {
    int fl = 0;
    if (ioctl(d.get(), FS_IOC_GETFLAGS, &fl) == 0 && !(fl & FS_NOCOW_FL)) {
      fl |= FS_NOCOW_FL;
      if (ioctl(d.get(), FS_IOC_SETFLAGS, &fl) != 0) return FailStep(errno, true, e);
    }
  }
  if (!Data(e.fd, d.get(), e) || (attrs && !Meta(e.fd, d.get(), e))) return TreeStep::kFail;
  if ((flags_ & kTreeHardLinks) && e.st.st_nlink > 1) {
    struct stat st;
    if (fstat(d.get(), &st) != 0) return FailStep(errno, true, e);
    links_[{e.st.st_dev, e.st.st_ino}] = {e.path->substr(src_.size() + 1), st.st_ino};
  }
  if (d.Close() != 0) return FailStep(errno, true, e);
  return TreeStep::kSkip;
}

TreeStep Copier::Folder(int ddir, const TreeEntry& e) {
  const bool attrs = (flags_ & kTreeAttrs) != 0;
  Level level;
  level.made = mkdirat(ddir, e.name, attrs ? 0700 : (e.st.st_mode & 07777)) == 0;
  if (!level.made && !(errno == EEXIST && (flags_ & kTreeMerge))) return FailStep(errno, true, e);
  level.fd.reset(openat(ddir, e.name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!level.fd && !level.made && (errno == ENOTDIR || errno == ELOOP))
    return TreeStep::kSkip;  // merging: another kind of entry of that name is kept
  if (!level.fd) return FailStep(errno, true, e);
  levels_.push_back(std::move(level));
  return TreeStep::kEnter;
}

// Links and special files: made relative to the open folder, never opened.
TreeStep Copier::Other(int ddir, const TreeEntry& e) {
  const struct stat& st = e.st;
  const bool attrs = (flags_ & kTreeAttrs) != 0;
  if (S_ISLNK(st.st_mode)) {
    std::vector<char> target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4095) + 2);
    ssize_t n = readlinkat(e.dirFd, e.name, target.data(), target.size() - 1);
    if (n < 0) return FailStep(errno, false, e);
    target[static_cast<size_t>(n)] = '\0';
    if (symlinkat(target.data(), ddir, e.name) != 0) {
      if (errno == EEXIST && (flags_ & kTreeMerge)) return TreeStep::kSkip;
      return FailStep(errno, true, e);
    }
  } else if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
    if (!(flags_ & kTreeSpecialFiles)) return TreeStep::kSkip;
    const mode_t perm = attrs ? 0600 : (st.st_mode & 07777);
    if (mknodat(ddir, e.name, (st.st_mode & S_IFMT) | perm, st.st_rdev) != 0) {
      if (errno == EEXIST && (flags_ & kTreeMerge)) return TreeStep::kSkip;
      return FailStep(errno, true, e);
    }
  } else {
    return TreeStep::kSkip;  // a socket belongs to a running program, not to the data
  }
  if (!attrs) return TreeStep::kSkip;
  if (fchownat(ddir, e.name, st.st_uid, st.st_gid, AT_SYMLINK_NOFOLLOW) != 0 && !Lenient(errno))
    return FailStep(errno, true, e);
  if (!S_ISLNK(st.st_mode)) {
    // The mode through an O_PATH descriptor of the node just made, checked to be it.
    UniqueFd node(openat(ddir, e.name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat now;
    if (!node || fstat(node.get(), &now) != 0) return FailStep(errno, true, e);
    if ((now.st_mode & S_IFMT) != (st.st_mode & S_IFMT)) return FailStep(ESTALE, true, e);
    const std::string proc = "/proc/self/fd/" + std::to_string(node.get());
    if (chmod(proc.c_str(), st.st_mode & 07777) != 0) return FailStep(errno, true, e);
  }
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (utimensat(ddir, e.name, times, AT_SYMLINK_NOFOLLOW) != 0) return FailStep(errno, true, e);
  return TreeStep::kSkip;
}

}  // namespace
}  // namespace tree

int TreeCopy(const std::string& src, const std::string& dst, const TreeCopyOptions& options,
             TreeFailure* failure) {
  tree::Copier copier(options);
  return copier.Run(src, dst, failure);
}

}  // namespace tane
