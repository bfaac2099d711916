// CheckTaskNotes and the leftovers of killed tasks.
#include "check/check_tasks.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "folder/clone_note.h"
#include "share/share_folder.h"
#include "folder/move_record.h"
#include "tane/base/file_lock.h"
#include "share/task_hold.h"
#include "snapshot/snap_common.h"
#include "snapshot/snap_restore_note.h"
#include "tane/base/root.h"
#include "tane/base/unique_fd.h"

namespace tane {
namespace check {
namespace {

// Turns what interrupted moves, clones and snapshot restores left behind into findings, each
// passed to the add callback with a function that can mend it. CheckTaskNotes works from the
// stored notes and also fills the path set; CheckVolumeLeftovers skips what is in that set, so it
// has to run afterwards with the same set. A finding carries only strings, so the fixes for notes
// read the notes again and look theirs up by uuid or name. Leftovers are instead recognised by
// name prefix and removed by path.
bool FixMove(const std::string& uuid, const std::string&) {
  std::vector<sharemove::MoveNote> notes;
  if (!sharemove::ReadNotes(&notes)) return false;
  for (const sharemove::MoveNote& n : notes)
    if (n.uuid == uuid) return sharemove::CleanNote(n);
  return true;  // cleaned meanwhile
}

bool FixRestore(const std::string& uuid, const std::string&) {
  // Under the share's snapshot lock, as a restore itself: none begins meanwhile.
  TANESHARE key;
  key.szUuid = uuid;
  snap::ShareLock lock(key);
  if (!lock.ok()) return false;
  std::vector<snap::RestoreNote> notes;
  if (!snap::ReadRestoreNotes(&notes)) return false;
  for (const snap::RestoreNote& n : notes)
    if (n.uuid == uuid) return snap::CleanRestore(n);
  return true;
}

bool FixByRemove(const std::string&, const std::string& path) {
  return sharefs::RemoveFolder(path) == 0;
}

// A temporary store file goes under its folder's lock: no write of the store is half-way.
bool FixKeyStoreTemp(const std::string&, const std::string& path) {
  FileLock lock;
  // CheckKeyStoreLeftovers builds path as folder + "/" + name, so cutting at the last slash gives
  // the folder to lock: "/a/b/.keystore.tmp.1" locks "/a/b".
  if (lock.LockFolder(path.substr(0, path.rfind('/')), true, kLockWaitMs) != 0) return false;
  // The file may have gone before the lock was obtained; that counts as mended.
  return unlink(path.c_str()) == 0 || errno == ENOENT;
}

// A folder that cannot be opened gives an empty list, so the callers report nothing for it.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> out;
  if (const UniqueDir d{opendir(dir.c_str())}) {
    while (struct dirent* e = readdir(d.get()))
      if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) out.push_back(e->d_name);
  }
  return out;
}

bool Begins(const std::string& s, const char* prefix) {
  return s.compare(0, strlen(prefix), prefix) == 0;
}

// Clone notes are matched by name, not uuid: CheckTaskNotes passes n.name in the finding.
bool FixClone(const std::string& name, const std::string&) {
  std::vector<shareclone::CloneNote> notes;
  if (!shareclone::ReadCloneNotes(&notes)) return false;
  for (const shareclone::CloneNote& n : notes)
    if (n.name == name) return shareclone::UndoClone(n);
  return true;
}

}  // namespace

bool CheckTaskNotes(void* checker, AddFn add, std::set<std::string>* paths) {
  std::vector<sharemove::MoveNote> moves;
  std::vector<snap::RestoreNote> restores;
  if (!sharemove::ReadNotes(&moves) || !snap::ReadRestoreNotes(&restores)) return false;
  for (const sharemove::MoveNote& n : moves) {
    for (const std::string* p : {&n.source, &n.sourceMount, &n.dest, &n.destMount}) {
      if (!p->empty()) paths->insert(*p);
    }
    // For the source "/v/a" this also shields "/v/a.tane-old" from the leftover check.
    paths->insert(n.source + ".tane-old");
    if (!sharetask::TaskRunning(n.uuid))
      add(checker, TANE_CHECK_TASK_UNFINISHED, n.uuid, n.dest, FixMove);
  }
  std::vector<shareclone::CloneNote> clones;
  // Move findings may already have been added when this returns false.
  if (!shareclone::ReadCloneNotes(&clones)) return false;
  for (const shareclone::CloneNote& n : clones) {
    paths->insert(n.entity);
    if (!n.mountPoint.empty()) paths->insert(n.mountPoint);
    if (!shareclone::CloneRunning(n.name))
      add(checker, TANE_CHECK_TASK_UNFINISHED, n.name, n.entity, FixClone);
  }
  for (const snap::RestoreNote& n : restores) {
    paths->insert(n.fresh);
    if (!snap::RestoreRunning(n.uuid))
      add(checker, TANE_CHECK_TASK_UNFINISHED, n.uuid, n.fresh, FixRestore);
  }
  return true;
}

void CheckVolumeLeftovers(void* checker, AddFn add, const std::string& vol,
                          const std::set<std::string>& paths) {
  for (const std::string& n : Names(vol)) {
    const std::string path = vol + "/" + n;
    // The match is on the exact string, so vol must be spelled as in the notes, without a trailing
    // slash.
    if (paths.count(path)) continue;
    bool running = false;
    if (Begins(n, "@clone.")) {
      // The rest of the name identifies the task: "@clone.x" asks about "x".
      running = shareclone::CloneRunning(n.substr(strlen("@clone.")));
    } else if (Begins(n, "@clonesrc.")) {
      running = shareclone::CloneRunning(n.substr(strlen("@clonesrc.")));
    } else if (Begins(n, "@restore.")) {
      running = snap::RestoreRunning(n.substr(strlen("@restore.")));
    } else if (!Begins(n, "@tane-removing.")) {
      // Unknown names are left alone, while "@tane-removing." falls through with running still
      // false and is reported.
      continue;
    }
    if (!running) add(checker, TANE_CHECK_TASK_LEFTOVER, "", path, FixByRemove);
  }
}

void CheckKeyStoreLeftovers(void* checker, AddFn add, const std::vector<std::string>& folders) {
  const std::string prefix = ".keystore.tmp.";  // the store file's temporaries
  for (const std::string& folder : folders)
    for (const std::string& n : Names(folder))
      if (Begins(n, prefix.c_str()))
        add(checker, TANE_CHECK_TASK_LEFTOVER, "", folder + "/" + n, FixKeyStoreTemp);
}

}  // namespace check
}  // namespace tane
