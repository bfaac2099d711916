// What the registered volumes say about a path: its volume, kind and display name.
#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "fs/fact_scope.h"
#include "tane/base/error.h"
#include "tane/fs/fs.h"
#include "tane/base/testing.h"
#include "tane/fs/volume.h"

namespace {

// Resolves a path to its registered volume and describes it through fixed-size info structures or
// a label for the user interface. Both info calls clear the caller's structure, look the volume
// up, then add the file system type and whether it is writable. They differ on facts that cannot
// be read: VolumePathParseEx leaves the flag unset and succeeds, while TANEMountVolInfoGet fails.
int TypeOfKind(int kind) {
  switch (kind) {
    case TANE_VOL_USB:
      return TANE_VOLTYPE_USB;
    case TANE_VOL_SATA:
      return TANE_VOLTYPE_SATA;
    case TANE_VOL_SD:
      return TANE_VOLTYPE_SD;
    case TANE_VOL_COLD:
      return TANE_VOLTYPE_COLD;
    default:
      return TANE_VOLTYPE_INTERNAL;
  }
}

bool IsRemovableKind(int kind) {
  return kind == TANE_VOL_USB || kind == TANE_VOL_SATA || kind == TANE_VOL_SD;
}

// 1 writable, 0 read-only, -1 with the error state set.
int Writable(const std::string& path) {
  int kept = 0;
  if (tane::fs::KeptFact("writable", path, &kept)) return kept;
  struct statvfs st;
  if (statvfs(path.c_str(), &st) != 0) {
    KLIBCErrSet(tane::ErrOfErrno(errno));
    return -1;
  }
  const int writable = (st.f_flag & ST_RDONLY) ? 0 : 1;
  // Only a successful answer is kept, so a failed statvfs is tried again on the next call.
  tane::fs::KeepFact("writable", path, writable);
  return writable;
}

}  // namespace

int VolumePathParseEx(const char* path, TANEVOLPATHINFO* info) {
  TANE_FAULT_POINT("VolumePathParseEx");
  if (!path || !info) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  *info = TANEVOLPATHINFO();
  TANEVOLUME vol;
  if (TANEVolumeOfPath(path, &vol) < 0) return -1;
  // The comparison is >= because the copy below takes size() + 1 bytes, the terminating NUL
  // included.
  if (vol.path.size() >= sizeof(info->szVolPath)) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  memcpy(info->szVolPath, vol.path.c_str(), vol.path.size() + 1);
  info->type = TypeOfKind(vol.kind);
  if (IsRemovableKind(vol.kind)) info->flags |= TANE_VOLFLAG_REMOVABLE;
  // Compared with 1 because Writable gives -1 on failure, which a plain truth test would take for
  // writable.
  if (Writable(vol.path) == 1) info->flags |= TANE_VOLFLAG_WRITABLE;
  if (TANEGetFSType(vol.path.c_str(), 0) == TANE_FS_BTRFS) info->flags |= TANE_VOLFLAG_BTRFS;
  KLIBCErrClear();  // the volume itself was found; facts that could not be read stay unset
  return 0;
}

int TANEMountVolInfoGet(const char* path, TANEMOUNTVOLINFO* info) {
  TANE_FAULT_POINT("TANEMountVolInfoGet");
  if (!path || !info) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  *info = TANEMOUNTVOLINFO();
  TANEVOLUME vol;
  if (TANEVolumeOfPath(path, &vol) < 0) {
    if (KLIBCErrGet() == TANE_ERR_NOT_FOUND) return 0;  // no volume holds it: found stays 0
    return -1;
  }
  if (vol.path.size() >= sizeof(info->szVolPath)) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  int type = TANEGetFSType(vol.path.c_str(), 0);
  // A failed type lookup skips Writable, and one test then covers both failures. The fields are
  // filled only after it, so found is never 1 without the other facts.
  int writable = type < 0 ? -1 : Writable(vol.path);
  if (writable < 0) return -1;
  info->found = 1;
  info->fsType = type;
  info->writable = writable;
  memcpy(info->szVolPath, vol.path.c_str(), vol.path.size() + 1);
  return 0;
}

namespace TANE {
namespace WBT {
namespace STORAGE_WEBUTILS {

std::string Volume::ToUIUsbSataVolumeStr(const std::string& volPath) {
  TANEVOLUME vol;
  if (TANEVolumeGet(volPath.c_str(), &vol) == 0 && !vol.displayName.empty()) {
    return vol.displayName;
  }
  // "/volumeUSB1" gives "volumeUSB1", and with the default kind the label reads "USB Disk
  // volumeUSB1". Without a slash, npos + 1 wraps to 0 and the whole string is used.
  std::string base = volPath.substr(volPath.find_last_of('/') + 1);
  const char* kind = "USB Disk";
  if (vol.kind == TANE_VOL_SATA) kind = "eSATA Disk";
  if (vol.kind == TANE_VOL_SD) kind = "SD Card";
  return std::string(kind) + " " + base;
}

}  // namespace STORAGE_WEBUTILS
}  // namespace WBT
}  // namespace TANE
