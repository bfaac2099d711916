// The note of a key-store change of location: one row in the record store, and a lock file
// held by the process that makes the change (a kill drops it).
#include "tane/crypto/keystore_move.h"

#include <unistd.h>

#include <cerrno>
#include <memory>

#include "base/dirs.h"
#include "base/store.h"
#include "tane/base/error.h"
#include "tane/base/file_lock.h"
#include "tane/base/root.h"
#include "tane/base/testing.h"

using tane::store::Stmt;

namespace {

tane::store::Schema kMoves(
    "CREATE TABLE IF NOT EXISTS keystore_moves ("
    " id INTEGER PRIMARY KEY CHECK (id = 1), source TEXT NOT NULL, dest TEXT NOT NULL,"
    " phase TEXT NOT NULL)");

// The folder of a location on disk (tane/keystore/keystore.h's system location lies under the
// root).
std::string FolderOf(const std::string& location) {
  return location == "/usr/tane/etc/.encrypt" ? tane::RootPath(location) : location;
}

std::string StoreFileOf(const std::string& location) { return FolderOf(location) + "/.keystore"; }

std::unique_ptr<tane::FileLock>& Held() {
  static std::unique_ptr<tane::FileLock> held;
  return held;
}

// Takes the change's lock without waiting; false (0x0400) when a change runs.
bool TakeLock(tane::FileLock* lock) {
  const std::string dir = tane::RootPath("/var/run/tane");
  if (!tane::MakeDirs(dir)) {
    KLIBCErrSet(TANE_ERR_IO);
    return false;
  }
  if (lock->Lock(dir + "/keystore-move.lock", true, 0, 0600) == 0) return true;
  KLIBCErrSet(errno == EWOULDBLOCK ? TANE_ERR_LOCKED : TANE_ERR_IO);
  return false;
}

struct Note {
  std::string from, to, phase;
};

// 1 a note, 0 none, -1 failure.
int ReadNote(Note* n) {
  Stmt q("SELECT source, dest, phase FROM keystore_moves WHERE id = 1");
  if (q.Step()) {
    n->from = q.Text(0);
    n->to = q.Text(1);
    n->phase = q.Text(2);
    return 1;
  }
  return q.ok() ? 0 : -1;
}

bool DropNote() {
  Stmt q("DELETE FROM keystore_moves");
  return q.Run();
}

// Removes the store file of location under its folder's lock (a write of it is never cut).
// A folder that is not there holds no store (and is not made).
bool RemoveStore(const std::string& location) {
  tane::FileLock folder;
  if (folder.LockFolder(FolderOf(location), true, tane::kLockWaitMs) != 0) return errno == ENOENT;
  return unlink(StoreFileOf(location).c_str()) == 0 || errno == ENOENT;
}

// Mends the change a kill left. The count mended or -1.
// REQUIRES: the change's lock (keystore-move.lock, TakeLock) held.
int RecoverLocked(std::vector<std::string>* done) {
  Note n;
  const int found = ReadNote(&n);
  if (found <= 0) return found;
  // Made: the new store holds every key and the old one goes. Making: the new one goes.
  if (!RemoveStore(n.phase == "made" ? n.from : n.to) || !DropNote()) {
    KLIBCErrSet(TANE_ERR_IO);
    return -1;
  }
  if (done) done->push_back(n.from + " -> " + n.to);
  return 1;
}

}  // namespace

int TANEShareKeyStoreMoveBegin(const std::string& from, const std::string& to) {
  TANE_FAULT_POINT("TANEShareKeyStoreMoveBegin");
  std::unique_ptr<tane::FileLock> lock(new tane::FileLock());
  if (Held()) {
    KLIBCErrSet(TANE_ERR_LOCKED);
    return -1;
  }
  if (!TakeLock(lock.get())) return -1;
  // What a kill left goes first: a second change would hide it.
  if (RecoverLocked(nullptr) < 0) return -1;
  if (access(StoreFileOf(to).c_str(), F_OK) == 0) {
    KLIBCErrSet(TANE_ERR_KEYSTORE_CREATE);  // never undone: that store is not ours
    return -1;
  }
  Stmt q("INSERT OR REPLACE INTO keystore_moves(id, source, dest, phase) VALUES(1, ?1, ?2, ?3)");
  q.Bind(1, from).Bind(2, to).Bind(3, "making");
  if (!q.Run()) return -1;
  Held() = std::move(lock);
  return 0;
}

int TANEShareKeyStoreMoveMade() {
  TANE_FAULT_POINT("TANEShareKeyStoreMoveMade");
  if (!Held()) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  Stmt q("UPDATE keystore_moves SET phase = 'made' WHERE id = 1");
  return q.Run() ? 0 : -1;
}

int TANEShareKeyStoreMoveEnd() {
  if (!Held()) return 0;
  // The hold goes in every case; a note left behind is mended by the next search (its
  // steps are done or undone already).
  const bool dropped =
      !TANETestFaultHit("TANEShareKeyStoreMoveEnd", __FILE__, __LINE__) && DropNote();
  Held().reset();
  return dropped ? 0 : -1;
}

int TANEShareKeyStoreMoveRecover(std::vector<std::string>* done) {
  TANE_FAULT_POINT("TANEShareKeyStoreMoveRecover");
  if (Held()) return 0;  // this process's own change runs
  tane::FileLock probe;
  if (!TakeLock(&probe)) {
    if (KLIBCErrGet() != TANE_ERR_LOCKED) return -1;
    KLIBCErrClear();
    return 0;  // a change runs: its own process ends it
  }
  return RecoverLocked(done);
}

std::string TANEShareKeyStoreMoveHidden() {
  Note n;
  if (ReadNote(&n) != 1) return "";
  return n.phase == "made" ? n.from : n.to;
}

bool TANEShareKeyStoreMoveLeft(std::string* from, std::string* to) {
  tane::FileLock probe;
  if (Held() || !TakeLock(&probe)) {
    KLIBCErrClear();
    return false;
  }
  Note n;
  if (ReadNote(&n) != 1) return false;
  *from = n.from;
  *to = n.to;
  return true;
}
