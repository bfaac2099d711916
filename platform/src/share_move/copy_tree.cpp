// CopyTree: a walk over open folder descriptors (no path is resolved twice, no link is
// followed), data through copy_file_range with a read/write fallback.
#include "share_move/copy_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "tane/error.h"
#include "tane/testing.h"

namespace tane {
namespace sharemove {
namespace {

// Reports at most this often (a few calls per second).
const long kReportNs = 200 * 1000 * 1000;
// 8 MiB, the most one step of Data copies. It bounds how much is copied between two looks at the
// stop flag and is also the size of the fallback buffer.
const size_t kChunk = 8 << 20;

// Holds the state of one run: the first error, the bytes not yet reported and the hard links
// already met. The steps return false on failure, which unwinds the whole walk up to Run.
class Copier {
 public:
  Copier(const std::set<std::string>& skip, TANESHAREMOVECB cb, const volatile sig_atomic_t* stop)
      : skip_(skip), cb_(cb), stop_(stop) {
    // The clock starts here, so the first report during the walk comes no sooner than kReportNs
    // after construction.
    clock_gettime(CLOCK_MONOTONIC, &last_);
    if (!TANETestAnswered("TANEShareMoveDelayMs", &delayMs_)) delayMs_ = 0;
  }
  ~Copier() {
    if (buf_) free(buf_);
  }

  int Run(const std::string& src, const std::string& dst) {
    int s = open(src.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int d = open(dst.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    dstRoot_ = d;
    bool ok = s >= 0 && d >= 0;
    if (!ok) err_ = TANE_ERR_IO;
    struct stat st;
    if (ok) ok = fstat(s, &st) == 0 && CopyDir(s, d, src, "") && Meta(s, d, st);
    if (s >= 0) close(s);
    if (d >= 0) close(d);
    if (!ok) {
      // Bytes still pending are not reported after a failure; the final Flush belongs to a
      // complete copy.
      KLIBCErrSet(err_ ? err_ : TANE_ERR_IO);
      return -1;
    }
    Flush(true);
    return 0;
  }

 private:
  bool Stopped() {
    if (stop_ && *stop_) {
      // Set directly and not through Fail, so that a stop is reported as TANE_ERR_REFUSED.
      err_ = TANE_ERR_REFUSED;
      return true;
    }
    return false;
  }
  bool Fail(int e) {
    // The first error is kept, so later failures while unwinding cannot hide the cause. A full
    // disk or quota becomes TANE_ERR_WRITE, everything else TANE_ERR_IO.
    if (!err_) err_ = (e == ENOSPC || e == EDQUOT) ? TANE_ERR_WRITE : TANE_ERR_IO;
    return false;
  }
  void Add(uint64_t n) {
    pending_ += n;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The nanosecond part may be negative: from 10.9 s to 12.1 s it is 2000000000 - 800000000 =
    // 1200000000, which is over the limit and triggers a report.
    const long ns = (now.tv_sec - last_.tv_sec) * 1000000000L + (now.tv_nsec - last_.tv_nsec);
    if (ns >= kReportNs) {
      last_ = now;
      Flush();
    }
  }
  // The last report comes also when nothing was copied (an empty folder).
  void Flush(bool last = false) {
    // The callback gets the bytes since the last report, not a total: three chunks of 8 MiB within
    // one interval arrive as a single 25165824.
    if (cb_ && (pending_ || last)) cb_(pending_, 0);
    pending_ = 0;
  }
  // Tests slow the copy down through the seam, so that it can be watched and stopped.
  void Pace() {
    if (delayMs_ > 0) usleep(static_cast<useconds_t>(delayMs_) * 1000);
  }

  // Extended attributes (the ACL among them) of the open src onto the open dst. The btrfs
  // properties stay the destination folder's own (a conversion sets them anew).
  bool Xattrs(int s, int d) {
    ssize_t n = flistxattr(s, nullptr, 0);
    // A source file system without extended attributes has nothing to copy, which counts as
    // success. A refusal by the destination further down does end the copy.
    if (n < 0) return errno == ENOTSUP ? true : Fail(errno);
    if (n == 0) return true;
    std::vector<char> names(static_cast<size_t>(n));
    n = flistxattr(s, names.data(), names.size());
    if (n < 0) return Fail(errno);
    for (ssize_t i = 0; i < n; i += static_cast<ssize_t>(strlen(&names[i])) + 1) {
      const char* name = &names[i];
      if (strncmp(name, "btrfs.", 6) == 0) continue;
      ssize_t len = fgetxattr(s, name, nullptr, 0);
      if (len < 0) return Fail(errno);
      std::vector<char> value(static_cast<size_t>(len) + 1);
      len = fgetxattr(s, name, value.data(), value.size());
      if (len < 0) return Fail(errno);
      if (fsetxattr(d, name, value.data(), static_cast<size_t>(len), 0) != 0) return Fail(errno);
    }
    return true;
  }
  // Owner, mode, extended attributes and times, in the order that keeps each (chown clears
  // set-id bits, so the mode comes after it).
  bool Meta(int s, int d, const struct stat& st) {
    if (fchown(d, st.st_uid, st.st_gid) != 0) return Fail(errno);
    if (fchmod(d, st.st_mode & 07777) != 0) return Fail(errno);
    // After the owner, because a chown makes the kernel drop the file capabilities, which are
    // themselves an extended attribute.
    if (!Xattrs(s, d)) return false;
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (futimens(d, times) != 0) return Fail(errno);
    return true;
  }

  // Both ways of copying use and advance the descriptors' own positions, so the fallback to read
  // and write goes on at the right byte without a seek. A file of 20 MiB takes steps of at most 8,
  // 8 and 4 MiB.
  bool Data(int s, int d, off_t size) {
    off_t done = 0;
    bool range = true;
    while (done < size) {
      if (Stopped()) return false;
      const size_t want = static_cast<size_t>(std::min<off_t>(size - done, kChunk));
      ssize_t n = -1;
      if (range) {
        n = copy_file_range(s, nullptr, d, nullptr, want, 0);
        if (n < 0 &&
            (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
          range = false;
          continue;
        }
      } else {
        // Allocated when a file first needs the fallback, then kept for later files until the
        // destructor frees it.
        if (!buf_) buf_ = static_cast<char*>(malloc(kChunk));
        if (!buf_) return Fail(ENOMEM);
        n = read(s, buf_, want);
        for (ssize_t w = 0; n > 0 && w < n;) {
          ssize_t k = write(d, buf_ + w, static_cast<size_t>(n - w));
          if (k < 0) {
            if (errno == EINTR) continue;
            return Fail(errno);
          }
          w += k;
        }
      }
      if (n < 0) {
        // An interrupted call goes back to the top of the loop, where a stop flag set by the
        // signal is seen at once.
        if (errno == EINTR) continue;
        return Fail(errno);
      }
      if (n == 0) break;  // the file shrank meanwhile: what it has is copied
      done += n;
      Add(static_cast<uint64_t>(n));
      Pace();
    }
    return true;
  }

  bool File(int sdir, int ddir, const char* name, const struct stat& st, const std::string& rel) {
    // The first name of a file with several links is copied and remembered, later ones are linked
    // to it. If a/x and b/y share an inode, links_ holds "a/x", and b/y is made by linkat from
    // dstRoot_.
    if (st.st_nlink > 1) {
      auto key = std::make_pair(st.st_dev, st.st_ino);
      auto it = links_.find(key);
      if (it != links_.end()) {
        if (linkat(dstRoot_, it->second.c_str(), ddir, name, 0) != 0) return Fail(errno);
        Add(static_cast<uint64_t>(st.st_size));
        return true;
      }
      // Recorded before the data is copied; that is sound because a failure below ends the whole
      // run, so no later name can link to a missing file.
      links_[key] = rel;
    }
    int s = openat(sdir, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (s < 0) return Fail(errno);
    int d = openat(ddir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (d < 0) {
      close(s);
      return Fail(errno);
    }
    bool ok = Data(s, d, st.st_size) && Meta(s, d, st);
    close(s);
    // Some file systems report a failed write only at close, so its result counts for the
    // destination.
    if (close(d) != 0 && ok) ok = Fail(errno);
    return ok;
  }

  bool Other(int sdir, int ddir, const char* name, const struct stat& st) {
    if (S_ISLNK(st.st_mode)) {
      // Some file systems give a link the size 0; 4096 bytes are then allowed for the target. The
      // added byte is for the terminating zero.
      std::vector<char> target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4096) + 1);
      ssize_t n = readlinkat(sdir, name, target.data(), target.size() - 1);
      if (n < 0) return Fail(errno);
      target[static_cast<size_t>(n)] = '\0';
      if (symlinkat(target.data(), ddir, name) != 0) return Fail(errno);
    } else if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
      if (mknodat(ddir, name, st.st_mode, st.st_rdev) != 0) return Fail(errno);
      // mknodat cuts the mode by the umask, so the full permission bits are set again.
      if (fchmodat(ddir, name, st.st_mode & 07777, 0) != 0) return Fail(errno);
    } else {
      return true;  // a socket belongs to a running program, not to the data
    }
    if (fchownat(ddir, name, st.st_uid, st.st_gid, AT_SYMLINK_NOFOLLOW) != 0) return Fail(errno);
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (utimensat(ddir, name, times, AT_SYMLINK_NOFOLLOW) != 0) return Fail(errno);
    return true;
  }

  bool CopyDir(int sdir, int ddir, const std::string& path, const std::string& rel) {
    // closedir would close sdir itself, which the entries below still need, so a duplicate is
    // listed.
    int fd = dup(sdir);
    DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!dir) {
      if (fd >= 0) close(fd);
      return Fail(errno);
    }
    std::vector<std::string> names;
    while (struct dirent* e = readdir(dir)) {
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    }
    closedir(dir);
    for (const std::string& name : names) {
      // Checked for each entry too, since empty files, links and folders never reach the check in
      // Data.
      if (Stopped()) return false;
      struct stat st;
      if (fstatat(sdir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;  // removed meanwhile
        return Fail(errno);
      }
      const std::string childPath = path + "/" + name;
      const std::string childRel = rel.empty() ? name : rel + "/" + name;
      bool ok = true;
      if (S_ISDIR(st.st_mode)) {
        // A skipped folder is not even created in the destination. Only paths are compared, not
        // device numbers, so a nested btrfs subvolume that is not in skip is walked like a plain
        // folder.
        if (skip_.count(childPath)) continue;
        ok = Dir(sdir, ddir, name.c_str(), st, childPath, childRel);
      } else if (S_ISREG(st.st_mode)) {
        ok = File(sdir, ddir, name.c_str(), st, childRel);
      } else {
        ok = Other(sdir, ddir, name.c_str(), st);
      }
      if (!ok) return false;
    }
    return true;
  }

  bool Dir(int sdir, int ddir, const char* name, const struct stat& st, const std::string& path,
           const std::string& rel) {
    if (mkdirat(ddir, name, 0700) != 0) return Fail(errno);
    int s = openat(sdir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int d = openat(ddir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    bool ok = s >= 0 && d >= 0;
    if (!ok) Fail(errno);
    // Meta comes after the contents: adding entries would renew the folder's modification time,
    // and a read-only mode set early could block them.
    if (ok) ok = CopyDir(s, d, path, rel) && Meta(s, d, st);
    if (s >= 0) close(s);
    if (d >= 0) close(d);
    return ok;
  }

  // A reference, so the caller's set must outlive the Copier.
  const std::set<std::string>& skip_;
  TANESHAREMOVECB cb_;
  // May be null, and then the copy cannot be stopped.
  const volatile sig_atomic_t* stop_;
  struct timespec last_ {};
  uint64_t pending_ = 0;
  int err_ = 0;
  // Borrowed from Run, which closes it; valid only during the walk.
  int dstRoot_ = -1;
  long delayMs_ = 0;
  char* buf_ = nullptr;
  // Device and inode of the source to the path of its first copy, relative to the destination
  // root.
  std::map<std::pair<dev_t, ino_t>, std::string> links_;
};

}  // namespace

int CopyTree(const std::string& src, const std::string& dst, const std::set<std::string>& skip,
             TANESHAREMOVECB cb, const volatile sig_atomic_t* stop) {
  Copier copier(skip, cb, stop);
  return copier.Run(src, dst);
}

}  // namespace sharemove
}  // namespace tane
