// TANEShareDelete: each share of a list with its folder, snapshots and cipher folder.
#include <sys/stat.h>

#include <string>

#include "crypto/enc_internal.h"
#include "share/share_folder.h"
#include "share/share_path.h"
#include "base/store.h"
#include "tane/share/automount.h"
#include "tane/base/error.h"
#include "tane/fs/fs.h"
#include "tane/share/attr.h"
#include "tane/folder/create.h"
#include "tane/snapshot/snapshot.h"
#include "tane/base/testing.h"
#include "tane/fs/volume.h"

namespace {

// Every mount type: nothing may stay mounted inside a folder that is removed.
const int kAnyMount = ~0;

bool IsLink(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Checks every folder the deletion would remove before anything is removed.
bool PathsSafe(PTANESHARE share) {
  TANEVOLUME vol;
  if (TANEVolumeGet(share->szVolPath.c_str(), &vol) < 0 ||
      !tane::sharefs::PathInsideVolume(share->szPath, vol.path)) {
    KLIBCErrSet(TANE_ERR_SHARE_PATH);
    return false;
  }
  std::string parent, base;
  tane::sharefs::SplitPath(share->szPath, &parent, &base);
  if (IsLink(tane::sharefs::CipherPath(share->szPath)) || IsLink(vol.path + "/@sharesnap") ||
      IsLink(tane::sharefs::SnapFolder(vol.path, base))) {
    KLIBCErrSet(TANE_ERR_SHARE_PATH);
    return false;
  }
  return true;
}

// 1 when something is mounted at or below path, 0 when not, -1 on failure.
int HasMount(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return 0;
  return TANEFSHasMountPointType(path.c_str(), kAnyMount);
}

// The password verifier, the automatic-mount key and the record go together, in one
// commit: a record never outlives its verifier, nor a key its record.
bool RemoveRecords(PTANESHARE share) {
  tane::store::Txn txn;
  return txn.ok() && tane::enc::RemoveVerifier(share->szUuid) == 0 &&
         TANEShareEncKeyFileUnlink(share) == 0 &&
         TANEShareRecordRemove(share->szName.c_str()) == 0 && txn.Commit();
}

// Marks the record as being deleted, in one commit, before any data goes: from then on
// the record says what it is, and a deletion stopped half-way (a failure, a kill) is
// finished by the next one.
bool MarkDeleting(PTANESHARE share) {
  if (share->fStatus & TANE_SHARE_ST_DELETING) return true;
  share->fStatus |= TANE_SHARE_ST_DELETING;
  if (TANEShareUpdate(share) == 0) return true;
  share->fStatus &= ~TANE_SHARE_ST_DELETING;
  return false;
}

// Deletes one share; returns 0 or the platform error of the failure.
int DeleteOne(const char* name) {
  PTANESHARE share = nullptr;
  if (TANEShareGet(name, &share) < 0) return KLIBCErrGet();
  int err = 0;
  const bool encrypted = (share->fStatus & TANE_SHARE_ST_ENCRYPTED) != 0;
  const std::string cipher = tane::sharefs::CipherPath(share->szPath);
  int unbound = 0;
  if (!PathsSafe(share) || (encrypted && tane::enc::UnmountPath(share->szPath) < 0)) {
    err = KLIBCErrGet();
  } else if ((unbound = TANEShareSnapUnbind(share)) < 0 &&
             KLIBCErrGet() != TANE_ERR_ACL_UNSUPPORTED_HERE) {
    err = KLIBCErrGet();
  } else {
    int inPath = HasMount(share->szPath);
    int inCipher = encrypted ? HasMount(cipher) : 0;
    if (inPath < 0 || inCipher < 0) {
      err = KLIBCErrGet();
    } else if (inPath > 0 || inCipher > 0) {
      err = TANE_ERR_HAS_MOUNT;
    } else if (!MarkDeleting(share)) {
      err = KLIBCErrGet();
    } else if (TANEShareSnapPurge(share, TANE_SNAP_PURGE_CONF) < 0) {
      // The purge handles shares without snapshots itself: any failure leaves snapshots,
      // settings or the scheduled task behind, so the share stays.
      err = KLIBCErrGet();
    } else if (tane::sharefs::RemoveFolder(share->szPath) < 0 ||
               (encrypted && tane::sharefs::RemoveFolder(cipher) < 0)) {
      err = KLIBCErrGet();
    } else if (!RemoveRecords(share)) {
      err = KLIBCErrGet();
    }
  }
  // A deletion that stopped with the folder still there leaves it browsable as it was.
  struct stat st;
  if (err && unbound == 1 && lstat(share->szPath.c_str(), &st) == 0) TANEShareSnapBind(share);
  TANEShareFree(share);
  return err ? err : 0;
}

}  // namespace

int TANEShareDelete(PKLIBSZLIST list, int flags, PKLIBCMRESULT* mresult) {
  TANE_FAULT_POINT("TANEShareDelete");
  if (!list || !mresult) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  if (!*mresult) {
    *mresult = KLIBCMResultAlloc(list->nItem);
    if (!*mresult) return -1;
  }
  for (int i = 0; i < list->nItem; ++i) {
    const char* name = KLIBCSzListGet(list, i);
    int code = name ? DeleteOne(name) : TANE_ERR_BAD_PARAM;
    if (code == 0) KLIBCErrClear();
    KLIBCMResultSetCoreErrorByIndex(*mresult, i, code ? code : 0);
  }
  return 0;
}
