// MoveRunner: the steps a move and a transform share, in their one order.
#include "folder/move_runner.h"

#include "base/store.h"
#include "folder/move_copy.h"
#include "folder/settle.h"
#include "share/share_folder.h"
#include "share/share_path.h"
#include "base/dirs.h"
#include "tane/base/error.h"
#include "tane/snapshot/snapshot.h"

namespace tane {
namespace sharemove {

int MoveRunner::Run() {
  if (!DestVolume(destDir_, &volume_, &btrfs_)) return -1;
  if (!Check()) return -1;
  if (!BtrfsSettings(args_, entity_, btrfs_, &nodatacow_, &compression_)) return -1;
  std::string parent, base;
  sharefs::SplitPath(share_->szPath, &parent, &base);
  inPlace_ = Canonical(parent) == Canonical(destDir_);
  if (NothingToDo()) return 0;
  bool mounted = false;
  if (!ForeignMount(*share_, entity_, &mounted)) return -1;
  if (mounted) {
    KLIBCErrSet(TANE_ERR_HAS_MOUNT);
    return -1;
  }
  newPath_ = destDir_ + "/" + share_->szName;
  note_.uuid = share_->szUuid;
  note_.phase = "copying";
  note_.source = entity_;
  Plan();
  if (tane::PathExists(note_.dest) ||
      (!note_.destMount.empty() && tane::PathExists(note_.destMount))) {
    KLIBCErrSet(TANE_ERR_DEST_EXISTS);  // not ours: never touched
    return -1;
  }
  if (!SaveNote(note_)) return -1;
  TermGuard term;
  wasBound_ = UnbindSnapshots(share_->szPath);
  if (!Prepare() || !CopyData() || !Seal()) {
    Undo();
    return -1;
  }
  term.Hold();  // a stop during the switch waits for its end
  const bool switched = Switch();
  term.Release();
  if (!switched) {
    Undo();
    return -1;
  }
  Finish();
  KLIBCErrClear();
  return 0;
}

// The copy, again what changed meanwhile once no process holds the source, and the sync.
bool MoveRunner::CopyData() {
  const struct timespec began = CopyClock();
  return CopyTree(copyFrom_, copyInto_, {}, cb_, TermGuard::Stop()) == 0 &&
         Settle(copyFrom_, copyInto_, Roots(), began, cb_, TermGuard::Stop()) && SyncFs(copyInto_);
}

bool MoveRunner::SwitchRecord() {
  old_ = *share_;
  store::Txn txn;
  share_->szPath = newPath_;
  share_->szVolPath = volume_;
  const bool ready = Retarget();
  MoveNote next = note_;
  next.phase = "switched";
  if (txn.ok() && ready && SaveNote(next) && TANEShareUpdate(share_) == 0 && txn.Commit()) {
    note_ = next;
    return true;
  }
  *share_ = old_;
  return false;
}

void MoveRunner::Undo() {
  const int err = KLIBCErrGet() ? KLIBCErrGet() : TANE_ERR_IO;
  UndoMounts();
  SourceWritable(note_);
  if (made_) {
    sharefs::RemoveFolder(note_.dest);
    if (!note_.destMount.empty()) sharefs::RemoveFolder(note_.destMount);
    UndoKeys();
  }
  DropNote(note_.uuid);
  // An unlocked share binds its snapshots again as it is unlocked.
  if (wasBound_ && !unlocked_) TANEShareSnapBind(share_);
  if (unlocked_) UnlockWithKey(share_);
  KLIBCErrSet(err);
}

}  // namespace sharemove
}  // namespace tane
