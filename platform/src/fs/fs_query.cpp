// File-system facts of a path: type, btrfs subvolume, mount points, folder size.
#include <btrfsutil.h>
#include <ftw.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "fs/fact_scope.h"
#include "fs/mount_table.h"
#include "fs/subvol.h"
#include "tane/base/error.h"
#include "tane/fs/fs.h"
#include "tane/base/testing.h"

using tane::fs::CanonicalPath;
using tane::fs::MountEntry;
using tane::fs::PathAtOrBelow;

namespace {

// The mount-table entry that holds path (the longest mount point above it; the last one
// wins when several are stacked), or null.
const MountEntry* HoldingMount(const std::vector<MountEntry>& table, const std::string& path) {
  const MountEntry* best = nullptr;
  for (const auto& e : table) {
    if (PathAtOrBelow(path, e.mountPoint) &&
        (!best || e.mountPoint.size() >= best->mountPoint.size())) {
      best = &e;
    }
  }
  return best;
}

// The mount table and the canonical form of path, for the queries about one path; false
// with the error state set when path is null or the table cannot be read.
bool MountTableFor(const char* path, std::shared_ptr<const std::vector<MountEntry>>* table,
                   std::string* canonical) {
  if (!path) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return false;
  }
  *table = tane::fs::MountTable();
  if (!*table) return false;
  *canonical = CanonicalPath(path);
  return true;
}

}  // namespace

namespace {

// TANEGetFSType without the test seam and the kept answers.
int FSTypeOf(const char* path) {
  struct statfs st;
  if (!path || statfs(path, &st) != 0) {
    KLIBCErrSet(path ? tane::ErrOfErrno(errno) : TANE_ERR_BAD_PARAM);
    return -1;
  }
  switch (static_cast<unsigned long>(st.f_type)) {
    case BTRFS_SUPER_MAGIC:
      return TANE_FS_BTRFS;
    case 0x2011BAB0UL:  // exFAT
      return TANE_FS_EXFAT;
    case MSDOS_SUPER_MAGIC:
      return TANE_FS_VFAT;
    case TMPFS_MAGIC:
      return TANE_FS_TMPFS;
    case 0x65735546UL:  // FUSE
      return TANE_FS_FUSE;
    case NFS_SUPER_MAGIC:
      return TANE_FS_NFS;
    case 0xFF534D42UL:  // CIFS
    case 0xFE534D42UL:  // SMB2
      return TANE_FS_CIFS;
    case XFS_SUPER_MAGIC:
      return TANE_FS_XFS;
    case 0x5346544EUL:  // NTFS
      return TANE_FS_NTFS;
    case ISOFS_SUPER_MAGIC:
    case UDF_SUPER_MAGIC:
      return TANE_FS_ISO;
    case OVERLAYFS_SUPER_MAGIC:
      return TANE_FS_OVERLAY;
    case EXT4_SUPER_MAGIC: {
      // ext2, ext3 and ext4 share one magic number: the mount table names the driver.
      std::shared_ptr<const std::vector<MountEntry>> table = tane::fs::MountTable();
      if (!table) return -1;
      const MountEntry* m = HoldingMount(*table, CanonicalPath(path));
      return m && tane::fs::FsCodeOfName(m->fsType) == TANE_FS_EXT3 ? TANE_FS_EXT3 : TANE_FS_EXT4;
    }
    default:
      return TANE_FS_UNKNOWN;
  }
}

}  // namespace

int TANEGetFSType(const char* path, int flags) {
  TANE_FAULT_POINT("TANEGetFSType");
  // Tests choose a type that this system cannot mount (exFAT without its driver).
  long answer = 0;
  if (TANETestAnswered("TANEGetFSType", &answer)) return static_cast<int>(answer);
  int type = 0;
  if (path && tane::fs::KeptFact("fstype", path, &type)) return type;
  type = FSTypeOf(path);
  if (type >= 0) tane::fs::KeepFact("fstype", path, type);
  return type;
}

int TANEBtrfsIsSubVol(const char* path) {
  TANE_FAULT_POINT("TANEBtrfsIsSubVol");
  if (!path) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  enum btrfs_util_error err = tane::fs::IsSubvolume(path);
  if (err == BTRFS_UTIL_OK) return 1;
  if (err == BTRFS_UTIL_ERROR_NOT_BTRFS || err == BTRFS_UTIL_ERROR_NOT_SUBVOLUME) return 0;
  KLIBCErrSet(tane::ErrOfErrno(errno));
  return -1;
}

int TANEFSDirIsMntPoint(const char* path) {
  TANE_FAULT_POINT("TANEFSDirIsMntPoint");
  std::shared_ptr<const std::vector<MountEntry>> table;
  std::string p;
  if (!MountTableFor(path, &table, &p)) return -1;
  for (const auto& e : *table) {
    if (e.mountPoint == p) return 1;
  }
  return 0;
}

int TANEFSHasMountPointType(const char* path, int mask) {
  TANE_FAULT_POINT("TANEFSHasMountPointType");
  std::shared_ptr<const std::vector<MountEntry>> table;
  std::string p;
  if (!MountTableFor(path, &table, &p)) return -1;
  for (const auto& e : *table) {
    if (PathAtOrBelow(e.mountPoint, p) && (tane::fs::MountTypeBit(e) & mask)) return 1;
  }
  return 0;
}

int TANEFSIsInMountTable(const char* path) {
  TANE_FAULT_POINT("TANEFSIsInMountTable");
  long answer = 0;
  if (TANETestAnswered("TANEFSIsInMountTable", &answer)) return static_cast<int>(answer);
  std::shared_ptr<const std::vector<MountEntry>> table;
  std::string p;
  if (!MountTableFor(path, &table, &p)) return -1;
  int code = 0;
  for (const auto& e : *table) {
    if (e.mountPoint == p) code = tane::fs::FsCodeOfName(e.fsType);  // the top one counts
  }
  return code;
}

int FSPathEnum(int flags, PKLIBSZLIST* list) {
  TANE_FAULT_POINT("FSPathEnum");
  std::vector<MountEntry> table;
  if (!list || !*list) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  if (!tane::fs::ReadMountTable(&table)) return -1;
  for (const auto& e : table) {
    if (KLIBCSzListPush(list, e.mountPoint.c_str()) < 0) return -1;
  }
  return static_cast<int>(table.size());
}

namespace {
thread_local uint64_t tSizeSum = 0;
// The snapshot folders bound inside the walked folder: not entered (a move does not copy
// them either).
thread_local const std::vector<std::string>* tSkipped = nullptr;
int AddRegularFile(const char* path, const struct stat* st, int type, struct FTW*) {
  if (type == FTW_D && tSkipped) {
    for (const std::string& m : *tSkipped)
      if (m == path) return FTW_SKIP_SUBTREE;
  }
  if (type == FTW_F && S_ISREG(st->st_mode)) tSizeSum += static_cast<uint64_t>(st->st_size);
  return FTW_CONTINUE;
}
}  // namespace

int KLIBGetDirSize(const char* path, uint64_t* size) {
  TANE_FAULT_POINT("KLIBGetDirSize");
  if (!path || !size) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  std::vector<MountEntry> table;
  if (!tane::fs::ReadMountTable(&table)) return -1;
  const std::string p = CanonicalPath(path);
  std::vector<std::string> skipped;
  for (const auto& e : table) {
    if (e.mountPoint == p || !PathAtOrBelow(e.mountPoint, p)) continue;
    if (!(tane::fs::MountTypeBit(e) & TANE_MNT_SNAPSHOT)) {
      KLIBCErrSet(TANE_ERR_HAS_MOUNT);
      return -1;
    }
    skipped.push_back(e.mountPoint);
  }
  // Nested btrfs subvolumes are part of the folder and counted; every link of a file counts
  // (a move reports a link's size when it makes it).
  tSizeSum = 0;
  tSkipped = &skipped;
  const int r = nftw(p.c_str(), AddRegularFile, 64, FTW_PHYS | FTW_ACTIONRETVAL);
  tSkipped = nullptr;
  if (r != 0) {
    KLIBCErrSet(tane::ErrOfErrno(errno));
    return -1;
  }
  *size = tSizeSum;
  return 0;
}
