// The one course of a move and a transform: the destination's volume and btrfs settings, the
// job's own checks, the note stored before anything is touched, the destination made and the
// source read-only, the copy settled and synced, the record switched with SIGTERM held off,
// then the source removed; a failure before the switch ends is undone. MoveRunner runs the
// course; a job (the move, the transform) supplies what is its own through the virtual steps.
#pragma once

#include <string>
#include <vector>

#include "folder/move_common.h"
#include "folder/move_record.h"
#include "share/task_hold.h"
#include "tane/base/error.h"
#include "tane/folder/move.h"
#include "tane/share/record.h"

namespace tane {
namespace sharemove {

class MoveRunner {
 public:
  MoveRunner(PTANESHARE share, std::string destDir, TANESHAREMOVECB cb, PTANESHAREARGS args)
      : share_(share), destDir_(std::move(destDir)), cb_(cb), args_(args) {}
  virtual ~MoveRunner() = default;
  MoveRunner(const MoveRunner&) = delete;
  MoveRunner& operator=(const MoveRunner&) = delete;

  // 0 when done (or nothing was to be done), -1 with the error state set and what was done
  // before the switch undone.
  // REQUIRES: the share's task hold (sharetask::TaskHold) is held for the whole run.
  int Run();

 protected:
  // The job's own checks before anything is touched; sets entity_ (the folder the data is
  // in, which the foreign-mount look and the btrfs settings see). false with the error state.
  virtual bool Check() = 0;
  // True when the job has nothing to do (answered 0, nothing touched); asked once the btrfs
  // settings and inPlace_ are known, before the foreign-mount look.
  virtual bool NothingToDo() { return false; }
  // Fills note_ beyond uuid, phase and source (dest, mounts, kind, final) and sets copyFrom_
  // and copyInto_, for the new path newPath_.
  virtual void Plan() = 0;
  // Makes the destination and puts the source read-only (its snapshot folder is unbound
  // already, wasBound_ says whether it was bound). false: the run is undone.
  virtual bool Prepare() = 0;
  // The canonical folders whose holders the copy waits for before the switch; asked after
  // the first copy.
  virtual std::vector<std::string> Roots() const = 0;
  // What the destination needs once the copy is synced, before the switch.
  virtual bool Seal() { return true; }
  // The switch (SIGTERM held off meanwhile); by default SwitchRecord.
  virtual bool Switch() { return SwitchRecord(); }
  // The record's own changes made inside the switch's transaction once its path and volume
  // are the new ones; false fails the switch.
  virtual bool Retarget() = 0;
  // After the switch: the source goes and the share is mounted or bound as it should be.
  virtual void Finish() = 0;
  // Undo's steps of the job's own: before the source is made writable again, and after the
  // destination folders are removed (only when made_).
  virtual void UndoMounts() {}
  virtual void UndoKeys() {}

  // The record switched in one transaction with the "switched" note: path, volume,
  // Retarget(). The record as it was is kept in old_ and given back on failure.
  bool SwitchRecord();
  // Undoes a run stopped before or at the switch, keeping the error state (0x0E00 if none).
  void Undo();

  PTANESHARE share_;
  const std::string destDir_;
  const TANESHAREMOVECB cb_;
  const PTANESHAREARGS args_;
  std::string volume_;  // the destination's registered volume
  bool btrfs_ = false;  // the destination is btrfs
  int nodatacow_ = -1;  // the settings the new folder gets
  int compression_ = -1;
  bool inPlace_ = false;             // the destination is the folder the share is in now
  std::string entity_;               // set by Check()
  std::string newPath_;              // destDir_ + "/" + name
  std::string copyFrom_, copyInto_;  // set by Plan()
  MoveNote note_;
  TANESHARE old_;          // the record before the switch
  bool wasBound_ = false;  // "#snapshot" was bound before Prepare
  bool unlocked_ = false;  // an unlocked plain view was unmounted for the run
  bool made_ = false;      // the destination folders are the run's to remove

 private:
  bool CopyData();
};

// What TANEShareMove and TANEShareTransform do past their fault point: the parameters
// checked (0x0D00 when name or destDir is missing or empty, or args is and Job::kNeedsArgs),
// the notes of killed runs cleaned, the share read, its task hold taken for the whole run
// (restore, snapshots, clone, lock and unlock wait for its end), and a Job run on it.
template <typename Job>
int RunHeld(const char* name, const char* destDir, TANESHAREMOVECB cb, PTANESHAREARGS args) {
  if (!name || !destDir || !*destDir || (Job::kNeedsArgs && !args)) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  ShareOwner share;
  std::string dest;
  if (!StartJob(name, destDir, &share, &dest)) return -1;
  sharetask::TaskHold hold(*share.get(), kTaskWaitMs);
  if (!hold.held()) return -1;
  Job job(share.get(), dest, cb, args);
  return job.Run();
}

}  // namespace sharemove
}  // namespace tane
