// The tree copy of a clone, by file descriptors (no path is followed twice).
#include "share_create/tree_copy.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "tane/error.h"
#include "tane/unique_fd.h"

namespace tane {
namespace sharefs {
namespace {

// A failure of the copy: which side, for the error code.
struct Failed {
  // True when the destination side failed. The failing step sets it just before returning false,
  // and CopyTree reads it only after a failure: true becomes TANE_ERR_WRITE, false TANE_ERR_IO.
  bool write = false;
};

bool ReadFail(Failed* f) {
  f->write = false;
  return false;
}
bool WriteFail(Failed* f) {
  f->write = true;
  return false;
}

// A refusal that only says the destination cannot keep this kind of attribute, or that
// this process may not set it (another namespace than "user."): the copy goes on.
bool Ignorable(int e) { return e == ENOTSUP || e == EPERM || e == EACCES; }

// The list and each value are read in two calls, first for the size, then for the bytes. An
// attribute that is gone or refused at the size call is passed over; a failure of the second call
// ends the copy.
bool CopyXattrs(int sfd, int dfd, Failed* f) {
  ssize_t n = flistxattr(sfd, nullptr, 0);
  if (n < 0) return Ignorable(errno) || ReadFail(f);
  if (n == 0) return true;
  std::vector<char> names(static_cast<size_t>(n));
  n = flistxattr(sfd, names.data(), names.size());
  if (n < 0) return ReadFail(f);
  std::vector<char> value;
  // The names stand one after another, each ended by a zero byte. For "user.a" and "user.b" n is
  // 14, and at takes 0 and 7 before the loop ends.
  for (ssize_t at = 0; at < n; at += static_cast<ssize_t>(strlen(&names[at])) + 1) {
    const char* name = &names[at];
    ssize_t size = fgetxattr(sfd, name, nullptr, 0);
    if (size < 0) {
      if (errno == ENODATA || Ignorable(errno)) continue;
      return ReadFail(f);
    }
    // The extra byte keeps the buffer non-empty for an empty value: given a size of 0, fgetxattr
    // would only report the length.
    value.resize(static_cast<size_t>(size) + 1);
    size = fgetxattr(sfd, name, value.data(), value.size());
    if (size < 0) return ReadFail(f);
    if (fsetxattr(dfd, name, value.data(), static_cast<size_t>(size), 0) != 0 && !Ignorable(errno))
      return WriteFail(f);
  }
  return true;
}

// Owner, mode (after the owner: chown clears set-id bits) and times of an open copy.
bool CopyInode(int dfd, const struct stat& st, Failed* f) {
  if (fchown(dfd, st.st_uid, st.st_gid) != 0 && errno != EPERM) return WriteFail(f);
  if (fchmod(dfd, st.st_mode & 07777) != 0) return WriteFail(f);
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (futimens(dfd, times) != 0) return WriteFail(f);
  return true;
}

// Tries a reflink of the whole file, then copy_file_range, then sendfile, and last read and write.
// Each later way resumes at the byte where the one before stopped.
bool CopyData(int sfd, int dfd, off_t size, Failed* f) {
  if (size == 0) return true;
  if (ioctl(dfd, FICLONE, sfd) == 0) return true;
  off_t done = 0;
  bool kernel = true;
  while (done < size && kernel) {
    ssize_t n = copy_file_range(sfd, nullptr, dfd, nullptr, static_cast<size_t>(size - done), 0);
    if (n > 0) {
      done += n;
    } else if (n == 0) {
      break;  // the file shrank while being read
    } else if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
      kernel = false;
    } else {
      // One call covers both sides, so errno has to tell them apart: a full disk, a quota or a
      // size limit belongs to the destination, the rest counts as a read failure.
      return errno == ENOSPC || errno == EDQUOT || errno == EFBIG ? WriteFail(f) : ReadFail(f);
    }
  }
  if (kernel) return true;
  // Across file systems: sendfile copies inside the kernel too.
  off_t at = done;
  bool sent = true;
  while (at < size && sent) {
    // sendfile advances at but not the position of sfd, and writes at the position of dfd, which
    // is therefore set each round. One call moves at most 0x7ffff000 bytes, so a file of 5 GiB
    // needs at least three rounds.
    if (lseek(dfd, at, SEEK_SET) < 0) return WriteFail(f);
    ssize_t n = sendfile(dfd, sfd, &at, static_cast<size_t>(size - at));
    if (n == 0) return true;
    if (n < 0) {
      if (errno != EINVAL && errno != ENOSYS) {
        return errno == ENOSPC || errno == EDQUOT || errno == EFBIG ? WriteFail(f) : ReadFail(f);
      }
      sent = false;
    }
  }
  if (sent) return true;
  if (lseek(sfd, at, SEEK_SET) < 0 || lseek(dfd, at, SEEK_SET) < 0) return ReadFail(f);
  static thread_local std::vector<char> buf(1 << 20);
  for (;;) {
    ssize_t n = read(sfd, buf.data(), buf.size());
    if (n < 0) return ReadFail(f);
    if (n == 0) return true;
    // write may take less than asked: if 600 of 1000 bytes go out, the next round writes the other
    // 400 from offset 600.
    for (ssize_t w = 0; w < n;) {
      ssize_t m = write(dfd, buf.data() + w, static_cast<size_t>(n - w));
      if (m <= 0) return WriteFail(f);
      w += m;
    }
  }
}

bool CopyDir(int sdir, int ddir, dev_t dev, const std::string& path,
             const std::set<std::string>& skip, Failed* f);

// The kind of entry comes from a stat that does not follow links, and the opens use O_NOFOLLOW, so
// a name replaced by a link in between fails instead of leading elsewhere.
bool CopyEntry(int sdir, int ddir, const char* name, dev_t dev, const std::string& path,
               const std::set<std::string>& skip, Failed* f) {
  struct stat st;
  if (fstatat(sdir, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT || ReadFail(f);  // gone since the listing
  const std::string child = path + "/" + name;
  if (S_ISDIR(st.st_mode)) {
    // skip is matched by text, so its paths must begin with src spelled as the caller passed it. A
    // nested btrfs subvolume has its own device number and is left out as well.
    if (st.st_dev != dev || skip.count(child)) return true;  // another file system
    UniqueFd s(openat(sdir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (s.get() < 0) return ReadFail(f);
    // Closed to others while it is being filled; CopyInode sets the real mode at the end.
    if (mkdirat(ddir, name, 0700) != 0) return WriteFail(f);
    UniqueFd d(openat(ddir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (d.get() < 0) return WriteFail(f);
    // The children first: writing them changes the folder's times.
    return CopyDir(s.get(), d.get(), dev, child, skip, f) && CopyXattrs(s.get(), d.get(), f) &&
           CopyInode(d.get(), st, f);
  }
  if (S_ISLNK(st.st_mode)) {
    // For a target of 5 characters the buffer has 7 bytes: readlinkat may fill 6, which leaves one
    // for the terminating zero.
    std::vector<char> target(static_cast<size_t>(st.st_size) + 2);
    ssize_t n = readlinkat(sdir, name, target.data(), target.size() - 1);
    if (n < 0) return ReadFail(f);
    target[static_cast<size_t>(n)] = 0;
    if (symlinkat(target.data(), ddir, name) != 0) return WriteFail(f);
    if (fchownat(ddir, name, st.st_uid, st.st_gid, AT_SYMLINK_NOFOLLOW) != 0 && errno != EPERM)
      return WriteFail(f);
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (utimensat(ddir, name, times, AT_SYMLINK_NOFOLLOW) != 0) return WriteFail(f);
    return true;
  }
  if (S_ISREG(st.st_mode)) {
    // O_NOATIME keeps the copy from changing the access time of the source. The kernel refuses it
    // with EPERM to a process that neither owns the file nor is privileged, hence the second open
    // without it.
    int sfd = openat(sdir, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOATIME);
    if (sfd < 0 && errno == EPERM) sfd = openat(sdir, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    UniqueFd s(sfd);
    if (s.get() < 0) return ReadFail(f);
    UniqueFd d(openat(ddir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (d.get() < 0) return WriteFail(f);
    return CopyData(s.get(), d.get(), st.st_size, f) && CopyXattrs(s.get(), d.get(), f) &&
           CopyInode(d.get(), st, f);
  }
  if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
    if (mknodat(ddir, name, st.st_mode, st.st_rdev) != 0) return WriteFail(f);
    // O_PATH gets a handle without opening the device or waiting on the FIFO. fchown and fchmod do
    // not accept such a descriptor, so owner and mode are set through its /proc/self/fd name.
    UniqueFd d(openat(ddir, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (d.get() < 0) return WriteFail(f);
    std::string proc = "/proc/self/fd/" + std::to_string(d.get());
    if (chown(proc.c_str(), st.st_uid, st.st_gid) != 0 && errno != EPERM) return WriteFail(f);
    if (chmod(proc.c_str(), st.st_mode & 07777) != 0) return WriteFail(f);
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (utimensat(ddir, name, times, AT_SYMLINK_NOFOLLOW) != 0) return WriteFail(f);
    return true;
  }
  return true;  // a socket belongs to a running program, not to the data
}

bool CopyDir(int sdir, int ddir, dev_t dev, const std::string& path,
             const std::set<std::string>& skip, Failed* f) {
  // closedir closes the descriptor it was given, and sdir is still needed for the entries, so the
  // listing works on a duplicate.
  int listFd = dup(sdir);
  if (listFd < 0) return ReadFail(f);
  DIR* dir = fdopendir(listFd);
  if (!dir) {
    close(listFd);
    return ReadFail(f);
  }
  std::vector<std::string> names;
  // readdir returns null both at the end and on an error; only errno, cleared beforehand, tells
  // them apart.
  errno = 0;
  while (struct dirent* e = readdir(dir)) {
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  }
  const bool listed = errno == 0;
  closedir(dir);
  if (!listed) return ReadFail(f);
  for (const std::string& name : names)
    if (!CopyEntry(sdir, ddir, name.c_str(), dev, path, skip, f)) return false;
  return true;
}

}  // namespace

int CopyTree(const std::string& src, const std::string& dst, const std::set<std::string>& skip) {
  Failed f;
  UniqueFd s(open(src.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  UniqueFd d(open(dst.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  bool ok = s.get() >= 0 && fstat(s.get(), &st) == 0;
  if (!ok) ReadFail(&f);
  if (ok && d.get() < 0) ok = WriteFail(&f);
  // The folder itself comes after its contents, because creating entries in dst would change the
  // times just set. st is read only when ok holds, that is, after fstat has filled it.
  ok = ok && CopyDir(s.get(), d.get(), st.st_dev, src, skip, &f) &&
       CopyXattrs(s.get(), d.get(), &f) && CopyInode(d.get(), st, &f);
  if (ok) return 0;
  KLIBCErrSet(f.write ? TANE_ERR_WRITE : TANE_ERR_IO);
  return -1;
}

}  // namespace sharefs
}  // namespace tane
