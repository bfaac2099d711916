// TANEShareClone: a new share made from another share's live folder or one of its snapshots.
// On the source's btrfs file system the clone is a writable snapshot (constant time);
// elsewhere the tree is copied under a temporary name on the destination volume and renamed
// into place before the record is stored, so no half-made share is ever seen.
#include <btrfsutil.h>
#include <dirent.h>
#include <fcntl.h>
#include <json/json.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <utility>
#include <vector>

#include "crypto/enc_internal.h"
#include "base/dirs.h"
#include "folder/clone_data.h"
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
#include "tane/base/unique_fd.h"
#include "tane/fs/volume.h"

using tane::PathExists;
using tane::sharefs::CheckNewShareFolder;
using tane::sharefs::CipherPath;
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
  if (const tane::UniqueDir d{opendir(dir.c_str())}) {
    while (struct dirent* e = readdir(d.get()))
      if (strncmp(e->d_name, prefix, strlen(prefix)) == 0) names.push_back(e->d_name);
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

// What a clone works from, learnt before anything is touched.
struct ClonePlan {
  std::string volume, parent;  // the new share's volume and the folder it goes in
  bool encrypted = false;      // the source is (and so the clone is) encrypted
  std::string entity;          // the clone's data folder (its cipher folder if encrypted)
  std::string srcEntity;       // the source's data folder
  std::string from;            // what is cloned: srcEntity or one of its snapshots
  Perms perms;
  bool fromBtrfs = false;  // `from` is a btrfs subvolume
  bool destBtrfs = false;  // the new folder goes on btrfs
  bool sameFs = false;     // both on one btrfs file system: a snapshot makes the clone
};

// The new folder's place, the encryption asked for, the password and the free name.
bool CheckTarget(PTANESHARE source, PTANESHARE share, const char* password, ClonePlan* p) {
  if (!CheckNewShareFolder(*share, &p->volume, &p->parent)) return false;
  p->encrypted = (source->fStatus & TANE_SHARE_ST_ENCRYPTED) != 0;
  if ((share->fStatus & TANE_SHARE_ST_ENCRYPTED) && !p->encrypted) {
    KLIBCErrSet(TANE_ERR_NOT_ENCRYPTED);  // a plain folder has no key to clone
    return false;
  }
  if (p->encrypted && !tane::enc::Available()) {
    KLIBCErrSet(TANE_ERR_NOT_ENCRYPTED);
    return false;
  }
  if (p->encrypted && password) {
    int known = tane::enc::CheckPassword(source->szUuid, password);
    if (known < 0) return false;
    if (known == 0) {
      KLIBCErrSet(TANE_ERR_WRONG_PASSWORD);
      return false;
    }
  }
  p->entity = p->encrypted ? CipherPath(share->szPath) : share->szPath;
  if (PathExists(share->szPath) || PathExists(p->entity)) {
    KLIBCErrSet(TANE_ERR_DEST_EXISTS);
    return false;
  }
  return true;
}

// The folder cloned (the live one or the snapshot's) and the permissions the clone takes.
bool FindSource(PTANESHARE source, const char* snapshot, ClonePlan* p) {
  if (!tane::snap::EntityPath(*source, &p->srcEntity)) return false;
  p->from = p->srcEntity;
  if (snapshot) {
    p->from = tane::snap::SnapDir(*source) + "/" + snapshot;
    struct stat st;
    if (lstat(p->from.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      KLIBCErrSet(TANE_ERR_SNAP_NOT_FOUND);
      return false;
    }
  }
  return PermsOf(source, snapshot, &p->perms);
}

// The file systems on both sides: how the data is made, and whether the ACLs can follow.
bool CheckFileSystems(PTANESHARE source, ClonePlan* p) {
  struct statfs srcFs, dstFs;
  if (!StatFs(p->from, &srcFs) || !StatFs(p->parent, &dstFs)) return false;
  p->fromBtrfs = static_cast<unsigned long>(srcFs.f_type) == BTRFS_SUPER_MAGIC &&
                 btrfs_util_is_subvolume(p->from.c_str()) == BTRFS_UTIL_OK;
  p->destBtrfs = static_cast<unsigned long>(dstFs.f_type) == BTRFS_SUPER_MAGIC;
  if (p->fromBtrfs && (source->fStatus & TANE_SHARE_ST_SNAP_BLOCKED)) {
    KLIBCErrSet(TANE_ERR_REFUSED);
    return false;
  }
  p->sameFs = p->fromBtrfs && p->destBtrfs && tane::shareclone::SameBtrfs(p->from, p->parent);
  if (p->perms.acl && !p->sameFs) {
    int type = TANEGetFSType(p->parent.c_str(), 0);
    if (type < 0) return false;
    if (type == TANE_FS_VFAT || type == TANE_FS_EXFAT || type == TANE_FS_ISO ||
        type == TANE_FS_CIFS || type == TANE_FS_NFS) {
      KLIBCErrSet(TANE_ERR_ACL_UNSUPPORTED);
      return false;
    }
  }
  return true;
}

// The clone's record as the plan makes it: volume, permissions, status bits and attributes.
void FillRecord(PTANESHARE source, PTANESHARE share, const ClonePlan& p) {
  share->szVolPath = p.volume;
  share->szNAList = p.perms.na;
  share->szRWList = p.perms.rw;
  share->szROList = p.perms.ro;
  const unsigned int own = TANE_SHARE_ST_UNMOUNTED | TANE_SHARE_ST_ENCRYPTED |
                           TANE_SHARE_ST_AUTO_DECRYPT | TANE_SHARE_ST_SNAP_BLOCKED |
                           TANE_SHARE_ST_ACL | TANE_SHARE_ST_SNAP_BROWSE | TANE_SHARE_ST_CLUSTER;
  share->fStatus &= ~own;
  if (p.perms.acl) share->fStatus |= TANE_SHARE_ST_ACL;
  if (p.encrypted) share->fStatus |= TANE_SHARE_ST_ENCRYPTED | TANE_SHARE_ST_UNMOUNTED;
  SetAttr(share, TANE_SHARE_ATTR_WIN_SHARE, p.perms.winShare);
  SetAttr(share, TANE_SHARE_ATTR_SKIP_SMB_PERM, p.perms.skipSmb);
  if (p.encrypted)
    SetAttr(share, TANE_SHARE_ATTR_KEY_LENGTH, source->attrs[TANE_SHARE_ATTR_KEY_LENGTH]);
  share->szUuid.clear();
}

// Makes the data under a temporary name, places it, and stores the record; what it made
// goes again unless the record is committed.
// REQUIRES: the clone's NameLock of share->szName and the source's sharetask::UseHold held.
int MakeClone(PTANESHARE source, PTANESHARE share, const ClonePlan& p) {
  // The read-only snapshot to copy from goes beside the source's own folder, not among its
  // snapshots (where it would be listed and browsed).
  std::string srcParent, srcBase;
  SplitPath(p.srcEntity, &srcParent, &srcBase);
  RemoveLeftovers(p.parent, kDestPrefix, share->szName);
  if (p.fromBtrfs) RemoveLeftovers(srcParent, kSourcePrefix, share->szName);

  TempFolder temp(p.parent + "/" + kDestPrefix + share->szName);
  TempFolder srcTemp(srcParent + "/" + kSourcePrefix + share->szName);
  if (!tane::shareclone::BuildData(source, p.from, p.fromBtrfs, p.sameFs, temp.path(),
                                   srcTemp.path(), p.destBtrfs, p.perms.acl))
    return -1;
  // Noted before the folder takes its place: a kill before the record removes it again.
  const tane::shareclone::CloneNote note{share->szName, p.entity, p.encrypted ? share->szPath : ""};
  if (!tane::shareclone::SaveCloneNote(note)) return -1;
  if (renameat2(AT_FDCWD, temp.path().c_str(), AT_FDCWD, p.entity.c_str(), RENAME_NOREPLACE) != 0) {
    KLIBCErrSet(tane::WriteErrOfErrno(errno));
    tane::shareclone::DropCloneNote(note.name);
    return -1;
  }
  temp.Keep();
  struct NoteDrop {
    const std::string& name;
    ~NoteDrop() { tane::shareclone::DropCloneNote(name); }
  } noteDrop{note.name};
  TempFolder placed(p.entity);
  TempFolder mountPoint("");
  if (p.encrypted) {
    if (tane::sharefs::MakeFolder(share->szPath, false, -1, -1) < 0) return -1;
    mountPoint.Set(share->szPath);
  }
  FillRecord(source, share, p);
  {
    tane::store::Txn txn;
    if (!txn.ok() || TANEShareInsert(share) < 0 ||
        (p.encrypted && tane::enc::CopyVerifier(source->szUuid, share->szUuid) < 0) ||
        !tane::shareclone::DropCloneNote(note.name) || !txn.Commit()) {
      share->szUuid.clear();
      return -1;
    }
  }
  placed.Keep();
  mountPoint.Keep();
  return 0;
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
  ClonePlan plan;
  if (!CheckTarget(source, share, password, &plan) || !FindSource(source, snapshot, &plan) ||
      !CheckFileSystems(source, &plan))
    return -1;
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
  return MakeClone(source, share, plan);
}
