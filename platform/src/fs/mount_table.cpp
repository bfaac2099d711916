// Mount-table reading and the file-system name codes.
#include "fs/mount_table.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <sstream>

#include "tane/base/error.h"
#include "tane/base/unique_fd.h"
#include "tane/fs/fs.h"

namespace tane {
namespace fs {
namespace {

// mountinfo escapes space, tab, newline and backslash as \ooo.
std::string Unescape(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size()) {
      const char* d = s.c_str() + i + 1;
      if (d[0] >= '0' && d[0] <= '7' && d[1] >= '0' && d[1] <= '7' && d[2] >= '0' && d[2] <= '7') {
        out.push_back(static_cast<char>((d[0] - '0') * 64 + (d[1] - '0') * 8 + (d[2] - '0')));
        i += 3;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

// Parses the text of /proc/self/mountinfo, in its order.
std::vector<MountEntry> ParseMountInfo(const std::string& text) {
  std::vector<MountEntry> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // id parent major:minor root mount-point options [optional...] - fstype source super
    std::istringstream fields(line);
    std::string id, parent, dev, root, point, field;
    if (!(fields >> id >> parent >> dev >> root >> point)) continue;
    while (fields >> field && field != "-") {
    }
    MountEntry e;
    e.root = Unescape(root);
    e.mountPoint = Unescape(point);
    fields >> e.fsType;
    out.push_back(std::move(e));
  }
  return out;
}

// The whole text of fd from its start; false on a read error.
bool ReadAll(int fd, std::string* text) {
  if (lseek(fd, 0, SEEK_SET) != 0) return false;
  text->clear();
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    text->append(buf, static_cast<size_t>(n));
  }
}

// The table as last read, with the descriptor it was read from. The kernel marks that
// descriptor (POLLPRI) when a mount or unmount changes the table after the descriptor last
// reported a change, so an unmarked descriptor means the table read is still the table. A
// process keeps a descriptor of its own: after fork the inherited one is shared with the
// parent (a poll in one would take the other's mark), so the child opens another.
struct Cache {
  std::mutex mu;
  UniqueFd fd;
  pid_t pid = 0;
  dev_t dev = 0;  // what fd was opened on: a descriptor closed by others and reused
  ino_t ino = 0;  // for another file is never taken for it
  std::shared_ptr<const std::vector<MountEntry>> table;
};

// True when fd is still the descriptor the cache opened.
bool Ours(const Cache& c) {
  struct stat st;
  return c.fd && fstat(c.fd.get(), &st) == 0 && st.st_dev == c.dev && st.st_ino == c.ino;
}

// Never destroyed: a descriptor number left to another owner is never closed at exit.
Cache& TheCache() {
  static Cache* cache = new Cache;
  return *cache;
}

// True when the descriptor reports no change since the table was read.
bool Unchanged(int fd) {
  struct pollfd p = {fd, POLLPRI, 0};
  int n;
  do {
    n = poll(&p, 1, 0);
  } while (n < 0 && errno == EINTR);
  return n == 0;
}

}  // namespace

std::shared_ptr<const std::vector<MountEntry>> MountTable() {
  Cache& c = TheCache();
  std::lock_guard<std::mutex> lock(c.mu);
  const pid_t pid = getpid();
  const bool ours = Ours(c);
  if (c.fd && (c.pid != pid || !ours)) {
    // After fork: this process's copy of the parent's descriptor (the parent's stays open);
    // a number that now names another file is left to its owner.
    if (ours) {
      c.fd.reset();
    } else {
      c.fd.release();
    }
  }
  if (c.fd && c.table && Unchanged(c.fd.get())) return c.table;
  c.table.reset();
  if (!c.fd) {
    c.fd.reset(open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
    c.pid = pid;
    struct stat st;
    if (c.fd && fstat(c.fd.get(), &st) != 0) c.fd.reset();
    if (!c.fd) {
      KLIBCErrSet(TANE_ERR_IO);
      return nullptr;
    }
    c.dev = st.st_dev;
    c.ino = st.st_ino;
  }
  std::string text;
  if (!ReadAll(c.fd.get(), &text)) {
    c.fd.reset();
    KLIBCErrSet(TANE_ERR_IO);
    return nullptr;
  }
  c.table = std::make_shared<const std::vector<MountEntry>>(ParseMountInfo(text));
  return c.table;
}

bool ReadMountTable(std::vector<MountEntry>* out) {
  std::shared_ptr<const std::vector<MountEntry>> table = MountTable();
  if (!table) return false;
  *out = *table;
  return true;
}

int FsCodeOfName(const std::string& t) {
  static const struct {
    const char* name;
    int code;
  } kNames[] = {
      {"ext2", TANE_FS_EXT3},   {"ext3", TANE_FS_EXT3},   {"ext4", TANE_FS_EXT4},
      {"btrfs", TANE_FS_BTRFS}, {"xfs", TANE_FS_XFS},     {"vfat", TANE_FS_VFAT},
      {"msdos", TANE_FS_VFAT},  {"cifs", TANE_FS_CIFS},   {"smb3", TANE_FS_CIFS},
      {"nfs", TANE_FS_NFS},     {"nfs4", TANE_FS_NFS},    {"iso9660", TANE_FS_ISO},
      {"udf", TANE_FS_ISO},     {"tmpfs", TANE_FS_TMPFS}, {"ntfs", TANE_FS_NTFS},
      {"ntfs3", TANE_FS_NTFS},  {"exfat", TANE_FS_EXFAT}, {"overlay", TANE_FS_OVERLAY},
  };
  for (const auto& n : kNames) {
    if (t == n.name) return n.code;
  }
  if (t == "fuse" || t.compare(0, 5, "fuse.") == 0 || t == "fuseblk") return TANE_FS_FUSE;
  return TANE_FS_UNKNOWN;
}

int MountTypeBit(const MountEntry& e) {
  // A snapshot folder bound into a share: the source is a folder below "@sharesnap".
  if (e.root.find("/@sharesnap/") != std::string::npos) return TANE_MNT_SNAPSHOT;
  switch (FsCodeOfName(e.fsType)) {
    case TANE_FS_FUSE:
      return TANE_MNT_FUSE;
    case TANE_FS_CIFS:
    case TANE_FS_NFS:
      return TANE_MNT_REMOTE;
    case TANE_FS_TMPFS:
    case TANE_FS_OVERLAY:
    case TANE_FS_UNKNOWN:
      return TANE_MNT_VIRTUAL;
    default:
      return TANE_MNT_LOCAL;
  }
}

std::string CanonicalPath(const std::string& path) {
  char buf[PATH_MAX];
  std::string p = realpath(path.c_str(), buf) ? std::string(buf) : path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

bool PathAtOrBelow(const std::string& p, const std::string& dir) {
  if (dir == "/") return !p.empty() && p[0] == '/';
  return p == dir ||
         (p.size() > dir.size() && p.compare(0, dir.size(), dir) == 0 && p[dir.size()] == '/');
}

}  // namespace fs
}  // namespace tane
