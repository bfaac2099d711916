// The store's note of a restore in progress, written before its swap: a kill between the
// swap and its last steps (the quota set on the new subvolume, the record, the snapshot
// folder bound again) is finished by the next clean-up, a kill before the swap undone.
#pragma once

#include <string>
#include <vector>

namespace tane {
namespace snap {

struct RestoreNote {
  std::string uuid;      // the share's
  std::string fresh;     // the writable snapshot made beside the live subvolume
  std::string freshId;   // its subvolume uuid: the live folder has it once swapped
  std::string snapshot;  // the snapshot restored
  bool restoreConfig = false;
  bool wasBound = false;  // "#snapshot" was bound before
  double quotaMB = 0;     // the share's limit (0: none)
};

// The subvolume uuid of path in hex, "" when it has none.
std::string SubvolumeId(const std::string& path);
bool SaveRestoreNote(const RestoreNote& n);
bool DropRestoreNote(const std::string& uuid);
// The notes in the store; false with the error state set when they cannot be read.
bool ReadRestoreNotes(std::vector<RestoreNote>* out);
// Finishes (the live folder is the fresh one) or undoes (it is not) what the restore of note
// n left, and drops the note; a share that is gone leaves only the fresh folder to remove.
// false when something is left (the note stays).
// REQUIRES: the share's snapshot lock (snap::ShareLock of n.uuid) held: no restore runs.
bool CleanRestore(const RestoreNote& n);
// True while a restore of the share of uuid runs (it holds the share's snapshot lock).
bool RestoreRunning(const std::string& uuid);

}  // namespace snap
}  // namespace tane
