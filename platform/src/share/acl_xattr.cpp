// ACLs stored in the extended attribute "user.tane.acl" of a file or folder, in a small
// versioned binary form (little-endian):
//   header 16 bytes: "TACL", version u16 (1), reserved u16 (0), flag word u32, count u32
//   entry  16 bytes: id type i32, id u32, mask u32, inheritance u16, allow u8, reserved u8
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "base/alloc.h"
#include "share/acl_form.h"
#include "tane/share/acl.h"
#include "tane/base/error.h"
#include "tane/base/testing.h"
#include "tane/base/unique_fd.h"

namespace {

const char kMagic[4] = {'T', 'A', 'C', 'L'};
const uint16_t kVersion = 1;
const size_t kHeader = 16, kEntry = 16;

void Put16(std::vector<unsigned char>* b, uint16_t v) {
  b->push_back(static_cast<unsigned char>(v));
  b->push_back(static_cast<unsigned char>(v >> 8));
}
void Put32(std::vector<unsigned char>* b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b->push_back(static_cast<unsigned char>(v >> (8 * i)));
}
uint16_t Get16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Get32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

bool Unsupported(int err) { return err == ENOTSUP || err == EOPNOTSUPP; }

// The attribute of the open fd when there is one (a walk holds its entries open), else of
// path itself (a link is not followed).
ssize_t GetAttr(const char* path, int fd, void* value, size_t size) {
  return fd >= 0 ? fgetxattr(fd, tane::acl::kAttr, value, size)
                 : lgetxattr(path, tane::acl::kAttr, value, size);
}

}  // namespace

namespace tane {
namespace acl {

std::vector<unsigned char> Encode(const TANE_ACL& acl) {
  std::vector<unsigned char> b(kMagic, kMagic + 4);
  Put16(&b, kVersion);
  Put16(&b, 0);
  Put32(&b, acl.flags);
  Put32(&b, static_cast<uint32_t>(acl.aces.size()));
  for (const TANE_ACE& e : acl.aces) {
    Put32(&b, static_cast<uint32_t>(e.idType));
    Put32(&b, e.id);
    Put32(&b, e.mask);
    Put16(&b, e.inherit);
    b.push_back(e.allow ? 1 : 0);
    b.push_back(0);
  }
  return b;
}

bool Decode(const unsigned char* p, size_t n, TANE_ACL* acl) {
  if (n < kHeader || memcmp(p, kMagic, 4) != 0 || Get16(p + 4) != kVersion) return false;
  uint32_t count = Get32(p + 12);
  if ((n - kHeader) / kEntry < count || n != kHeader + count * kEntry) return false;
  acl->flags = Get32(p + 8);
  acl->aces.clear();
  acl->aces.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    const unsigned char* e = p + kHeader + i * kEntry;
    TANE_ACE ace;
    ace.idType = static_cast<int>(Get32(e));
    ace.id = Get32(e + 4);
    ace.mask = Get32(e + 8);
    ace.inherit = Get16(e + 12);
    ace.allow = e[14] ? 1 : 0;
    acl->aces.push_back(ace);
  }
  acl->nAce = static_cast<int>(count);
  return true;
}

}  // namespace acl
}  // namespace tane

int TANEACLIsSupport(const char* path, int fd, int flags) {
  TANE_FAULT_POINT("TANEACLIsSupport");
  long answer = 0;
  if (TANETestAnswered("TANEACLIsSupport", &answer)) return static_cast<int>(answer);
  if (!path || (flags != 1 && flags != 2)) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  if (GetAttr(path, fd, nullptr, 0) >= 0) return 1;
  if (errno == ENODATA) return flags == 1 ? 1 : 0;
  if (Unsupported(errno)) return 0;
  KLIBCErrSet(tane::ErrOfErrno(errno));
  return -1;
}

int TANEACLGet(const char* path, int fd, int flags, TANE_ACL** out) {
  TANE_FAULT_POINT("TANEACLGet");
  if (!path || !out) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  std::vector<unsigned char> buf;
  for (int attempt = 0; attempt < 3; ++attempt) {
    ssize_t n = GetAttr(path, fd, nullptr, 0);
    if (n < 0 && errno == ENODATA) {
      buf.clear();
      break;
    }
    if (n >= 0) {
      buf.resize(static_cast<size_t>(n));
      ssize_t got = GetAttr(path, fd, buf.data(), buf.size());
      if (got >= 0) {
        buf.resize(static_cast<size_t>(got));
        break;
      }
      if (errno == ERANGE) continue;  // grew in between: ask again
    }
    KLIBCErrSet(Unsupported(errno) ? TANE_ERR_ACL_UNSUPPORTED_HERE : TANE_ERR_IO);
    return -1;
  }
  TANE_ACL* acl = tane::NewOrOom<TANE_ACL>();
  if (!acl) return -1;
  if (!buf.empty() && !tane::acl::Decode(buf.data(), buf.size(), acl)) {
    delete acl;
    KLIBCErrSet(TANE_ERR_IO);
    return -1;
  }
  *out = acl;
  return 0;
}

namespace {

#ifndef __NR_setxattrat
#define __NR_setxattrat 463  // the same number on every architecture (Linux 6.13)
#endif
struct XattrArgs {
  uint64_t value;
  uint32_t size;
  uint32_t flags;
};

// The attribute set on name in the open folder dirFd, the name never followed: setxattrat
// where the kernel has it, else through a descriptor of the entry, reopened from an O_PATH
// one only once it is known to be a file or folder (a device is never opened).
int SetAttrAt(int dirFd, const char* name, const std::vector<unsigned char>& b) {
  XattrArgs args{reinterpret_cast<uint64_t>(b.data()), static_cast<uint32_t>(b.size()), 0};
  if (syscall(__NR_setxattrat, dirFd, name, AT_SYMLINK_NOFOLLOW, tane::acl::kAttr, &args,
              sizeof(args)) == 0)
    return 0;
  if (errno != ENOSYS) return -1;
  tane::UniqueFd node(openat(dirFd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  if (!node || fstat(node.get(), &st) != 0) return -1;
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    errno = EPERM;  // as the kernel answers for a link or a special file
    return -1;
  }
  const std::string proc = "/proc/self/fd/" + std::to_string(node.get());
  tane::UniqueFd fd(open(proc.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return -1;
  return fsetxattr(fd.get(), tane::acl::kAttr, b.data(), b.size(), 0);
}

// The checks and the stored form shared by TANEACLSet and TANEACLSetAt.
bool Encodable(const TANE_ACL* acl, std::vector<unsigned char>* b) {
  long delayUs = 0;  // tests slow a tree walk down to act in its middle
  if (TANETestAnswered("TANEACLSet.delay_us", &delayUs) && delayUs > 0)
    usleep(static_cast<useconds_t>(delayUs));
  if (acl->aces.size() > static_cast<size_t>(TANEACLGetMaxACECount())) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return false;
  }
  *b = tane::acl::Encode(*acl);
  return true;
}

}  // namespace

int TANEACLSet(const char* path, int fd, const TANE_ACL* acl) {
  TANE_FAULT_POINT("TANEACLSet");
  if (!path || !acl) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  std::vector<unsigned char> b;
  if (!Encodable(acl, &b)) return -1;
  const int rc = fd >= 0 ? fsetxattr(fd, tane::acl::kAttr, b.data(), b.size(), 0)
                         : lsetxattr(path, tane::acl::kAttr, b.data(), b.size(), 0);
  if (rc != 0) {
    KLIBCErrSet(Unsupported(errno) ? TANE_ERR_ACL_UNSUPPORTED_HERE : TANE_ERR_ACL_WRITE);
    return -1;
  }
  return 0;
}

int TANEACLSetAt(int dirFd, const char* name, const TANE_ACL* acl) {
  TANE_FAULT_POINT("TANEACLSet");
  if (dirFd < 0 || !name || !*name || strchr(name, '/') || !acl) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  std::vector<unsigned char> b;
  if (!Encodable(acl, &b)) return -1;
  if (SetAttrAt(dirFd, name, b) != 0) {
    KLIBCErrSet(Unsupported(errno) ? TANE_ERR_ACL_UNSUPPORTED_HERE : TANE_ERR_ACL_WRITE);
    return -1;
  }
  return 0;
}

int TANEACLIsApply(const char* path) {
  TANE_FAULT_POINT("TANEACLIsApply");
  if (!path) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  if (lgetxattr(path, tane::acl::kAttr, nullptr, 0) >= 0) return 1;
  if (errno == ENODATA || Unsupported(errno)) return 0;
  KLIBCErrSet(tane::ErrOfErrno(errno));
  return -1;
}
