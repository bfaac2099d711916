// Taking a snapshot: a read-only btrfs snapshot of the share's subvolume, its first
// attributes and the copy of the share's settings, stored together or not at all.
#include <btrfsutil.h>
#include <json/json.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "base/dirs.h"
#include "snapshot/snap_common.h"
#include "base/store.h"
#include "tane/base/conf.h"
#include "tane/base/error.h"
#include "tane/base/json.h"
#include "tane/share/attr.h"
#include "tane/snapshot/snapshot.h"
#include "tane/base/testing.h"
#include "base/uuid.h"

namespace {

// "GMT%z-%Y.%m.%d-%H.%M.%S" of now, with "-N" when that name is taken already.
std::string NewName(const std::string& dir, bool local) {
  time_t now = time(nullptr);
  struct tm tm;
  if (local)
    localtime_r(&now, &tm);
  else
    gmtime_r(&now, &tm);
  char base[64];
  strftime(base, sizeof(base), "GMT%z-%Y.%m.%d-%H.%M.%S", &tm);
  std::string name = base;
  struct stat st;
  // Tries the plain name, then "-1", "-2" and so on, for snapshots taken within the same second.
  // The caller must hold the share's ShareLock, or two operations could settle on the same free
  // name.
  for (int n = 1; lstat((dir + "/" + name).c_str(), &st) == 0; ++n)
    name = std::string(base) + "-" + std::to_string(n);
  return name;
}

}  // namespace

namespace tane {
namespace snap {

std::string ShareInfoJson(const TANESHARE& share) {
  Json::Value v(Json::objectValue);
  v["name"] = share.szName;
  v["desc"] = share.szComment;
  v["path"] = share.szPath;
  v["vol_path"] = share.szVolPath;
  v["na_list"] = share.szNAList;
  v["rw_list"] = share.szRWList;
  v["ro_list"] = share.szROList;
  v["status"] = share.fStatus;
  // The share's attributes get an object of their own, so an attribute called "name" or "path"
  // cannot overwrite a field above.
  Json::Value attrs(Json::objectValue);
  for (const auto& kv : share.attrs) attrs[kv.first] = kv.second;
  v["attrs"] = attrs;
  return tane::CompactJson(v);
}

}  // namespace snap
}  // namespace tane

int TANEShareSnapCreate(PTANESHARE share, char* buf, int size, PKLIBSZHASH* attrs) {
  TANE_FAULT_POINT("TANEShareSnapCreate");
  std::string entity;
  // A name is 28 characters plus any "-N", so 64 bytes leave room for the copy at the end, which
  // happens once the snapshot is already stored.
  if (!buf || size < 64) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  if (!tane::snap::CapableEntity(share, &entity)) return -1;
  tane::snap::Attrs first;
  if (attrs && *attrs) {
    // Only these four keys are taken from the caller's table; others are ignored. A bad value
    // fails here, before the lock is taken or the disk touched.
    for (const char* key :
         {TANE_SNAP_ATTR_DESC, TANE_SNAP_ATTR_LOCK, TANE_SNAP_ATTR_HIDE, TANE_SNAP_ATTR_SCHEDULE}) {
      const char* value = KLIBCSzHashGetValue(*attrs, key);
      if (!value) continue;
      if (!tane::snap::CheckAttrValue(key, value)) return -1;
      first[key] = value;
    }
  }
  // Held until return, so that counting, choosing the name and creating the snapshot are one step
  // for other holders of this lock.
  tane::snap::ShareLock lock(*share);
  if (!lock.ok()) return -1;

  std::vector<tane::snap::SnapEntry> disk;
  if (!tane::snap::WalkDisk(*share, &disk)) return -1;
  long limit = atol(TaneConf().Def("snapshot_max_count", "1024").c_str());
  // At a limit of 1024 the 1025th snapshot is refused. Zero, a negative number or text that atol
  // reads as 0 turns the limit off.
  if (limit > 0 && static_cast<long>(disk.size()) >= limit) {
    KLIBCErrSet(TANE_ERR_SNAP_TOO_MANY);
    return -1;
  }
  std::string dir = tane::snap::SnapDir(*share);
  if (!tane::MakeDirs(dir)) {
    KLIBCErrSet(errno == ENOSPC ? static_cast<int>(TANE_ERR_SNAP_NO_SPACE) : TANE_ERR_IO);
    return -1;
  }
  std::string localFormat;
  // Only a store failure stops here. A setting that is absent leaves the text empty, and the name
  // then uses UTC.
  if (tane::snap::ConfGet(share->szUuid, "local_time_format", &localFormat) < 0) return -1;
  std::string name = NewName(dir, localFormat == "true");
  std::string path = dir + "/" + name;
  if (btrfs_util_create_snapshot(entity.c_str(), path.c_str(), BTRFS_UTIL_CREATE_SNAPSHOT_READ_ONLY,
                                 nullptr, nullptr) != BTRFS_UTIL_OK) {
    KLIBCErrSet(errno == ENOSPC ? static_cast<int>(TANE_ERR_SNAP_NO_SPACE) : TANE_ERR_IO);
    return -1;
  }
  struct btrfs_util_subvolume_info info;
  // The uuid and the size are extras: when either query fails, its attribute is left out and the
  // snapshot still goes ahead.
  if (btrfs_util_subvolume_info(path.c_str(), 0, &info) == BTRFS_UTIL_OK)
    first[TANE_SNAP_ATTR_RUUID] = tane::UuidText(info.uuid);
  TANESHAREQUOTA quota;
  if (TANEQuotaShareQuotaGet(share, &quota) == 0)
    first[TANE_SNAP_ATTR_SIZE] = std::to_string(quota.used);
  // Drops any error left by those optional queries, so that a failure below is not reported with
  // their code.
  KLIBCErrClear();

  bool stored = false;
  {
    tane::store::Txn txn;
    // SetAttrs leaves unnamed keys alone, so rows from an earlier snapshot of the same name must
    // go first or their attributes would show up on this one.
    stored = txn.ok() && tane::snap::DropRows(share->szUuid, name) &&
             tane::snap::SetAttrs(share->szUuid, name, first) &&
             tane::snap::SaveShareInfo(share->szUuid, name, tane::snap::ShareInfoJson(*share)) &&
             txn.Commit();
  }
  if (!stored) {
    // The error is read before the cleanup. The new subvolume is then deleted, as a snapshot must
    // not stay without its attributes and settings copy.
    int err = KLIBCErrGet();
    btrfs_util_delete_subvolume(path.c_str(), 0);
    KLIBCErrSet(err ? err : TANE_ERR_DB);
    return -1;
  }
  KLIBCStrPut(buf, size, name.c_str());
  return 0;
}
