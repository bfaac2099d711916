// The checks before a new share folder is made, for creating and cloning a share: a valid
// and free name, a path of the form <volume>/<name> or <volume>/@sharebin/<name> on a
// registered volume (@sharebin made when missing), and a parent folder that takes writes.
#include "folder/create_checks.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

#include "share/share_path.h"
#include "tane/base/error.h"
#include "tane/folder/create.h"
#include "tane/fs/volume.h"

namespace tane {
namespace sharefs {

namespace {

// The registered volume of a share folder path (<volume>/<name> or
// <volume>/@sharebin/<name>), with @sharebin made when missing. false with 0xBE00 (or 0x0B00
// when @sharebin cannot be made) otherwise.
bool ShareFolderVolume(const std::string& path, const std::string& name, std::string* volume) {
  std::string parent, base;
  SplitPath(path, &parent, &base);
  TANEVOLUME vol;
  bool bin = false;
  if (base != name || !IsCleanPath(path)) {
    KLIBCErrSet(TANE_ERR_SHARE_PATH);
    return false;
  }
  if (TANEVolumeGet(parent.c_str(), &vol) < 0) {
    std::string volParent, binName;
    SplitPath(parent, &volParent, &binName);
    if (binName != "@sharebin" || TANEVolumeGet(volParent.c_str(), &vol) < 0) {
      KLIBCErrSet(TANE_ERR_SHARE_PATH);
      return false;
    }
    bin = true;
  }
  *volume = vol.path;
  if (bin && mkdir(parent.c_str(), 0755) != 0 && errno != EEXIST) {
    KLIBCErrSet(TANE_ERR_WRITE);
    return false;
  }
  return PathInsideVolume(path, vol.path);
}

// dir is on a writable file system and writable here; false with 0x0B00.
bool FolderWritable(const std::string& dir) {
  struct statvfs st;
  if (statvfs(dir.c_str(), &st) != 0 || (st.f_flag & ST_RDONLY) || access(dir.c_str(), W_OK) != 0) {
    KLIBCErrSet(TANE_ERR_WRITE);
    return false;
  }
  return true;
}

}  // namespace

bool CheckNewShareFolder(const TANESHARE& share, std::string* volume, std::string* parent) {
  const int check = ShareNameCheck(share.szName.c_str());
  if (check < 0) return false;
  if (check & TANE_SHARE_NAME_INVALID) {
    KLIBCErrSet(TANE_ERR_SHARE_NAME);
    return false;
  }
  if (check & TANE_SHARE_NAME_EXISTS) {
    KLIBCErrSet(TANE_ERR_SHARE_EXISTS);
    return false;
  }
  if (!ShareFolderVolume(share.szPath, share.szName, volume)) return false;
  std::string base;
  SplitPath(share.szPath, parent, &base);
  return FolderWritable(*parent);
}

}  // namespace sharefs
}  // namespace tane
