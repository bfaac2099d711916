// Rolling a share back to a snapshot. The live subvolume is kept aside until a writable copy
// of the snapshot has taken its place, so a failure leaves the share as it was.
#include <btrfsutil.h>
#include <json/json.h>
#include <sys/stat.h>

#include <cstdio>
#include <sstream>

#include "snapshot/snap_common.h"
#include "tane/error.h"
#include "tane/fs.h"
#include "tane/share_attr.h"
#include "tane/snapshot.h"
#include "tane/testing.h"

namespace {

// The settings saved with the snapshot, written into the record (name, path and the
// encryption bits stay the live share's).
bool ApplyShareInfo(PTANESHARE share, const std::string& text) {
  Json::Value v;
  Json::CharReaderBuilder b;
  std::string errs;
  std::istringstream in(text);
  if (!Json::parseFromStream(b, in, &v, &errs) || !v.isObject()) {
    KLIBCErrSet(TANE_ERR_SHARE_CONF_RESTORE);
    return false;
  }
  const unsigned int keep = TANE_SHARE_ST_ENCRYPTED | TANE_SHARE_ST_UNMOUNTED |
                            TANE_SHARE_ST_AUTO_DECRYPT | TANE_SHARE_ST_SNAP_BROWSE;
  share->szComment = v.get("desc", share->szComment).asString();
  share->szNAList = v.get("na_list", share->szNAList).asString();
  share->szRWList = v.get("rw_list", share->szRWList).asString();
  share->szROList = v.get("ro_list", share->szROList).asString();
  unsigned int saved = v.get("status", share->fStatus).asUInt();
  share->fStatus = (share->fStatus & keep) | (saved & ~keep);
  const Json::Value& attrs = v["attrs"];
  if (attrs.isObject())
    for (const auto& key : attrs.getMemberNames()) share->attrs[key] = attrs[key].asString();
  return TANEShareUpdate(share) == 0;
}

}  // namespace

int TANEShareSnapRestore(PTANESHARE share, const char* time, int restoreConfig) {
  TANE_FAULT_POINT("TANEShareSnapRestore");
  std::string entity, info;
  if (!tane::snap::CapableEntity(share, &entity) || !tane::snap::ValidName(time)) return -1;
  std::string snapPath = tane::snap::SnapDir(*share) + "/" + time;
  struct stat st;
  if (lstat(snapPath.c_str(), &st) != 0) {
    KLIBCErrSet(TANE_ERR_SNAP_NOT_FOUND);
    return -1;
  }
  int readOnly = 0;
  if (KLIBShareIsReadOnlyGet(share, &readOnly) < 0) return -1;
  if (readOnly) {
    KLIBCErrSet(TANE_ERR_READ_ONLY);
    return -1;
  }
  if (restoreConfig) {
    int found = tane::snap::LoadShareInfo(share->szUuid, time, &info);
    if (found <= 0) {
      if (found == 0) KLIBCErrSet(TANE_ERR_SHARE_CONF_RESTORE);
      return -1;
    }
  }
  tane::snap::ShareLock lock(*share);
  if (!lock.ok()) return -1;
  int wasBound = TANEShareSnapIsBound(share);
  if (wasBound && TANEShareSnapUnbind(share) < 0) return -1;
  int mounted = TANEFSHasMountPointType(entity.c_str(), ~0);
  if (mounted != 0) {
    if (mounted == 1) KLIBCErrSet(TANE_ERR_HAS_MOUNT);
    if (wasBound) TANEShareSnapBind(share);
    return -1;
  }
  std::string fresh = entity + ".restoring", aside = entity + ".replaced";
  btrfs_util_delete_subvolume(fresh.c_str(), 0);  // left by an earlier killed attempt
  bool ok = btrfs_util_create_snapshot(snapPath.c_str(), fresh.c_str(), 0, nullptr, nullptr) ==
            BTRFS_UTIL_OK;
  if (ok && rename(entity.c_str(), aside.c_str()) != 0) ok = false;
  if (ok && rename(fresh.c_str(), entity.c_str()) != 0) {
    rename(aside.c_str(), entity.c_str());
    ok = false;
  }
  if (!ok) {
    btrfs_util_delete_subvolume(fresh.c_str(), 0);
    KLIBCErrSet(TANE_ERR_IO);
    if (wasBound) TANEShareSnapBind(share);
    return -1;
  }
  btrfs_util_delete_subvolume(aside.c_str(), BTRFS_UTIL_DELETE_SUBVOLUME_RECURSIVE);
  bool confOk = !restoreConfig || ApplyShareInfo(share, info);
  tane::snap::ConfSet(share->szUuid, "last_restore", time);
  if (wasBound) TANEShareSnapBind(share);
  return confOk ? 0 : -1;
}
