// The recycle-bin folder "#recycle" of a share.
#include "tane/share/recycle.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "tane/base/error.h"
#include "tane/share/record.h"
#include "tane/share/attr.h"
#include "tane/base/testing.h"

int TANERecycleACLChmodBin(const char* path, int adminOnly) {
  TANE_FAULT_POINT("TANERecycleACLChmodBin");
  struct stat st;
  if (!path || lstat(path, &st) != 0 || !S_ISDIR(st.st_mode)) {
    KLIBCErrSet(path ? TANE_ERR_NOT_FOUND : TANE_ERR_BAD_PARAM);
    return -1;
  }
  if (chmod(path, adminOnly ? 0700 : 01777) != 0) {
    KLIBCErrSet(TANE_ERR_IO);
    return -1;
  }
  return 0;
}

int TANERecycleMkdirBinShare(const char* name, int create, int adminOnly, int, int) {
  TANE_FAULT_POINT("TANERecycleMkdirBinShare");
  if (!name || create != 1) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  PTANESHARE share = nullptr;
  if (TANEShareGet(name, &share) < 0) return -1;
  std::string bin = share->szPath + "/#recycle";
  // A locked encrypted share's path is the empty mount point of its plain view: a folder
  // made there would keep it from being unlocked.
  const unsigned int kLocked = TANE_SHARE_ST_ENCRYPTED | TANE_SHARE_ST_UNMOUNTED;
  const bool locked = (share->fStatus & kLocked) == kLocked;
  TANEShareFree(share);
  if (locked) {
    KLIBCErrSet(TANE_ERR_REFUSED);
    return -1;
  }
  if (mkdir(bin.c_str(), 0700) != 0 && errno != EEXIST) {
    KLIBCErrSet(TANE_ERR_WRITE);
    return -1;
  }
  return TANERecycleACLChmodBin(bin.c_str(), adminOnly);
}
