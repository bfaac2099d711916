// Volumes and file systems: what the kernel says about a path (file-system type, mount
// points, btrfs subvolumes, sizes) and what the registered volumes say about it (volume
// path, kind, display name). Nothing here is stored; every answer is read when asked.
#pragma once

#include <cstdint>
#include <string>

#include "tane/fs/fact_scope.h"
#include "tane/base/list.h"

// File-system type codes (TANEGetFSType, TANEFSIsInMountTable, TANEMountVolInfoGet).
enum : int {
  TANE_FS_UNKNOWN = 0,
  TANE_FS_EXT3 = 1,  // ext2 and ext3
  TANE_FS_EXT4 = 2,
  TANE_FS_BTRFS = 3,
  TANE_FS_XFS = 4,
  TANE_FS_VFAT = 5,
  TANE_FS_CIFS = 6,
  TANE_FS_ISO = 7,  // iso9660, udf
  TANE_FS_NFS = 8,
  TANE_FS_TMPFS = 9,
  TANE_FS_FUSE = 10,  // any FUSE file system (an unlocked encrypted folder)
  TANE_FS_NTFS = 11,
  TANE_FS_OVERLAY = 12,
  TANE_FS_EXFAT = 18,
};

// Mount type bits of TANEFSHasMountPointType.
enum : int {
  TANE_MNT_LOCAL = 0x0001,     // a block-device file system (ext, btrfs, xfs, fat, ntfs, iso)
  TANE_MNT_FUSE = 0x0002,      // FUSE (an unlocked encrypted folder)
  TANE_MNT_REMOTE = 0x0004,    // CIFS, NFS
  TANE_MNT_VIRTUAL = 0x0008,   // tmpfs, overlay and other memory file systems
  TANE_MNT_SNAPSHOT = 0x4000,  // a snapshot folder bound into a share ("#snapshot")
};

// Kind bits of a volume record (TANEVOLPATHINFO.type).
enum : int {
  TANE_VOLTYPE_INTERNAL = 0x01,
  TANE_VOLTYPE_USB = 0x02,
  TANE_VOLTYPE_SATA = 0x04,
  TANE_VOLTYPE_SD = 0x08,
  TANE_VOLTYPE_COLD = 0x10,     // cold storage
  TANE_VOLTYPE_CLUSTER = 0x40,  // storage of a cluster: its space is not measured here
};
// Flag bits of a volume record (TANEVOLPATHINFO.flags).
enum : unsigned int {
  TANE_VOLFLAG_WRITABLE = 0x1,
  TANE_VOLFLAG_BTRFS = 0x2,
  TANE_VOLFLAG_REMOVABLE = 0x4,  // USB, eSATA or SD card: has a display name
};

// The volume record of VolumePathParseEx (132 bytes).
struct TANEVOLPATHINFO {
  int type = 0;            // TANE_VOLTYPE_*
  unsigned int flags = 0;  // TANE_VOLFLAG_*
  char szVolPath[124] = {0};
};

// Fills *info with the registered volume that holds path (longest matching volume path).
// Returns 0, or -1 with 0x1500 when no registered volume holds path (info then holds an
// empty volume path).
int VolumePathParseEx(const char* path, TANEVOLPATHINFO* info);

// What TANEMountVolInfoGet reads about the volume of a path.
struct TANEMOUNTVOLINFO {
  int found = 0;               // 1 when a registered volume holds the path
  int fsType = 0;              // TANE_FS_* of the volume
  int writable = 0;            // 1 when the volume is mounted read-write
  char szVolPath[4096] = {0};  // "" when not found
};
// Returns 0 (found 0 when no registered volume holds path), or -1 when the volume cannot
// be examined (statfs failed).
int TANEMountVolInfoGet(const char* path, TANEMOUNTVOLINFO* info);

// The TANE_FS_* code of the file system that holds path (statfs). flags is reserved (0).
// Returns the code, or -1 (path missing: 0x1500).
int TANEGetFSType(const char* path, int flags);
// 1 when path is the root of a btrfs subvolume, 0 when not, -1 when it cannot be examined.
int TANEBtrfsIsSubVol(const char* path);
// 1 when path is a mount point (the mount table lists it), 0 when not, -1 on failure.
int TANEFSDirIsMntPoint(const char* path);
// 1 when something of a type in mask (TANE_MNT_* bits) is mounted at path or below it,
// 0 when not, -1 on failure.
int TANEFSHasMountPointType(const char* path, int mask);
// The TANE_FS_* code of the file system mounted exactly at path, 0 when path is not a
// mount point, -1 on failure. 6 (CIFS) and 8 (NFS) mean a remote file system.
int TANEFSIsInMountTable(const char* path);
// Pushes every mount point of the mount table, in table order, into *list. flags is
// reserved (0). Returns the count or -1.
int FSPathEnum(int flags, PKLIBSZLIST* list);
// Sums the sizes of the regular files under path into *size, without crossing into other
// mounts. Returns 0; -1 with 0x9A00 when a file system is mounted inside path (the sum
// would not be the folder's), -1 with 0x0E00 when the tree cannot be walked.
int KLIBGetDirSize(const char* path, uint64_t* size);

namespace TANE {
namespace WBT {
namespace STORAGE_WEBUTILS {
class Volume {
 public:
  // The name the web client shows for a removable volume: its registered display name,
  // or, when it has none, the kind and the last path component ("USB Disk usb1").
  static std::string ToUIUsbSataVolumeStr(const std::string& volPath);
};
}  // namespace STORAGE_WEBUTILS
}  // namespace WBT
}  // namespace TANE
