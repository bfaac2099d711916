// TANEShareRename: a share's folders and record under a new name, uuid kept.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "share/share_store.h"
#include "share/share_folder.h"
#include "share/share_path.h"
#include "snapshot/snap_common.h"
#include "base/store.h"
#include "base/dirs.h"
#include "tane/base/error.h"
#include "tane/fs/fs.h"
#include "tane/share/attr.h"
#include "tane/folder/move.h"
#include "tane/snapshot/snapshot.h"
#include "tane/base/machine.h"
#include "tane/base/testing.h"

using tane::store::Stmt;

namespace {

// lstat looks at a symbolic link itself, not its target. A path that is missing or cannot be read
// makes the answer false, so two absent paths do not count as the same.
bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return lstat(a.c_str(), &sa) == 0 && lstat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// The folder renames of one share, undone in reverse order when a later step fails.
class Renames {
 public:
  // Undo is best effort: a failing rename back is ignored, and the error state of the step that
  // failed stays as it was.
  ~Renames() {
    if (committed_) return;
    for (auto it = done_.rbegin(); it != done_.rend(); ++it)
      rename(it->second.c_str(), it->first.c_str());
  }
  // Renames from to to; a missing source is nothing to do. false with the error set.
  bool Add(const std::string& from, const std::string& to) {
    // Nothing is noted in done_ here, so the undo does not try to bring back a folder that never
    // existed.
    if (!tane::PathExists(from)) return true;
    if (rename(from.c_str(), to.c_str()) != 0) {
      // rename(2) onto a folder with content fails with either of these two codes, depending on
      // the file system.
      KLIBCErrSet(errno == EEXIST || errno == ENOTEMPTY ? TANE_ERR_DEST_EXISTS : TANE_ERR_IO);
      return false;
    }
    done_.emplace_back(from, to);
    return true;
  }
  void Commit() { committed_ = true; }

 private:
  std::vector<std::pair<std::string, std::string>> done_;
  bool committed_ = false;
};

// The rows keyed by the share's name (not its uuid) follow the new name.
bool MoveNameRows(const std::string& oldName, const std::string& newName) {
  // service_shares is matched by Key() of the name, the other three tables by the name as spelled.
  // RenameShare calls this inside its transaction, so the rows change together with the record.
  Stmt services("UPDATE service_shares SET share_key = ?2 WHERE share_key = ?1");
  services.Bind(1, tane::share::Key(oldName)).Bind(2, tane::share::Key(newName));
  Stmt readonly("UPDATE share_readonly SET share = ?2 WHERE share = ?1");
  readonly.Bind(1, oldName).Bind(2, newName);
  Stmt synced("UPDATE s2s_synced_share SET name = ?2 WHERE name = ?1");
  synced.Bind(1, oldName).Bind(2, newName);
  Stmt named("UPDATE service_share_name SET name = ?2 WHERE name = ?1");
  named.Bind(1, oldName).Bind(2, newName);
  return services.Run() && readonly.Run() && synced.Run() && named.Run();
}

// Renames the folders first and the record last, because a folder rename can be taken back until
// the store has committed. newName must already be normalized and checked. On failure share
// carries its old name and path again.
int RenameShare(PTANESHARE share, const std::string& newName) {
  const std::string oldName = share->szName;
  std::string parent, base;
  tane::sharefs::SplitPath(share->szPath, &parent, &base);
  const bool encrypted = (share->fStatus & TANE_SHARE_ST_ENCRYPTED) != 0;
  // The parent stays: /volume1/photo renamed to pics becomes /volume1/pics, with its snapshots in
  // /volume1/@sharesnap/pics.
  const std::string newPath = parent + "/" + newName;
  const std::string cipher = tane::sharefs::CipherPath(share->szPath);
  const std::string newCipher = tane::sharefs::CipherPath(newPath);
  const std::string snapDir = tane::snap::SnapDir(*share);
  const std::string newSnapDir = share->szVolPath + "/@sharesnap/" + newName;

  // Held until the function returns, so the checks, the renames and the binding again all happen
  // under one lock.
  tane::snap::ShareLock lock(*share);
  if (!lock.ok()) return -1;
  // Anything mounted inside but the bound snapshot folder (an unlocked encrypted share's
  // plain view too) would be cut off by the rename.
  const int inPath = TANEFSHasMountPointType(share->szPath.c_str(), ~TANE_MNT_SNAPSHOT);
  const int inCipher = encrypted ? TANEFSHasMountPointType(cipher.c_str(), ~0) : 0;
  if (inPath < 0 || inCipher < 0) return -1;
  if (inPath > 0 || inCipher > 0) {
    KLIBCErrSet(TANE_ERR_HAS_MOUNT);
    return -1;
  }
  // A folder of the new name that is not ours (a change of case on a caseless file system
  // finds the same folder).
  for (const auto& p : {std::make_pair(share->szPath, newPath), std::make_pair(cipher, newCipher),
                        std::make_pair(snapDir, newSnapDir)}) {
    // All three pairs are tested before the first rename. The cipher pair counts for a plain share
    // too, although only an encrypted share has that folder renamed.
    if (tane::PathExists(p.second) && !SameFile(p.first, p.second)) {
      KLIBCErrSet(TANE_ERR_DEST_EXISTS);
      return -1;
    }
  }
  // The mount check above lets the bound snapshot folder pass, so it has to be unbound here before
  // the share's folder moves.
  const bool bound = TANEShareSnapIsBound(share) == 1;
  if (bound && TANEShareSnapUnbind(share) < 0) return -1;
  int rc = -1;
  {
    // Declared outside the transaction and closed by this block: on failure the transaction ends
    // first, then the folders go back, and only then are the snapshots bound again.
    Renames renames;
    if (renames.Add(share->szPath, newPath) && (!encrypted || renames.Add(cipher, newCipher)) &&
        renames.Add(snapDir, newSnapDir)) {
      tane::store::Txn txn;
      share->szName = newName;
      share->szPath = newPath;
      if (txn.ok() && TANEShareUpdate(share) == 0 && MoveNameRows(oldName, newName) &&
          txn.Commit()) {
        // Only after the store has committed; earlier, a failed commit would leave renamed folders
        // under a record with the old path.
        renames.Commit();
        rc = 0;
      } else {
        // szPath was overwritten above, so the old path is put together again from its split
        // parts.
        share->szName = oldName;
        share->szPath = parent + "/" + base;
      }
    }
  }
  // Browsing stays as it was: under the new name after a rename, the old one otherwise.
  if (bound) {
    // Binding may change the error state, and the caller needs the rename's own error. A failed
    // binding does not fail the rename.
    const int err = KLIBCErrGet();
    TANEShareSnapBind(share);
    if (rc < 0) KLIBCErrSet(err);
  }
  if (rc == 0) KLIBCErrClear();
  return rc;
}

}  // namespace

int TANEShareRename(const char* oldName, const char* newName) {
  TANE_FAULT_POINT("TANEShareRename");
  if (!oldName || !newName) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  PTANESHARE share = nullptr;
  if (TANEShareGet(oldName, &share) < 0) return -1;
  const std::string name = tane::Normalize(newName);
  int rc = 0;
  if (name != share->szName) {
    // A name that exists is accepted when its key equals this share's own: the check has then
    // found the share being renamed.
    const int check = ShareNameCheck(name.c_str());
    if (check < 0) {
      rc = -1;
    } else if (check & TANE_SHARE_NAME_INVALID) {
      KLIBCErrSet(TANE_ERR_SHARE_NAME);
      rc = -1;
    } else if ((check & TANE_SHARE_NAME_EXISTS) &&
               tane::share::Key(name) != tane::share::Key(share->szName)) {
      KLIBCErrSet(TANE_ERR_SHARE_EXISTS);
      rc = -1;
    } else {
      rc = RenameShare(share, name);
    }
  }
  TANEShareFree(share);
  return rc;
}

int TANEShareBinPathGet(const char* volPath, char* buf, int size) {
  TANE_FAULT_POINT("TANEShareBinPathGet");
  if (!volPath || !*volPath || !buf || size <= 0) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  std::string path = volPath;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (KLIBCIsUSBStation()) path += "/@sharebin";
  // The terminating zero needs room too: /volume1 has 8 characters and needs a size of at least 9.
  if (path.size() >= static_cast<size_t>(size)) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  snprintf(buf, static_cast<size_t>(size), "%s", path.c_str());
  return 0;
}

// For share photo, /volume1/ gives /volume1/photo, or /volume1/@sharebin/photo on a USB station.
int TANEShareGetNewSharePath(PTANESHARE share, const char* volPath, char* buf, int size) {
  TANE_FAULT_POINT("TANEShareGetNewSharePath");
  char bin[4096];
  if (!share || TANEShareBinPathGet(volPath, bin, sizeof(bin)) < 0) {
    // For a bad volPath, TANEShareBinPathGet has already set the error.
    if (!share) KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  const std::string path = std::string(bin) + "/" + share->szName;
  if (path.size() >= static_cast<size_t>(size)) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  snprintf(buf, static_cast<size_t>(size), "%s", path.c_str());
  return 0;
}
