// TANEShareClone: a new share made from another share's live folder or one of its snapshots.
// On the source's btrfs file system the clone is a writable snapshot (constant time);
// elsewhere the tree is copied under a temporary name on the destination volume and renamed
// into place before the record is stored, so no half-made share is ever seen.
#include <btrfsutil.h>
#include <dirent.h>
#include <fcntl.h>
#include <json/json.h>
#include <linux/btrfs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include "crypto/enc_internal.h"
#include "base/dirs.h"
#include "folder/clone_note.h"
#include "folder/create_checks.h"
#include "share/share_folder.h"
#include "share/task_hold.h"
#include "share/share_path.h"
#include "snapshot/snap_common.h"
#include "base/store.h"
#include "tane/base/error.h"
#include "tane/base/json.h"
#include "tane/base/file_lock.h"
#include "tane/fs/fs.h"
#include "tane/base/root.h"
#include "tane/share/attr.h"
#include "tane/folder/create.h"
#include "tane/snapshot/snapshot.h"
#include "tane/base/testing.h"
#include "tane/fs/tree_walk.h"
#include "tane/fs/volume.h"

using tane::sharefs::CheckNewShareFolder;
using tane::sharefs::CipherPath;
using tane::sharefs::PathExists;
using tane::sharefs::SplitPath;

namespace {

// Temporary names beside a clone's destination and its source. Share names never begin
// with '@', so these can never be a share's folder.
const char kDestPrefix[] = "@clone.";
const char kSourcePrefix[] = "@clonesrc.";

bool StatFs(const std::string& path, struct statfs* fs) {
  if (statfs(path.c_str(), fs) == 0) return true;
  KLIBCErrSet(errno == ENOENT ? TANE_ERR_NOT_FOUND : TANE_ERR_IO);
  return false;
}

// Whether two paths on btrfs are on one file system. statfs's f_fsid cannot tell: btrfs
// mixes the subvolume into it; the file system's own UUID can.
bool SameBtrfs(const std::string& a, const std::string& b) {
  struct btrfs_ioctl_fs_info_args ia {
  }, ib{};
  int fa = open(a.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int fb = open(b.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  bool same = fa >= 0 && fb >= 0 && ioctl(fa, BTRFS_IOC_FS_INFO, &ia) == 0 &&
              ioctl(fb, BTRFS_IOC_FS_INFO, &ib) == 0 &&
              memcmp(ia.fsid, ib.fsid, sizeof(ia.fsid)) == 0;
  if (fa >= 0) close(fa);
  if (fb >= 0) close(fb);
  return same;
}

// The lock a clone of one new name holds while it works; a temporary whose lock can be
// taken belongs to no running clone and may be removed.
class NameLock {
 public:
  explicit NameLock(const std::string& name) {
    std::string dir = tane::RootPath("/var/run/tane/shareclone");
    if (tane::MakeDirs(dir)) lock_.Lock(dir + "/" + name + ".lock", true, 0, 0600);
  }
  bool ok() const { return lock_.held(); }

 private:
  tane::FileLock lock_;  // tried once: another clone of the name holds it
};

// Removes, in folder dir, the temporaries (prefix + name) of clones that no longer run.
// ownName's are removed in any case (its lock is ours).
void RemoveLeftovers(const std::string& dir, const char* prefix, const std::string& ownName) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (struct dirent* e = readdir(d))
      if (strncmp(e->d_name, prefix, strlen(prefix)) == 0) names.push_back(e->d_name);
    closedir(d);
  }
  for (const std::string& entry : names) {
    const std::string name = entry.substr(strlen(prefix));
    if (name != ownName) {
      NameLock other(name);
      if (!other.ok()) continue;  // a clone of that name is running
      tane::sharefs::RemoveFolder(dir + "/" + entry);
    } else {
      tane::sharefs::RemoveFolder(dir + "/" + entry);
    }
  }
  KLIBCErrClear();
}

// Removes a temporary folder when the clone leaves without handing it on.
class TempFolder {
 public:
  explicit TempFolder(std::string path) : path_(std::move(path)) {}
  ~TempFolder() {
    if (!path_.empty()) {
      int err = KLIBCErrGet();
      tane::sharefs::RemoveFolder(path_);
      if (err) KLIBCErrSet(err);
    }
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }
  void Set(std::string path) { path_ = std::move(path); }
  void Keep() { path_.clear(); }

 private:
  std::string path_;
};

// The permissions the clone takes: the source's now, or those saved with the snapshot.
struct Perms {
  std::string na, rw, ro;
  bool acl = false;
  std::string winShare, skipSmb;
};

bool PermsOf(PTANESHARE source, const char* snapshot, Perms* p) {
  p->na = source->szNAList;
  p->rw = source->szRWList;
  p->ro = source->szROList;
  p->acl = (source->fStatus & TANE_SHARE_ST_ACL) != 0;
  p->winShare = source->attrs[TANE_SHARE_ATTR_WIN_SHARE];
  p->skipSmb = source->attrs[TANE_SHARE_ATTR_SKIP_SMB_PERM];
  if (!snapshot) return true;
  std::string text;
  int found = tane::snap::LoadShareInfo(source->szUuid, snapshot, &text);
  if (found < 0) return false;
  if (found == 0) return true;  // a snapshot made by another tool: the live settings
  Json::Value v;
  if (!tane::ParseJson(text, &v) || !v.isObject()) return true;
  p->na = v.get("na_list", p->na).asString();
  p->rw = v.get("rw_list", p->rw).asString();
  p->ro = v.get("ro_list", p->ro).asString();
  if (v["status"].isUInt()) p->acl = (v["status"].asUInt() & TANE_SHARE_ST_ACL) != 0;
  const Json::Value& attrs = v["attrs"];
  if (attrs.isObject()) {
    p->winShare = attrs.get(TANE_SHARE_ATTR_WIN_SHARE, "").asString();
    p->skipSmb = attrs.get(TANE_SHARE_ATTR_SKIP_SMB_PERM, "").asString();
  }
  return true;
}

void SetAttr(PTANESHARE share, const char* key, const std::string& value) {
  if (value.empty())
    share->attrs.erase(key);
  else
    share->attrs[key] = value;
}

// Whether the folder dir keeps extended attributes (the ACLs live in one).
bool HoldsXattrs(const std::string& dir) {
  const char kProbe[] = "user.tane.probe";
  if (setxattr(dir.c_str(), kProbe, "1", 1, 0) != 0) return errno != ENOTSUP;
  removexattr(dir.c_str(), kProbe);
  return true;
}

// The "#snapshot" binding leaves its empty mount point in the snapshots of a folder.
bool IsEmptyDir(const std::string& path) {
  DIR* d = opendir(path.c_str());
  if (!d) return false;
  int n = 0;
  while (struct dirent* e = readdir(d)) n += strcmp(e->d_name, ".") && strcmp(e->d_name, "..");
  closedir(d);
  return n == 0;
}

// Mount points at or below path (their contents are not the folder's data).
bool MountsBelow(const std::string& path, std::set<std::string>* out) {
  PKLIBSZLIST list = KLIBCSzListAlloc(64);
  if (!list) return false;
  int n = FSPathEnum(0, &list);
  for (int i = 0; i < n; ++i) {
    std::string m = KLIBCSzListGet(list, i);
    if (m.compare(0, path.size() + 1, path + "/") == 0) out->insert(m);
  }
  KLIBCSzListFree(list);
  return n >= 0;
}

// Makes the clone's data at temp from the folder `from` (a subvolume when fromBtrfs).
// Under the source's snapshot lock: a writable snapshot when on the same file system, else
// a read-only snapshot to copy from (srcTemp, removed by its owner).
bool BuildData(PTANESHARE source, const std::string& from, bool fromBtrfs, bool sameFs,
               const std::string& temp, const std::string& srcTemp, bool destBtrfs,
               bool needXattrs) {
  std::string readFrom = from;
  if (fromBtrfs) {
    tane::snap::ShareLock lock(*source);
    if (!lock.ok()) {
      KLIBCErrSet(TANE_ERR_REFUSED);  // another snapshot operation holds the share
      return false;
    }
    const std::string& target = sameFs ? temp : srcTemp;
    int flags = sameFs ? 0 : BTRFS_UTIL_CREATE_SNAPSHOT_READ_ONLY;
    if (btrfs_util_create_snapshot(from.c_str(), target.c_str(), flags, nullptr, nullptr) !=
        BTRFS_UTIL_OK) {
      KLIBCErrSet(tane::WriteErrOfErrno(errno));
      return false;
    }
    if (sameFs) {
      rmdir((temp + "/#snapshot").c_str());  // the binding's empty mount point, no data
      return true;
    }
    readFrom = srcTemp;
  }
  if (tane::sharefs::MakeFolder(temp, destBtrfs, -1, -1) < 0) return false;
  if (needXattrs && !HoldsXattrs(temp)) {
    KLIBCErrSet(TANE_ERR_ACL_UNSUPPORTED);
    return false;
  }
  std::set<std::string> skip;
  if (!fromBtrfs && !MountsBelow(readFrom, &skip)) return false;
  if (IsEmptyDir(readFrom + "/#snapshot")) skip.insert(readFrom + "/#snapshot");
  // Hard links, owners, modes, times and what extended attributes the destination keeps;
  // nothing mounted inside (a folder or a file bound there) is copied.
  tane::TreeCopyOptions copy;
  copy.flags = tane::kTreeSkipMounts | tane::kTreeHardLinks | tane::kTreeReflink |
               tane::kTreeAttrs | tane::kTreeLenientAttrs | tane::kTreeSpecialFiles;
  copy.skip = std::move(skip);
  return tane::TreeCopy(readFrom, temp, copy) == 0;
}

}  // namespace

int TANEShareClone(PTANESHARE source, PTANESHARE share, const char* snapshot,
                   const char* password) {
  TANE_FAULT_POINT("TANEShareClone");
  if (!source || !share) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  if (snapshot && !*snapshot) snapshot = nullptr;
  if (snapshot && !tane::snap::ValidName(snapshot)) return -1;
  std::string volume, parent;
  if (!CheckNewShareFolder(*share, &volume, &parent)) return -1;

  const bool encrypted = (source->fStatus & TANE_SHARE_ST_ENCRYPTED) != 0;
  if ((share->fStatus & TANE_SHARE_ST_ENCRYPTED) && !encrypted) {
    KLIBCErrSet(TANE_ERR_NOT_ENCRYPTED);  // a plain folder has no key to clone
    return -1;
  }
  if (encrypted && !tane::enc::Available()) {
    KLIBCErrSet(TANE_ERR_NOT_ENCRYPTED);
    return -1;
  }
  if (encrypted && password) {
    int known = tane::enc::CheckPassword(source->szUuid, password);
    if (known < 0) return -1;
    if (known == 0) {
      KLIBCErrSet(TANE_ERR_WRONG_PASSWORD);
      return -1;
    }
  }
  const std::string entity = encrypted ? CipherPath(share->szPath) : share->szPath;
  if (PathExists(share->szPath) || PathExists(entity)) {
    KLIBCErrSet(TANE_ERR_DEST_EXISTS);
    return -1;
  }
  std::string srcEntity;
  if (!tane::snap::EntityPath(*source, &srcEntity)) return -1;
  std::string from = srcEntity;
  if (snapshot) {
    from = tane::snap::SnapDir(*source) + "/" + snapshot;
    struct stat st;
    if (lstat(from.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      KLIBCErrSet(TANE_ERR_SNAP_NOT_FOUND);
      return -1;
    }
  }
  Perms perms;
  if (!PermsOf(source, snapshot, &perms)) return -1;

  struct statfs srcFs, dstFs;
  if (!StatFs(from, &srcFs) || !StatFs(parent, &dstFs)) return -1;
  const bool fromBtrfs = static_cast<unsigned long>(srcFs.f_type) == BTRFS_SUPER_MAGIC &&
                         btrfs_util_is_subvolume(from.c_str()) == BTRFS_UTIL_OK;
  const bool destBtrfs = static_cast<unsigned long>(dstFs.f_type) == BTRFS_SUPER_MAGIC;
  if (fromBtrfs && (source->fStatus & TANE_SHARE_ST_SNAP_BLOCKED)) {
    KLIBCErrSet(TANE_ERR_REFUSED);
    return -1;
  }
  const bool sameFs = fromBtrfs && destBtrfs && SameBtrfs(from, parent);
  if (perms.acl && !sameFs) {
    int type = TANEGetFSType(parent.c_str(), 0);
    if (type < 0) return -1;
    if (type == TANE_FS_VFAT || type == TANE_FS_EXFAT || type == TANE_FS_ISO ||
        type == TANE_FS_CIFS || type == TANE_FS_NFS) {
      KLIBCErrSet(TANE_ERR_ACL_UNSUPPORTED);
      return -1;
    }
  }

  NameLock lock(share->szName);
  if (!lock.ok()) {
    KLIBCErrSet(TANE_ERR_LOCKED);  // a clone of the same name is running
    return -1;
  }
  // Not while the source is being moved or transformed: its folder would go under the copy.
  tane::sharetask::UseHold use(*source);
  if (!use.ok()) {
    KLIBCErrSet(TANE_ERR_REFUSED);
    return -1;
  }
  // The read-only snapshot to copy from goes beside the source's own folder, not among its
  // snapshots (where it would be listed and browsed).
  std::string srcParent, srcBase;
  SplitPath(srcEntity, &srcParent, &srcBase);
  RemoveLeftovers(parent, kDestPrefix, share->szName);
  if (fromBtrfs) RemoveLeftovers(srcParent, kSourcePrefix, share->szName);

  TempFolder temp(parent + "/" + kDestPrefix + share->szName);
  TempFolder srcTemp(srcParent + "/" + kSourcePrefix + share->szName);
  if (!BuildData(source, from, fromBtrfs, sameFs, temp.path(), srcTemp.path(), destBtrfs,
                 perms.acl))
    return -1;
  // Noted before the folder takes its place: a kill before the record removes it again.
  const tane::shareclone::CloneNote note{share->szName, entity, encrypted ? share->szPath : ""};
  if (!tane::shareclone::SaveCloneNote(note)) return -1;
  if (renameat2(AT_FDCWD, temp.path().c_str(), AT_FDCWD, entity.c_str(), RENAME_NOREPLACE) != 0) {
    KLIBCErrSet(tane::WriteErrOfErrno(errno));
    tane::shareclone::DropCloneNote(note.name);
    return -1;
  }
  temp.Keep();
  struct NoteDrop {
    const std::string& name;
    ~NoteDrop() { tane::shareclone::DropCloneNote(name); }
  } noteDrop{note.name};
  TempFolder placed(entity);
  TempFolder mountPoint("");
  if (encrypted) {
    if (tane::sharefs::MakeFolder(share->szPath, false, -1, -1) < 0) return -1;
    mountPoint.Set(share->szPath);
  }

  share->szVolPath = volume;
  share->szNAList = perms.na;
  share->szRWList = perms.rw;
  share->szROList = perms.ro;
  const unsigned int own = TANE_SHARE_ST_UNMOUNTED | TANE_SHARE_ST_ENCRYPTED |
                           TANE_SHARE_ST_AUTO_DECRYPT | TANE_SHARE_ST_SNAP_BLOCKED |
                           TANE_SHARE_ST_ACL | TANE_SHARE_ST_SNAP_BROWSE | TANE_SHARE_ST_CLUSTER;
  share->fStatus &= ~own;
  if (perms.acl) share->fStatus |= TANE_SHARE_ST_ACL;
  if (encrypted) share->fStatus |= TANE_SHARE_ST_ENCRYPTED | TANE_SHARE_ST_UNMOUNTED;
  SetAttr(share, TANE_SHARE_ATTR_WIN_SHARE, perms.winShare);
  SetAttr(share, TANE_SHARE_ATTR_SKIP_SMB_PERM, perms.skipSmb);
  if (encrypted)
    SetAttr(share, TANE_SHARE_ATTR_KEY_LENGTH, source->attrs[TANE_SHARE_ATTR_KEY_LENGTH]);
  share->szUuid.clear();
  {
    tane::store::Txn txn;
    if (!txn.ok() || TANEShareInsert(share) < 0 ||
        (encrypted && tane::enc::CopyVerifier(source->szUuid, share->szUuid) < 0) ||
        !tane::shareclone::DropCloneNote(note.name) || !txn.Commit()) {
      share->szUuid.clear();
      return -1;
    }
  }
  placed.Keep();
  mountPoint.Keep();
  return 0;
}
