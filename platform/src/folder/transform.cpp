// TANEShareTransform: encryption and decryption of a share by copying. As a move, the copy
// comes first (through the new cipher folder's mount, or out of the unlocked plain view),
// then the record switches in one transaction, then the source goes. The course is
// MoveRunner's; a transform supplies its password checks, the cipher folder made and mounted
// (encrypting), the record's encryption bits and keys, and the share's final place.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "crypto/enc_internal.h"
#include "folder/move_common.h"
#include "folder/move_record.h"
#include "folder/move_runner.h"
#include "fs/mount_table.h"
#include "share/share_folder.h"
#include "share/share_path.h"
#include "tane/base/error.h"
#include "tane/base/testing.h"
#include "tane/crypto/crypto.h"
#include "tane/folder/move.h"
#include "tane/fs/fs.h"
#include "tane/share/attr.h"
#include "tane/share/automount.h"
#include "tane/snapshot/snapshot.h"

namespace sm = tane::sharemove;
using tane::sharefs::CipherPath;

namespace {

class Transformer : public sm::MoveRunner {
 public:
  using MoveRunner::MoveRunner;
  static constexpr bool kNeedsArgs = true;

 private:
  bool Check() override {
    password_ = args_ ? args_->encPassword.c_str() : "";
    if (!tane::enc::Available()) {
      KLIBCErrSet(TANE_ERR_NOT_ENCRYPTED);
      return false;
    }
    encrypting_ = !(share_->fStatus & TANE_SHARE_ST_ENCRYPTED);
    const std::string& path = share_->szPath;
    if (encrypting_) {
      if (!TANEShareEncIsValidPassword(password_)) {
        KLIBCErrSet(TANE_ERR_BAD_PARAM);
        return false;
      }
    } else {
      // Both checks come before anything is copied.
      if (TANEFSIsInMountTable(path.c_str()) != TANE_FS_FUSE) {
        KLIBCErrSet(TANE_ERR_NOT_ENCRYPTED);
        return false;
      }
      if (TANEShareEncKeyVerify(share_, password_) < 0) return false;
    }
    entity_ = encrypting_ ? path : CipherPath(path);
    return true;
  }

  void Plan() override {
    const std::string& path = share_->szPath;
    note_.kind = encrypting_ ? "encrypt" : "decrypt";
    if (inPlace_) note_.final = path;
    if (encrypting_) {
      note_.dest = CipherPath(newPath_);
      note_.destMount = inPlace_ ? CipherPath(newPath_) + ".mnt" : newPath_;
    } else {
      note_.sourceMount = path;
      note_.dest = inPlace_ ? CipherPath(path) + ".plain" : newPath_;
    }
    // The plain data is at the share's path either way (the unlocked view when decrypting).
    copyFrom_ = path;
    copyInto_ = encrypting_ ? note_.destMount : note_.dest;
  }

  bool Prepare() override {
    made_ = true;
    if (tane::sharefs::MakeFolder(note_.dest, btrfs_, nodatacow_, compression_) < 0) return false;
    if (encrypting_) {
      if (tane::sharefs::MakeFolder(note_.destMount, false, -1, -1) < 0 ||
          tane::enc::InitCipherFolder(share_->szUuid, note_.dest, password_) < 0 ||
          tane::enc::MountCipherAt(note_.dest, note_.destMount, password_) < 0)
        return false;
    }
    return sm::SourceReadOnly(&note_);
  }

  // Only the plain data counts: the daemon of an unlocked view holds its cipher folder.
  std::vector<std::string> Roots() const override { return {tane::fs::CanonicalPath(copyFrom_)}; }

  // The new cipher folder is synced once its mount is gone.
  bool Seal() override {
    return !(encrypting_ && tane::enc::UnmountPath(note_.destMount) < 0) && sm::SyncFs(note_.dest);
  }

  bool Retarget() override {
    share_->fStatus &= ~TANE_SHARE_ST_SNAP_BROWSE;  // the old snapshots do not follow
    if (encrypting_) {
      share_->fStatus |= TANE_SHARE_ST_ENCRYPTED | TANE_SHARE_ST_UNMOUNTED;
    } else {
      share_->fStatus &=
          ~(TANE_SHARE_ST_ENCRYPTED | TANE_SHARE_ST_UNMOUNTED | TANE_SHARE_ST_AUTO_DECRYPT);
    }
    return encrypting_ || (tane::enc::RemoveVerifier(share_->szUuid) == 0 &&
                           TANEShareEncKeyFileUnlink(&old_) == 0);
  }

  // After the switch: the source goes, the share is mounted (encrypted) or in place.
  void Finish() override {
    if (!encrypting_) tane::enc::UnmountPath(note_.sourceMount);
    sm::SourceWritable(note_);
    TANEShareSnapPurge(&old_, 0);
    bool done = tane::sharefs::RemoveFolder(note_.source) == 0;
    if (encrypting_) {
      if (done && !note_.final.empty())
        done = tane::sharefs::RemoveFolder(note_.destMount) == 0 &&
               (mkdir(note_.final.c_str(), 0755) == 0 || errno == EEXIST);
      if (done) TANEShareEncShareMount(share_->szName.c_str(), password_);
    } else if (!note_.final.empty()) {
      rmdir(note_.final.c_str());
      done = done && rename(note_.dest.c_str(), note_.final.c_str()) == 0;
    } else {
      done = done && tane::sharefs::RemoveFolder(note_.sourceMount) == 0;
    }
    if (done) sm::DropNote(note_.uuid);
  }

  void UndoMounts() override {
    if (encrypting_) tane::enc::UnmountPath(note_.destMount);
  }

  void UndoKeys() override {
    if (encrypting_) tane::enc::RemoveVerifier(share_->szUuid);
  }

  const char* password_ = "";
  bool encrypting_ = false;
};

}  // namespace

int TANEShareTransform(const char* name, const char* destDir, TANESHAREMOVECB cb, uint64_t reserved,
                       PTANESHAREARGS args) {
  TANE_FAULT_POINT("TANEShareTransform");
  (void)reserved;
  return sm::RunHeld<Transformer>(name, destDir, cb, args);
}
