// Pieces shared by the move and the transform: the stop flag of SIGTERM, the destination
// checks, the btrfs settings a copy gets, and the steps around the copy.
#pragma once

#include <csignal>
#include <string>

#include "folder/move_record.h"
#include "tane/share/record.h"
#include "tane/folder/move.h"

namespace tane {
namespace sharemove {

// While alive, SIGTERM sets Stop() instead of ending the process; Hold() defers it over a
// step that must not be cut (the switch), Release() lets it in again.
class TermGuard {
 public:
  TermGuard();
  ~TermGuard();
  TermGuard(const TermGuard&) = delete;
  TermGuard& operator=(const TermGuard&) = delete;
  static const volatile sig_atomic_t* Stop();
  void Hold();
  void Release();

 private:
  struct sigaction old_ {};
};

// The registered volume of destDir (a volume or its "@sharebin") and whether it is btrfs;
// false with 0x8300 (no volume), 0x8400 (cannot be written) or 0xD900 (@sharebin missing).
bool DestVolume(const std::string& destDir, std::string* volume, bool* btrfs);
// The copy-on-write and compression the new folder gets: args' values, a value args leaves
// at -1 kept from the source subvolume. false with 0x0D00 for both on btrfs.
bool BtrfsSettings(PTANESHAREARGS args, const std::string& source, bool btrfs, int* nodatacow,
                   int* compression);
// Unmounts a bound "#snapshot" of the share path; true when it was bound.
bool UnbindSnapshots(const std::string& sharePath);
// Syncs the file system of path (sync -f). false with 0x0E00.
bool SyncFs(const std::string& path);

// Renames folder beside itself to "<parent>/@tane-removing.<uuid>.<pid>" (a name no share
// can have); the new path, or "" when it cannot be renamed.
std::string RemoveAside(const std::string& folder, const std::string& uuid);
// Starts "/bin/rm -rf --one-file-system" of path in a detached process of its own session
// and does not wait for it.
void RemoveInBackground(const std::string& path);
// True when path is a folder renamed aside by RemoveAside.
bool IsRemovedAside(const std::string& path);

std::string Canonical(const std::string& path);
// *found: something is mounted in the share's folders (its path, entity) other than its own
// plain view and bound snapshots. false when the mount table cannot be read.
bool ForeignMount(const TANESHARE& share, const std::string& entity, bool* found);
// Unlocks an encrypted share with its automatic-mount key, if it has one.
void UnlockWithKey(PTANESHARE share);

// How long a move or transform waits for the share's operations in progress (a restore, a
// snapshot, a clone, a lock or unlock) before it answers 0x0400.
constexpr long kTaskWaitMs = 5000;

// What a move and a transform start from: the notes a killed run left finished or undone,
// the share's record in *share, and destDir without its trailing slashes in *dest. false
// with the error state set.
bool StartJob(const char* name, const char* destDir, ShareOwner* share, std::string* dest);

}  // namespace sharemove
}  // namespace tane
