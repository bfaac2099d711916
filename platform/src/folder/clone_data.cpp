// The data of a clone: the snapshot or the copy, and the looks at file systems they need.
#include "folder/clone_data.h"

#include <btrfsutil.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/btrfs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <utility>

#include "share/share_folder.h"
#include "snapshot/snap_common.h"
#include "tane/base/error.h"
#include "tane/base/unique_fd.h"
#include "tane/fs/fs.h"
#include "tane/fs/tree_walk.h"

namespace tane {
namespace shareclone {
namespace {

// Whether the folder dir keeps extended attributes (the ACLs live in one).
bool HoldsXattrs(const std::string& dir) {
  const char kProbe[] = "user.tane.probe";
  if (setxattr(dir.c_str(), kProbe, "1", 1, 0) != 0) return errno != ENOTSUP;
  removexattr(dir.c_str(), kProbe);
  return true;
}

// The "#snapshot" binding leaves its empty mount point in the snapshots of a folder.
bool IsEmptyDir(const std::string& path) {
  UniqueDir d(opendir(path.c_str()));
  if (!d) return false;
  int n = 0;
  while (struct dirent* e = readdir(d.get()))
    n += strcmp(e->d_name, ".") && strcmp(e->d_name, "..");
  return n == 0;
}

// Mount points at or below path (their contents are not the folder's data).
bool MountsBelow(const std::string& path, std::set<std::string>* out) {
  PKLIBSZLIST list = KLIBCSzListAlloc(64);
  if (!list) return false;
  int n = FSPathEnum(0, &list);
  for (int i = 0; i < n; ++i) {
    std::string m = KLIBCSzListGet(list, i);
    if (m.compare(0, path.size() + 1, path + "/") == 0) out->insert(m);
  }
  KLIBCSzListFree(list);
  return n >= 0;
}

}  // namespace

// statfs's f_fsid cannot tell: btrfs mixes the subvolume into it; the file system's own
// UUID can.
bool SameBtrfs(const std::string& a, const std::string& b) {
  struct btrfs_ioctl_fs_info_args ia {
  }, ib{};
  const UniqueFd fa(open(a.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const UniqueFd fb(open(b.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return fa && fb && ioctl(fa.get(), BTRFS_IOC_FS_INFO, &ia) == 0 &&
         ioctl(fb.get(), BTRFS_IOC_FS_INFO, &ib) == 0 &&
         memcmp(ia.fsid, ib.fsid, sizeof(ia.fsid)) == 0;
}

bool BuildData(PTANESHARE source, const std::string& from, bool fromBtrfs, bool sameFs,
               const std::string& temp, const std::string& srcTemp, bool destBtrfs,
               bool needXattrs) {
  std::string readFrom = from;
  if (fromBtrfs) {
    snap::ShareLock lock(*source);
    if (!lock.ok()) {
      KLIBCErrSet(TANE_ERR_REFUSED);  // another snapshot operation holds the share
      return false;
    }
    const std::string& target = sameFs ? temp : srcTemp;
    int flags = sameFs ? 0 : BTRFS_UTIL_CREATE_SNAPSHOT_READ_ONLY;
    if (btrfs_util_create_snapshot(from.c_str(), target.c_str(), flags, nullptr, nullptr) !=
        BTRFS_UTIL_OK) {
      KLIBCErrSet(WriteErrOfErrno(errno));
      return false;
    }
    if (sameFs) {
      rmdir((temp + "/#snapshot").c_str());  // the binding's empty mount point, no data
      return true;
    }
    readFrom = srcTemp;
  }
  if (sharefs::MakeFolder(temp, destBtrfs, -1, -1) < 0) return false;
  if (needXattrs && !HoldsXattrs(temp)) {
    KLIBCErrSet(TANE_ERR_ACL_UNSUPPORTED);
    return false;
  }
  std::set<std::string> skip;
  if (!fromBtrfs && !MountsBelow(readFrom, &skip)) return false;
  if (IsEmptyDir(readFrom + "/#snapshot")) skip.insert(readFrom + "/#snapshot");
  // Hard links, owners, modes, times and what extended attributes the destination keeps;
  // nothing mounted inside (a folder or a file bound there) is copied.
  TreeCopyOptions copy;
  copy.flags = kTreeSkipMounts | kTreeHardLinks | kTreeReflink | kTreeAttrs | kTreeLenientAttrs |
               kTreeSpecialFiles;
  copy.skip = std::move(skip);
  return TreeCopy(readFrom, temp, copy) == 0;
}

}  // namespace shareclone
}  // namespace tane
