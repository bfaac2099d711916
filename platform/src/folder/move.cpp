// TANEShareMove: copy, switch, remove. The record names the source until the copy is
// complete and synced, then the destination; a note in the store lets the next attempt
// finish or undo what a killed move left. The course is MoveRunner's; a move supplies where
// its copy goes (beside itself for a conversion in place), the plain view of an unlocked
// encrypted share unmounted for the copy, the swap of a conversion in place, and the
// removal of the source.
#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "crypto/enc_internal.h"
#include "folder/holders.h"
#include "folder/move_common.h"
#include "folder/move_record.h"
#include "folder/move_runner.h"
#include "fs/mount_table.h"
#include "share/share_folder.h"
#include "share/share_path.h"
#include "tane/base/error.h"
#include "tane/base/testing.h"
#include "tane/crypto/crypto.h"
#include "tane/file_service/file_service.h"
#include "tane/folder/move.h"
#include "tane/fs/fs.h"
#include "tane/share/attr.h"
#include "tane/share/automount.h"
#include "tane/snapshot/snapshot.h"

namespace sm = tane::sharemove;
using tane::sharefs::CipherPath;
using tane::sharefs::RemoveFolder;

namespace {

class Mover : public sm::MoveRunner {
 public:
  using MoveRunner::MoveRunner;
  static constexpr bool kNeedsArgs = false;

 private:
  bool Check() override {
    encrypted_ = (share_->fStatus & TANE_SHARE_ST_ENCRYPTED) != 0;
    entity_ = encrypted_ ? CipherPath(share_->szPath) : share_->szPath;
    return true;
  }

  // Only a conversion copies a folder onto its own place, never a plain move.
  bool NothingToDo() override {
    if (!inPlace_) return false;
    const bool sub = TANEBtrfsIsSubVol(entity_.c_str()) == 1;
    const int cow = sub && KLIBFSGetBTRFSNodatacow(entity_.c_str()) == 1 ? 1 : 0;
    const int compr = sub && KLIBFSGetBTRFSCompression(entity_.c_str()) == 1 ? 1 : 0;
    return !btrfs_ || (sub && cow == nodatacow_ && compr == compression_);
  }

  void Plan() override {
    note_.dest = inPlace_ ? entity_ + ".tane-new" : (encrypted_ ? CipherPath(newPath_) : newPath_);
    if (encrypted_ && !inPlace_) {
      note_.sourceMount = share_->szPath;
      note_.destMount = newPath_;
    }
    copyFrom_ = entity_;
    copyInto_ = note_.dest;
  }

  bool Prepare() override {
    if (encrypted_ && TANEFSIsInMountTable(share_->szPath.c_str()) > 0) {
      // Moved as its cipher folder only: the plain view goes first.
      if (TANEShareEncShareUnmount(share_->szName.c_str()) < 0) return false;
      unlocked_ = true;
      share_->fStatus |= TANE_SHARE_ST_UNMOUNTED;
    }
    if (tane::sharefs::MakeFolder(note_.dest, btrfs_, nodatacow_, compression_) < 0) return false;
    made_ = true;
    if (!note_.destMount.empty() && tane::sharefs::MakeFolder(note_.destMount, false, -1, -1) < 0)
      return false;
    if (!sm::SourceReadOnly(&note_)) return false;
    // Clients meet the folder read-only while it is copied.
    TANEFileServiceApply();
    return true;
  }

  std::vector<std::string> Roots() const override { return sm::HolderRoots(*share_); }

  bool Switch() override { return inPlace_ ? SwapInPlace() : SwitchRecord(); }

  bool Retarget() override {
    if (!btrfs_) share_->fStatus &= ~TANE_SHARE_ST_SNAP_BROWSE;
    return true;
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

  void Finish() override {
    // Tests end the process here, as a kill right after the switch would.
    long crash = 0;
    if (TANETestAnswered("TANEShareMoveCrashAfterSwitch", &crash) && crash) raise(SIGKILL);
    RemoveSource();
    if (wasBound_ && btrfs_ && !unlocked_) TANEShareSnapBind(share_);
    if (unlocked_) sm::UnlockWithKey(share_);
  }

  void RemoveSource() {
    sm::SourceWritable(note_);
    if (!inPlace_) TANEShareSnapPurge(&old_, 0);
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

  bool encrypted_ = false;
};

}  // namespace

int TANEShareMove(const char* name, const char* destDir, TANESHAREMOVECB cb, uint64_t reserved,
                  PTANESHAREARGS args) {
  TANE_FAULT_POINT("TANEShareMove");
  (void)reserved;
  return sm::RunHeld<Mover>(name, destDir, cb, args);
}

int TANEShareMoveCleanup() {
  TANE_FAULT_POINT("TANEShareMoveCleanup");
  return sm::CleanNotes() ? 0 : -1;
}
