// TANEShareMove: copy, switch, remove. The record names the source until the copy is
// complete and synced, then the destination; a note in the store lets the next attempt
// finish or undo what a killed move left.
#include <signal.h>
#include <sodium.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "crypto/enc_internal.h"
#include "fs/mount_table.h"
#include "share/share_folder.h"
#include "share/share_path.h"
#include "folder/move_copy.h"
#include "share/task_hold.h"
#include "folder/holders.h"
#include "folder/move_common.h"
#include "folder/move_record.h"
#include "folder/settle.h"
#include "base/store.h"
#include "tane/share/automount.h"
#include "tane/crypto/crypto.h"
#include "tane/base/error.h"
#include "tane/file_service/file_service.h"
#include "tane/fs/fs.h"
#include "tane/share/attr.h"
#include "tane/folder/move.h"
#include "tane/snapshot/snapshot.h"
#include "tane/base/testing.h"

namespace sm = tane::sharemove;
using tane::sharefs::CipherPath;
using tane::sharefs::RemoveFolder;

namespace {

using sm::Canonical;
using sm::Exists;
using sm::ForeignMount;
using sm::UnlockWithKey;

class Mover {
 public:
  Mover(PTANESHARE share, std::string destDir, TANESHAREMOVECB cb, PTANESHAREARGS args)
      : share_(share), destDir_(std::move(destDir)), cb_(cb), args_(args) {}

  int Run() {
    std::string volume;
    bool btrfs = false;
    if (!sm::DestVolume(destDir_, &volume, &btrfs)) return -1;
    encrypted_ = (share_->fStatus & TANE_SHARE_ST_ENCRYPTED) != 0;
    entity_ = encrypted_ ? CipherPath(share_->szPath) : share_->szPath;
    int nodatacow = -1, compression = -1;
    if (!sm::BtrfsSettings(args_, entity_, btrfs, &nodatacow, &compression)) return -1;
    std::string parent, base;
    tane::sharefs::SplitPath(share_->szPath, &parent, &base);
    const bool inPlace = Canonical(parent) == Canonical(destDir_);
    if (inPlace) {
      // Only a conversion copies a folder onto its own place, never a plain move.
      const bool sub = TANEBtrfsIsSubVol(entity_.c_str()) == 1;
      const int cow = sub && KLIBFSGetBTRFSNodatacow(entity_.c_str()) == 1 ? 1 : 0;
      const int compr = sub && KLIBFSGetBTRFSCompression(entity_.c_str()) == 1 ? 1 : 0;
      if (!btrfs || (sub && cow == nodatacow && compr == compression)) return 0;
    }
    bool mounted = false;
    if (!ForeignMount(*share_, entity_, &mounted)) return -1;
    if (mounted) {
      KLIBCErrSet(TANE_ERR_HAS_MOUNT);
      return -1;
    }
    const std::string newPath = destDir_ + "/" + share_->szName;
    note_.uuid = share_->szUuid;
    note_.phase = "copying";
    note_.source = entity_;
    note_.dest = inPlace ? entity_ + ".tane-new" : (encrypted_ ? CipherPath(newPath) : newPath);
    if (encrypted_ && !inPlace) {
      note_.sourceMount = share_->szPath;
      note_.destMount = newPath;
    }
    if (Exists(note_.dest) || (!note_.destMount.empty() && Exists(note_.destMount))) {
      KLIBCErrSet(TANE_ERR_DEST_EXISTS);  // not ours: never touched
      return -1;
    }
    if (!sm::SaveNote(note_)) return -1;
    sm::TermGuard term;
    if (!Prepare(btrfs, nodatacow, compression) || !Copy() || !sm::SyncFs(note_.dest)) {
      Undo();
      return -1;
    }
    term.Hold();  // a stop during the switch waits for its end
    const bool switched = inPlace ? SwapInPlace() : Switch(newPath, volume, btrfs);
    term.Release();
    if (!switched) {
      Undo();
      return -1;
    }
    // Tests end the process here, as a kill right after the switch would.
    long crash = 0;
    if (TANETestAnswered("TANEShareMoveCrashAfterSwitch", &crash) && crash) raise(SIGKILL);
    RemoveSource(inPlace);
    if (wasBound_ && btrfs && (!encrypted_ || !unlocked_)) TANEShareSnapBind(share_);
    if (encrypted_ && unlocked_) UnlockWithKey(share_);
    KLIBCErrClear();
    return 0;
  }

 private:
  bool Prepare(bool btrfs, int nodatacow, int compression) {
    wasBound_ = sm::UnbindSnapshots(share_->szPath);
    if (encrypted_ && TANEFSIsInMountTable(share_->szPath.c_str()) > 0) {
      // Moved as its cipher folder only: the plain view goes first.
      if (TANEShareEncShareUnmount(share_->szName.c_str()) < 0) return false;
      unlocked_ = true;
      share_->fStatus |= TANE_SHARE_ST_UNMOUNTED;
    }
    if (tane::sharefs::MakeFolder(note_.dest, btrfs, nodatacow, compression) < 0) return false;
    made_ = true;
    if (!note_.destMount.empty() && tane::sharefs::MakeFolder(note_.destMount, false, -1, -1) < 0)
      return false;
    if (!sm::SourceReadOnly(&note_)) return false;
    // Clients meet the folder read-only while it is copied.
    TANEFileServiceApply();
    return true;
  }

  // The copy, and again what changed meanwhile once no process holds the source.
  bool Copy() {
    const struct timespec began = sm::CopyClock();
    return sm::CopyTree(entity_, note_.dest, {}, cb_, sm::TermGuard::Stop()) == 0 &&
           sm::Settle(entity_, note_.dest, sm::HolderRoots(*share_), began, cb_,
                      sm::TermGuard::Stop());
  }

  bool Switch(const std::string& newPath, const std::string& volume, bool btrfs) {
    old_ = *share_;
    tane::store::Txn txn;
    share_->szPath = newPath;
    share_->szVolPath = volume;
    if (!btrfs) share_->fStatus &= ~TANE_SHARE_ST_SNAP_BROWSE;
    sm::MoveNote next = note_;
    next.phase = "switched";
    if (txn.ok() && sm::SaveNote(next) && TANEShareUpdate(share_) == 0 && txn.Commit()) {
      note_ = next;
      return true;
    }
    *share_ = old_;
    return false;
  }

  bool SwapInPlace() {
    sm::MoveNote next = note_;
    next.phase = "swapping";
    if (!sm::SaveNote(next)) return false;
    note_ = next;
    const std::string old = entity_ + ".tane-old";
    if (rename(entity_.c_str(), old.c_str()) != 0) {
      KLIBCErrSet(TANE_ERR_IO);
      return false;
    }
    if (rename(note_.dest.c_str(), entity_.c_str()) != 0) {
      rename(old.c_str(), entity_.c_str());
      KLIBCErrSet(TANE_ERR_IO);
      return false;
    }
    next.phase = "switched";
    next.source = old;
    next.dest = entity_;
    // Should this note not be stored, the "swapping" one finishes the same way.
    if (sm::SaveNote(next)) note_ = next;
    return true;
  }

  void RemoveSource(bool inPlace) {
    sm::SourceWritable(note_);
    if (!inPlace) TANEShareSnapPurge(&old_, 0);
    if (!note_.sourceMount.empty()) RemoveFolder(note_.sourceMount);
    note_.sourceMount.clear();
    // A subvolume goes at once; a directory tree is renamed aside and removed in the
    // background (on some file systems that takes longer than the copy): the note names it
    // until a clean-up finds it gone.
    if (TANEBtrfsIsSubVol(note_.source.c_str()) != 1) {
      const std::string aside = sm::RemoveAside(note_.source, note_.uuid);
      if (!aside.empty()) {
        note_.source = aside;
        note_.readOnly.clear();
        if (sm::SaveNote(note_)) {
          sm::RemoveInBackground(aside);
          return;
        }
      }
    }
    if (RemoveFolder(note_.source) == 0) sm::DropNote(note_.uuid);
  }

  void Undo() {
    const int err = KLIBCErrGet() ? KLIBCErrGet() : TANE_ERR_IO;
    sm::SourceWritable(note_);
    if (made_) {
      RemoveFolder(note_.dest);
      if (!note_.destMount.empty()) RemoveFolder(note_.destMount);
    }
    sm::DropNote(note_.uuid);
    if (wasBound_ && (!encrypted_ || !unlocked_)) TANEShareSnapBind(share_);
    if (unlocked_) UnlockWithKey(share_);
    KLIBCErrSet(err);
  }

  PTANESHARE share_;
  std::string destDir_;
  TANESHAREMOVECB cb_;
  PTANESHAREARGS args_;
  TANESHARE old_;
  sm::MoveNote note_;
  std::string entity_;
  bool encrypted_ = false;
  bool unlocked_ = false;
  bool wasBound_ = false;
  bool made_ = false;
};

}  // namespace

int TANEShareMove(const char* name, const char* destDir, TANESHAREMOVECB cb, uint64_t reserved,
                  PTANESHAREARGS args) {
  TANE_FAULT_POINT("TANEShareMove");
  (void)reserved;
  if (!name || !destDir || !*destDir) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  tane::ShareOwner share;
  std::string dest;
  if (!sm::StartJob(name, destDir, &share, &dest)) return -1;
  // Held for the whole run: restore, snapshots, clone, lock and unlock wait for its end.
  tane::sharetask::TaskHold hold(*share.get(), sm::kTaskWaitMs);
  if (!hold.held()) return -1;
  return Mover(share.get(), dest, cb, args).Run();
}

int TANEShareMoveCleanup() {
  TANE_FAULT_POINT("TANEShareMoveCleanup");
  return sm::CleanNotes() ? 0 : -1;
}
