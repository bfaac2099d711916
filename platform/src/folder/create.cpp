// TANEShareCreate: the share's folder (a subvolume on btrfs) and its record.
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

#include "crypto/enc_internal.h"
#include "folder/create_checks.h"
#include "share/share_folder.h"
#include "share/share_path.h"
#include "base/store.h"
#include "tane/crypto/crypto.h"
#include "tane/base/error.h"
#include "tane/fs/fs.h"
#include "tane/share/attr.h"
#include "tane/folder/create.h"
#include "tane/base/testing.h"
#include "tane/fs/volume.h"

using tane::sharefs::CheckNewShareFolder;
using tane::sharefs::CipherPath;
using tane::sharefs::PathExists;

int TANEShareCreate(PTANESHARE share, PTANESHAREARGS args) {
  TANE_FAULT_POINT("TANEShareCreate");
  if (!share) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  std::string volume, parent;
  if (!CheckNewShareFolder(*share, &volume, &parent)) return -1;
  const bool encrypted = (share->fStatus & TANE_SHARE_ST_ENCRYPTED) != 0;
  const std::string cipher = CipherPath(share->szPath);
  if (PathExists(share->szPath) || (encrypted && PathExists(cipher))) {
    KLIBCErrSet(TANE_ERR_DEST_EXISTS);
    return -1;
  }
  if (encrypted && !tane::enc::Available()) {
    KLIBCErrSet(TANE_ERR_NOT_ENCRYPTED);
    return -1;
  }
  const char* password =
      encrypted && args && !args->encPassword.empty() ? args->encPassword.c_str() : nullptr;
  if (password && !TANEShareEncIsValidPassword(password)) {
    KLIBCErrSet(TANE_ERR_WRONG_PASSWORD);
    return -1;
  }
  // Only btrfs or not matters here: the magic number says it without reading the mount
  // table (which telling ext3 from ext4 would need).
  struct statfs fs;
  if (statfs(parent.c_str(), &fs) != 0) {
    KLIBCErrSet(TANE_ERR_WRITE);
    return -1;
  }
  const bool btrfs = static_cast<unsigned long>(fs.f_type) == BTRFS_SUPER_MAGIC;
  const int nodatacow = args ? args->nodatacow : -1;
  const int compression = args ? args->compression : -1;
  if (btrfs && nodatacow == 1 && compression == 1) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);  // btrfs compresses only copy-on-write data
    return -1;
  }
  // An encrypted share keeps its data in the cipher folder (the subvolume); its path is
  // only the mount point of the plain view.
  const std::string entity = encrypted ? cipher : share->szPath;
  if (tane::sharefs::MakeFolder(entity, btrfs, nodatacow, compression) < 0) return -1;
  if (encrypted && tane::sharefs::MakeFolder(share->szPath, false, -1, -1) < 0) {
    tane::sharefs::RemoveFolder(entity);
    return -1;
  }
  share->szVolPath = volume;
  if (encrypted) share->fStatus |= TANE_SHARE_ST_UNMOUNTED;
  // With its password, the cipher folder is initialised before the record exists, and the
  // verifier goes in the record's own commit: no record ever names a folder whose first
  // mount would set a password of its own.
  std::string verifier;
  const std::string uuid = share->szUuid;
  bool stored = !password || tane::enc::InitFolder(cipher, password, &verifier) == 0;
  if (stored) {
    tane::store::Txn txn;
    stored = txn.ok() && TANEShareInsert(share) == 0 &&
             (!password || tane::enc::StoreVerifier(share->szUuid, verifier) == 0) && txn.Commit();
  }
  if (!stored) {
    int err = KLIBCErrGet();
    share->szUuid = uuid;
    tane::sharefs::RemoveFolder(share->szPath);
    if (encrypted) tane::sharefs::RemoveFolder(cipher);
    KLIBCErrSet(err);
    return -1;
  }
  // Inside a request's WriteScope the record is committed later: should that commit fail,
  // the folder goes too.
  const std::string folder = share->szPath;
  tane::store::OnScopeCommitFailure([folder, cipher, encrypted] {
    tane::sharefs::RemoveFolder(folder);
    if (encrypted) tane::sharefs::RemoveFolder(cipher);
  });
  return 0;
}
