// Notes of clones placing their folder, and the clone's name lock seen from outside.
#include "folder/clone_note.h"

#include <cerrno>

#include "share/share_folder.h"
#include "base/store.h"
#include "tane/base/file_lock.h"
#include "tane/base/root.h"

using tane::store::Stmt;

namespace tane {
namespace shareclone {
namespace {

// One row per new share name. A plain clone stores "" as mount_point, never NULL, and UndoClone
// tests for that.
store::Schema kClones(
    "CREATE TABLE IF NOT EXISTS share_clones ("
    " name TEXT PRIMARY KEY, entity TEXT NOT NULL, mount_point TEXT NOT NULL)");

}  // namespace

// REPLACE lets a new clone overwrite a note left under the same name instead of failing on the
// key.
bool SaveCloneNote(const CloneNote& n) {
  Stmt q("INSERT OR REPLACE INTO share_clones(name, entity, mount_point) VALUES(?1, ?2, ?3)");
  q.Bind(1, n.name).Bind(2, n.entity).Bind(3, n.mountPoint);
  return q.Run();
}

bool DropCloneNote(const std::string& name) {
  Stmt q("DELETE FROM share_clones WHERE name = ?1");
  q.Bind(1, name);
  return q.Run();
}

bool ReadCloneNotes(std::vector<CloneNote>* out) {
  out->clear();
  Stmt q("SELECT name, entity, mount_point FROM share_clones");
  while (q.Step()) out->push_back({q.Text(0), q.Text(1), q.Text(2)});
  // Step() ends the loop at the last row and on an error alike; only ok() tells them apart, so on
  // false *out may hold part of the notes.
  return q.ok();
}

// The path must match the one NameLock builds in clone.cpp. Only EWOULDBLOCK counts as running;
// another failure, such as a missing lock folder, gives false.
bool CloneRunning(const std::string& name) {
  FileLock probe;
  return probe.Lock(RootPath("/var/run/tane/shareclone") + "/" + name + ".lock", true, 0, 0600) !=
             0 &&
         errno == EWOULDBLOCK;
}

// The note goes last: if a removal fails, && stops there and the note stays for another try.
bool UndoClone(const CloneNote& n) {
  return sharefs::RemoveFolder(n.entity) == 0 &&
         (n.mountPoint.empty() || sharefs::RemoveFolder(n.mountPoint) == 0) &&
         DropCloneNote(n.name);
}

}  // namespace shareclone
}  // namespace tane
