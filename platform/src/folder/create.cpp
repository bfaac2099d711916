// TANEShareCreate: the share's folder (a subvolume on btrfs) and its record. The checks come
// first, then the folders, then the record in one commit; what was made goes again when a
// later step (or the request's own commit) fails.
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
#include "base/dirs.h"
#include "tane/crypto/crypto.h"
#include "tane/base/error.h"
#include "tane/fs/fs.h"
#include "tane/share/attr.h"
#include "tane/folder/create.h"
#include "tane/base/testing.h"
#include "tane/fs/volume.h"

using tane::PathExists;
using tane::sharefs::CheckNewShareFolder;
using tane::sharefs::CipherPath;

namespace {

// What a create makes, learnt before anything is touched.
struct CreatePlan {
  std::string volume, parent;  // the share's volume and the folder it goes in
  bool encrypted = false;
  std::string cipher;              // the cipher folder of the share's path
  const char* password = nullptr;  // an encrypted share's password, given now
  bool btrfs = false;              // the folder is made on btrfs (a subvolume)
  int nodatacow = -1, compression = -1;
};

// The name, the place, the encryption and the btrfs settings asked for.
bool CheckCreate(const TANESHARE& share, PTANESHAREARGS args, CreatePlan* p) {
  if (!CheckNewShareFolder(share, &p->volume, &p->parent)) return false;
  p->encrypted = (share.fStatus & TANE_SHARE_ST_ENCRYPTED) != 0;
  p->cipher = CipherPath(share.szPath);
  if (PathExists(share.szPath) || (p->encrypted && PathExists(p->cipher))) {
    KLIBCErrSet(TANE_ERR_DEST_EXISTS);
    return false;
  }
  if (p->encrypted && !tane::enc::Available()) {
    KLIBCErrSet(TANE_ERR_NOT_ENCRYPTED);
    return false;
  }
  p->password =
      p->encrypted && args && !args->encPassword.empty() ? args->encPassword.c_str() : nullptr;
  if (p->password && !TANEShareEncIsValidPassword(p->password)) {
    KLIBCErrSet(TANE_ERR_WRONG_PASSWORD);
    return false;
  }
  // Only btrfs or not matters here: the magic number says it without reading the mount
  // table (which telling ext3 from ext4 would need).
  struct statfs fs;
  if (statfs(p->parent.c_str(), &fs) != 0) {
    KLIBCErrSet(TANE_ERR_WRITE);
    return false;
  }
  p->btrfs = static_cast<unsigned long>(fs.f_type) == BTRFS_SUPER_MAGIC;
  p->nodatacow = args ? args->nodatacow : -1;
  p->compression = args ? args->compression : -1;
  if (p->btrfs && p->nodatacow == 1 && p->compression == 1) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);  // btrfs compresses only copy-on-write data
    return false;
  }
  return true;
}

// The share's folders: the data folder and, encrypted, the plain view's mount point.
bool MakeFolders(const TANESHARE& share, const CreatePlan& p) {
  // An encrypted share keeps its data in the cipher folder (the subvolume); its path is
  // only the mount point of the plain view.
  const std::string entity = p.encrypted ? p.cipher : share.szPath;
  if (tane::sharefs::MakeFolder(entity, p.btrfs, p.nodatacow, p.compression) < 0) return false;
  if (p.encrypted && tane::sharefs::MakeFolder(share.szPath, false, -1, -1) < 0) {
    tane::sharefs::RemoveFolder(entity);
    return false;
  }
  return true;
}

// The record (with the verifier of a password given now) in one commit; the folders go
// again when it fails.
bool StoreRecord(PTANESHARE share, const CreatePlan& p) {
  share->szVolPath = p.volume;
  if (p.encrypted) share->fStatus |= TANE_SHARE_ST_UNMOUNTED;
  // With its password, the cipher folder is initialised before the record exists, and the
  // verifier goes in the record's own commit: no record ever names a folder whose first
  // mount would set a password of its own.
  std::string verifier;
  const std::string uuid = share->szUuid;
  bool stored = !p.password || tane::enc::InitFolder(p.cipher, p.password, &verifier) == 0;
  if (stored) {
    tane::store::Txn txn;
    stored = txn.ok() && TANEShareInsert(share) == 0 &&
             (!p.password || tane::enc::StoreVerifier(share->szUuid, verifier) == 0) &&
             txn.Commit();
  }
  if (!stored) {
    int err = KLIBCErrGet();
    share->szUuid = uuid;
    tane::sharefs::RemoveFolder(share->szPath);
    if (p.encrypted) tane::sharefs::RemoveFolder(p.cipher);
    KLIBCErrSet(err);
  }
  return stored;
}

}  // namespace

int TANEShareCreate(PTANESHARE share, PTANESHAREARGS args) {
  TANE_FAULT_POINT("TANEShareCreate");
  if (!share) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  CreatePlan plan;
  if (!CheckCreate(*share, args, &plan) || !MakeFolders(*share, plan) || !StoreRecord(share, plan))
    return -1;
  // Inside a request's WriteScope the record is committed later: should that commit fail,
  // the folder goes too.
  const std::string folder = share->szPath;
  const std::string cipher = plan.cipher;
  const bool encrypted = plan.encrypted;
  tane::store::OnScopeCommitFailure([folder, cipher, encrypted] {
    tane::sharefs::RemoveFolder(folder);
    if (encrypted) tane::sharefs::RemoveFolder(cipher);
  });
  return 0;
}
