// TANEShareTransform: encryption and decryption of a share by copying. As a move, the copy
// comes first (through the new cipher folder's mount, or out of the unlocked plain view),
// then the record switches in one transaction, then the source goes.
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "crypto/enc_internal.h"
#include "fs/mount_table.h"
#include "share/share_folder.h"
#include "folder/move_copy.h"
#include "folder/move_common.h"
#include "folder/move_record.h"
#include "folder/settle.h"
#include "share/share_path.h"
#include "share/task_hold.h"
#include "base/store.h"
#include "tane/share/automount.h"
#include "tane/crypto/crypto.h"
#include "tane/base/error.h"
#include "tane/fs/fs.h"
#include "tane/share/attr.h"
#include "tane/folder/move.h"
#include "tane/snapshot/snapshot.h"
#include "tane/base/testing.h"

namespace sm = tane::sharemove;
using tane::sharefs::CipherPath;
using tane::sharefs::RemoveFolder;

namespace {

class Transformer {
 public:
  Transformer(PTANESHARE share, std::string destDir, TANESHAREMOVECB cb, PTANESHAREARGS args)
      : share_(share), destDir_(std::move(destDir)), cb_(cb), args_(args) {}

  int Run() {
    std::string volume;
    bool btrfs = false;
    if (!sm::DestVolume(destDir_, &volume, &btrfs)) return -1;
    const char* password = args_ ? args_->encPassword.c_str() : "";
    if (!tane::enc::Available()) {
      KLIBCErrSet(TANE_ERR_NOT_ENCRYPTED);
      return -1;
    }
    encrypting_ = !(share_->fStatus & TANE_SHARE_ST_ENCRYPTED);
    const std::string path = share_->szPath, cipher = CipherPath(path);
    if (encrypting_) {
      if (!TANEShareEncIsValidPassword(password)) {
        KLIBCErrSet(TANE_ERR_BAD_PARAM);
        return -1;
      }
    } else {
      // Both checks come before anything is copied.
      if (TANEFSIsInMountTable(path.c_str()) != TANE_FS_FUSE) {
        KLIBCErrSet(TANE_ERR_NOT_ENCRYPTED);
        return -1;
      }
      if (TANEShareEncKeyVerify(share_, password) < 0) return -1;
    }
    const std::string entity = encrypting_ ? path : cipher;
    int nodatacow = -1, compression = -1;
    if (!sm::BtrfsSettings(args_, entity, btrfs, &nodatacow, &compression)) return -1;
    bool mounted = false;
    if (!sm::ForeignMount(*share_, entity, &mounted)) return -1;
    if (mounted) {
      KLIBCErrSet(TANE_ERR_HAS_MOUNT);
      return -1;
    }
    std::string parent, base;
    tane::sharefs::SplitPath(path, &parent, &base);
    const bool inPlace = sm::Canonical(parent) == sm::Canonical(destDir_);
    newPath_ = destDir_ + "/" + share_->szName;
    note_.uuid = share_->szUuid;
    note_.phase = "copying";
    note_.source = entity;
    note_.kind = encrypting_ ? "encrypt" : "decrypt";
    if (inPlace) note_.final = path;
    if (encrypting_) {
      note_.dest = CipherPath(newPath_);
      note_.destMount = inPlace ? CipherPath(newPath_) + ".mnt" : newPath_;
    } else {
      note_.sourceMount = path;
      note_.dest = inPlace ? cipher + ".plain" : newPath_;
    }
    if (sm::Exists(note_.dest) || (!note_.destMount.empty() && sm::Exists(note_.destMount))) {
      KLIBCErrSet(TANE_ERR_DEST_EXISTS);
      return -1;
    }
    if (!sm::SaveNote(note_)) return -1;
    sm::TermGuard term;
    wasBound_ = sm::UnbindSnapshots(path);
    made_ = true;
    // The plain data is at the share's path either way (the unlocked view when decrypting).
    const std::string from = path;
    const std::string into = encrypting_ ? note_.destMount : note_.dest;
    if (!Prepare(btrfs, nodatacow, compression, password) || !Copy(from, into) ||
        !sm::SyncFs(into) || (encrypting_ && tane::enc::UnmountPath(note_.destMount) < 0) ||
        !sm::SyncFs(note_.dest)) {
      Undo();
      return -1;
    }
    term.Hold();
    const bool switched = Switch(volume);
    term.Release();
    if (!switched) {
      Undo();
      return -1;
    }
    Finish(password);
    KLIBCErrClear();
    return 0;
  }

 private:
  bool Prepare(bool btrfs, int nodatacow, int compression, const char* password) {
    if (tane::sharefs::MakeFolder(note_.dest, btrfs, nodatacow, compression) < 0) return false;
    if (encrypting_) {
      if (tane::sharefs::MakeFolder(note_.destMount, false, -1, -1) < 0 ||
          tane::enc::InitCipherFolder(share_->szUuid, note_.dest, password) < 0 ||
          tane::enc::MountCipherAt(note_.dest, note_.destMount, password) < 0)
        return false;
    }
    return sm::SourceReadOnly(&note_);
  }

  // The copy, and again what changed meanwhile once no process holds the plain data (the
  // daemon of an unlocked view holds its cipher folder: only the view counts).
  bool Copy(const std::string& from, const std::string& into) {
    const struct timespec began = sm::CopyClock();
    const std::vector<std::string> roots{tane::fs::CanonicalPath(from)};
    return sm::CopyTree(from, into, {}, cb_, sm::TermGuard::Stop()) == 0 &&
           sm::Settle(from, into, roots, began, cb_, sm::TermGuard::Stop());
  }

  bool Switch(const std::string& volume) {
    old_ = *share_;
    tane::store::Txn txn;
    share_->szPath = newPath_;
    share_->szVolPath = volume;
    share_->fStatus &= ~TANE_SHARE_ST_SNAP_BROWSE;  // the old snapshots do not follow
    if (encrypting_) {
      share_->fStatus |= TANE_SHARE_ST_ENCRYPTED | TANE_SHARE_ST_UNMOUNTED;
    } else {
      share_->fStatus &=
          ~(TANE_SHARE_ST_ENCRYPTED | TANE_SHARE_ST_UNMOUNTED | TANE_SHARE_ST_AUTO_DECRYPT);
    }
    sm::MoveNote next = note_;
    next.phase = "switched";
    const bool keys = encrypting_ || (tane::enc::RemoveVerifier(share_->szUuid) == 0 &&
                                      TANEShareEncKeyFileUnlink(&old_) == 0);
    if (txn.ok() && keys && sm::SaveNote(next) && TANEShareUpdate(share_) == 0 && txn.Commit()) {
      note_ = next;
      return true;
    }
    *share_ = old_;
    return false;
  }

  // After the switch: the source goes, the share is mounted (encrypted) or in place.
  void Finish(const char* password) {
    if (!encrypting_) tane::enc::UnmountPath(note_.sourceMount);
    sm::SourceWritable(note_);
    TANEShareSnapPurge(&old_, 0);
    bool done = RemoveFolder(note_.source) == 0;
    if (encrypting_) {
      if (done && !note_.final.empty())
        done = RemoveFolder(note_.destMount) == 0 &&
               (mkdir(note_.final.c_str(), 0755) == 0 || errno == EEXIST);
      if (done) TANEShareEncShareMount(share_->szName.c_str(), password);
    } else if (!note_.final.empty()) {
      rmdir(note_.final.c_str());
      done = done && rename(note_.dest.c_str(), note_.final.c_str()) == 0;
    } else {
      done = done && RemoveFolder(note_.sourceMount) == 0;
    }
    if (done) sm::DropNote(note_.uuid);
  }

  void Undo() {
    const int err = KLIBCErrGet() ? KLIBCErrGet() : TANE_ERR_IO;
    if (encrypting_) tane::enc::UnmountPath(note_.destMount);
    sm::SourceWritable(note_);
    if (made_) {
      RemoveFolder(note_.dest);
      if (encrypting_) {
        RemoveFolder(note_.destMount);
        tane::enc::RemoveVerifier(share_->szUuid);
      }
    }
    sm::DropNote(note_.uuid);
    if (wasBound_) TANEShareSnapBind(share_);
    KLIBCErrSet(err);
  }

  PTANESHARE share_;
  std::string destDir_;
  TANESHAREMOVECB cb_;
  PTANESHAREARGS args_;
  TANESHARE old_;
  sm::MoveNote note_;
  std::string newPath_;
  bool encrypting_ = false;
  bool wasBound_ = false;
  bool made_ = false;
};

}  // namespace

int TANEShareTransform(const char* name, const char* destDir, TANESHAREMOVECB cb, uint64_t reserved,
                       PTANESHAREARGS args) {
  TANE_FAULT_POINT("TANEShareTransform");
  (void)reserved;
  if (!name || !destDir || !*destDir || !args) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  tane::ShareOwner share;
  std::string dest;
  if (!sm::StartJob(name, destDir, &share, &dest)) return -1;
  // Held for the whole run: restore, snapshots, clone, lock and unlock wait for its end.
  tane::sharetask::TaskHold hold(*share.get(), sm::kTaskWaitMs);
  if (!hold.held()) return -1;
  return Transformer(share.get(), dest, cb, args).Run();
}
