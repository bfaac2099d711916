// Notes of moves in progress, and the clean-up of what a killed move left.
#include "folder/move_record.h"

#include <btrfsutil.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "crypto/enc_internal.h"
#include "share/share_folder.h"
#include "folder/move_common.h"
#include "share/share_path.h"
#include "share/task_hold.h"
#include "base/store.h"
#include "base/dirs.h"
#include "tane/base/error.h"

using tane::store::Stmt;

namespace tane {
namespace sharemove {
namespace {

store::Schema kMoves(
    "CREATE TABLE IF NOT EXISTS share_moves ("
    " uuid TEXT PRIMARY KEY, phase TEXT NOT NULL, source TEXT NOT NULL,"
    " source_mount TEXT NOT NULL, dest TEXT NOT NULL, dest_mount TEXT NOT NULL,"
    " read_only TEXT NOT NULL, kind TEXT NOT NULL, final TEXT NOT NULL)");

bool RemoveBoth(const std::string& folder, const std::string& mount) {
  return sharefs::RemoveFolder(folder) == 0 && (mount.empty() || sharefs::RemoveFolder(mount) == 0);
}

// A transform's note: what is left of the copy goes, or the switched share is finished.
bool CleanTransform(const MoveNote& n) {
  if (n.phase == "copying") {
    if (!n.destMount.empty()) enc::UnmountPath(n.destMount);
    SourceWritable(n);
    if (n.kind == "encrypt") enc::RemoveVerifier(n.uuid);
    return RemoveBoth(n.dest, n.kind == "encrypt" ? n.destMount : "") && DropNote(n.uuid);
  }
  if (n.kind == "encrypt") {
    if (!n.final.empty()) enc::UnmountPath(n.destMount);
    SourceWritable(n);
    if (sharefs::RemoveFolder(n.source) != 0) return false;
    if (!n.final.empty()) {
      if (sharefs::RemoveFolder(n.destMount) != 0) return false;
      if (mkdir(n.final.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    return DropNote(n.uuid);
  }
  enc::UnmountPath(n.sourceMount);
  SourceWritable(n);
  if (sharefs::RemoveFolder(n.source) != 0) return false;
  if (!n.final.empty()) {
    if (tane::PathExists(n.dest)) {
      rmdir(n.final.c_str());  // the empty mount point
      if (rename(n.dest.c_str(), n.final.c_str()) != 0) return false;
    }
  } else if (sharefs::RemoveFolder(n.sourceMount) != 0) {
    return false;
  }
  return DropNote(n.uuid);
}

bool CleanOne(const MoveNote& n) {
  if (n.kind != "move") return CleanTransform(n);
  if (n.phase == "copying") {
    SourceWritable(n);
    return RemoveBoth(n.dest, n.destMount) && DropNote(n.uuid);
  }
  if (n.phase == "switched") {
    SourceWritable(n);  // the bind of a directory source is unmounted before it goes
    return RemoveBoth(n.source, n.sourceMount) && DropNote(n.uuid);
  }
  if (n.phase == "swapping") {
    // source: the folder in place; dest: the converted copy beside it; old: the source
    // renamed away once the swap began.
    const std::string old = n.source + ".tane-old";
    if (!tane::PathExists(n.source) && tane::PathExists(old)) {
      // Caught between the renames: the source goes back.
      if (rename(old.c_str(), n.source.c_str()) != 0) return false;
    }
    if (tane::PathExists(old)) {
      // Both renames were made: the converted copy is in place.
      return sharefs::RemoveFolder(old) == 0 && DropNote(n.uuid);
    }
    SourceWritable(n);
    return sharefs::RemoveFolder(n.dest) == 0 && DropNote(n.uuid);
  }
  return DropNote(n.uuid);
}

}  // namespace

bool SaveNote(const MoveNote& n) {
  Stmt q(
      "INSERT OR REPLACE INTO share_moves(uuid, phase, source, source_mount, dest, dest_mount,"
      " read_only, kind, final) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
  q.Bind(1, n.uuid).Bind(2, n.phase).Bind(3, n.source).Bind(4, n.sourceMount).Bind(5, n.dest);
  q.Bind(6, n.destMount).Bind(7, n.readOnly).Bind(8, n.kind).Bind(9, n.final);
  return q.Run();
}

bool DropNote(const std::string& uuid) {
  Stmt q("DELETE FROM share_moves WHERE uuid = ?1");
  q.Bind(1, uuid);
  return q.Run();
}

bool SourceReadOnly(MoveNote* n) {
  if (btrfs_util_is_subvolume(n->source.c_str()) == BTRFS_UTIL_OK) {
    n->readOnly = "subvol";
  } else {
    n->readOnly = "bind";
  }
  // Noted before it is done: a killed move leaves nothing read-only that no note names.
  if (!SaveNote(*n)) return false;
  if (n->readOnly == "subvol") {
    if (btrfs_util_set_subvolume_read_only(n->source.c_str(), true) == BTRFS_UTIL_OK) return true;
  } else if (mount(n->source.c_str(), n->source.c_str(), nullptr, MS_BIND, nullptr) == 0) {
    if (mount(nullptr, n->source.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0)
      return true;
    umount2(n->source.c_str(), MNT_DETACH);
  }
  n->readOnly.clear();
  SaveNote(*n);
  KLIBCErrSet(TANE_ERR_IO);
  return false;
}

void SourceWritable(const MoveNote& n) {
  if (n.readOnly == "subvol") {
    btrfs_util_set_subvolume_read_only(n.source.c_str(), false);
  } else if (n.readOnly == "bind" && umount2(n.source.c_str(), 0) != 0 && errno == EBUSY) {
    umount2(n.source.c_str(), MNT_DETACH);
  }
}

bool ReadNotes(std::vector<MoveNote>* out) {
  out->clear();
  Stmt q(
      "SELECT uuid, phase, source, source_mount, dest, dest_mount, read_only, kind, final"
      " FROM share_moves");
  while (q.Step()) {
    MoveNote n;
    n.uuid = q.Text(0);
    n.phase = q.Text(1);
    n.source = q.Text(2);
    n.sourceMount = q.Text(3);
    n.dest = q.Text(4);
    n.destMount = q.Text(5);
    n.readOnly = q.Text(6);
    n.kind = q.Text(7);
    n.final = q.Text(8);
    out->push_back(n);
  }
  return q.ok();
}

bool CleanNote(const MoveNote& n) {
  // A folder renamed aside may still be under removal in the background: what is left of
  // it stands in nobody's way, so a failure here waits for the next clean-up.
  if (n.phase == "switched" && IsRemovedAside(n.source)) {
    if (sharefs::RemoveFolder(n.source) == 0) DropNote(n.uuid);
    KLIBCErrClear();
    return true;
  }
  return CleanOne(n);
}

bool CleanNotes() {
  std::vector<MoveNote> notes;
  if (!ReadNotes(&notes)) return false;
  bool ok = true;
  for (const MoveNote& n : notes) {
    if (sharetask::TaskRunning(n.uuid)) continue;  // its move is still at work
    ok = CleanNote(n) && ok;
  }
  if (!ok && KLIBCErrGet() == 0) KLIBCErrSet(TANE_ERR_IO);
  return ok;
}

}  // namespace sharemove
}  // namespace tane
