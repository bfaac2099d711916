// btrfs facts of a share's folder: its qgroup (quota and usage), copy-on-write and
// compression. The folder is the entity path: the cipher folder of an encrypted share.
#include <btrfsutil.h>
#include <fcntl.h>
#include <linux/btrfs.h>
#include <linux/btrfs_tree.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "fs/fact_scope.h"
#include "fs/subvol.h"
#include "tane/base/error.h"
#include "tane/share/attr.h"
#include "tane/base/testing.h"
#include "tane/base/unique_fd.h"

namespace {

tane::UniqueFd OpenFolder(const std::string& path) {
  return tane::UniqueFd(open(path.c_str(), O_RDONLY | O_DIRECTORY));
}

// The folder whose subvolume carries the share's qgroup; false with the error state set.
bool EntityPath(PTANESHARE share, std::string* out) {
  if (!share || share->szPath.empty()) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return false;
  }
  if (!(share->fStatus & TANE_SHARE_ST_ENCRYPTED)) {
    *out = share->szPath;
    return true;
  }
  char buf[4096];
  if (KLIBShareEncryptPathGet(share->szPath.c_str(), buf, sizeof(buf)) < 0) return false;
  *out = buf;
  return true;
}

// That the folder at path is the root of a subvolume; false with the error state set (0x0D00
// when it is not).
bool IsSubvolumeRoot(const std::string& path) {
  enum btrfs_util_error err = tane::fs::IsSubvolume(path.c_str());
  if (err != BTRFS_UTIL_OK) {
    KLIBCErrSet(err == BTRFS_UTIL_ERROR_NOT_BTRFS || err == BTRFS_UTIL_ERROR_NOT_SUBVOLUME
                    ? TANE_ERR_BAD_PARAM
                    : tane::ErrOfErrno(errno));
    return false;
  }
  return true;
}

// The subvolume id of the folder at path; false with the error state set (0x0D00 when it
// is not the root of a subvolume).
bool SubvolumeId(const std::string& path, uint64_t* id) {
  if (!IsSubvolumeRoot(path)) return false;
  if (btrfs_util_subvolume_id(path.c_str(), id) != BTRFS_UTIL_OK) {
    KLIBCErrSet(tane::ErrOfErrno(errno));
    return false;
  }
  return true;
}

// Reads the quota-tree item (0, type, qgroupid) into item; 1 found, 0 absent, -1 failed
// (0x1500 when quotas are off).
int ReadQgroupItem(int fd, uint8_t type, uint64_t qgroupid, void* item, size_t size) {
  struct btrfs_ioctl_search_args args;
  memset(&args, 0, sizeof(args));
  args.key.tree_id = BTRFS_QUOTA_TREE_OBJECTID;
  args.key.min_objectid = args.key.max_objectid = 0;
  args.key.min_type = args.key.max_type = type;
  args.key.min_offset = args.key.max_offset = qgroupid;
  args.key.max_transid = static_cast<uint64_t>(-1);
  args.key.nr_items = 1;
  if (ioctl(fd, BTRFS_IOC_TREE_SEARCH, &args) != 0) {
    KLIBCErrSet(tane::ErrOfErrno(errno));
    return -1;
  }
  if (args.key.nr_items == 0) return 0;
  const auto* header = reinterpret_cast<const btrfs_ioctl_search_header*>(args.buf);
  if (header->type != type || header->offset != qgroupid || header->len < size) return 0;
  memcpy(item, args.buf + sizeof(*header), size);
  return 1;
}

int InodeFlags(const char* path, unsigned int* flags) {
  if (!path) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  // Asked once per folder within a fact scope (copy-on-write and compression read both).
  int kept = 0;
  if (tane::fs::KeptFact("inodeflags", path, &kept)) {
    *flags = static_cast<unsigned int>(kept);
    return 0;
  }
  tane::UniqueFd fd = OpenFolder(path);
  long value = 0;
  if (fd.get() < 0 || ioctl(fd.get(), FS_IOC_GETFLAGS, &value) != 0) {
    KLIBCErrSet(tane::ErrOfErrno(errno));
    return -1;
  }
  *flags = static_cast<unsigned int>(value);
  tane::fs::KeepFact("inodeflags", path, static_cast<int>(*flags));
  return 0;
}

}  // namespace

int TANEQuotaShareQuotaGet(PTANESHARE share, TANESHAREQUOTA* quota) {
  TANE_FAULT_POINT("TANEQuotaShareQuotaGet");
  std::string path;
  uint64_t id = 0;
  if (!quota || !EntityPath(share, &path) || !IsSubvolumeRoot(path)) {
    if (!quota) KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  // One descriptor for the subvolume id and the quota tree.
  tane::UniqueFd fd = OpenFolder(path);
  if (fd.get() < 0 || btrfs_util_subvolume_id_fd(fd.get(), &id) != BTRFS_UTIL_OK) {
    KLIBCErrSet(tane::ErrOfErrno(errno));
    return -1;
  }
  struct btrfs_qgroup_info_item info;
  struct btrfs_qgroup_limit_item limit;
  memset(&info, 0, sizeof(info));
  memset(&limit, 0, sizeof(limit));
  int hasInfo = ReadQgroupItem(fd.get(), BTRFS_QGROUP_INFO_KEY, id, &info, sizeof(info));
  if (hasInfo < 0) return -1;
  if (hasInfo == 0) {  // quotas on, but this subvolume has no qgroup (made before they were)
    KLIBCErrSet(TANE_ERR_NOT_FOUND);
    return -1;
  }
  int hasLimit = ReadQgroupItem(fd.get(), BTRFS_QGROUP_LIMIT_KEY, id, &limit, sizeof(limit));
  if (hasLimit < 0) return -1;
  quota->used = le64toh(info.rfer);
  quota->quota = 0;
  uint64_t maxRfer = le64toh(limit.max_rfer);
  if (hasLimit && (le64toh(limit.flags) & BTRFS_QGROUP_LIMIT_MAX_RFER) &&
      maxRfer != static_cast<uint64_t>(-1)) {
    quota->quota = static_cast<float>(maxRfer / (1024.0 * 1024.0));
  }
  return 0;
}

int TANEQuotaShareQuotaSet(PTANESHARE share, float quotaMB) {
  TANE_FAULT_POINT("TANEQuotaShareQuotaSet");
  std::string path;
  uint64_t id = 0;
  if (quotaMB < 0) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  if (!EntityPath(share, &path) || !SubvolumeId(path, &id)) return -1;
  tane::UniqueFd fd = OpenFolder(path);
  if (fd.get() < 0) {
    KLIBCErrSet(tane::ErrOfErrno(errno));
    return -1;
  }
  struct btrfs_qgroup_info_item info;
  if (ReadQgroupItem(fd.get(), BTRFS_QGROUP_INFO_KEY, id, &info, sizeof(info)) < 0) {
    struct btrfs_ioctl_quota_ctl_args ctl;
    memset(&ctl, 0, sizeof(ctl));
    ctl.cmd = BTRFS_QUOTA_CTL_ENABLE;
    if (KLIBCErrGet() != TANE_ERR_NOT_FOUND || ioctl(fd.get(), BTRFS_IOC_QUOTA_CTL, &ctl) != 0) {
      KLIBCErrSet(TANE_ERR_IO);
      return -1;
    }
  }
  struct btrfs_ioctl_qgroup_limit_args args;
  memset(&args, 0, sizeof(args));
  args.qgroupid = id;
  args.lim.flags = BTRFS_QGROUP_LIMIT_MAX_RFER;
  args.lim.max_rfer =
      quotaMB > 0 ? static_cast<uint64_t>(quotaMB * 1024.0 * 1024.0) : static_cast<uint64_t>(-1);
  if (ioctl(fd.get(), BTRFS_IOC_QGROUP_LIMIT, &args) != 0) {
    KLIBCErrSet(TANE_ERR_IO);
    return -1;
  }
  KLIBCErrClear();
  return 0;
}

int KLIBFSGetBTRFSCompression(const char* path) {
  TANE_FAULT_POINT("KLIBFSGetBTRFSCompression");
  unsigned int flags = 0;
  if (InodeFlags(path, &flags) < 0) return -1;
  if (flags & FS_COMPR_FL) return 1;
  char value[32];
  ssize_t n = getxattr(path, "btrfs.compression", value, sizeof(value));
  return n > 0 ? 1 : 0;
}

int KLIBFSGetBTRFSNodatacow(const char* path) {
  TANE_FAULT_POINT("KLIBFSGetBTRFSNodatacow");
  unsigned int flags = 0;
  if (InodeFlags(path, &flags) < 0) return -1;
  return (flags & FS_NOCOW_FL) ? 1 : 0;
}

float TANEUnitTrans(int unit, float bytes) {
  if (unit < 0 || unit > 3) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  float value = bytes;
  for (int i = 0; i <= unit; ++i) value /= 1024.0f;
  return value;
}
