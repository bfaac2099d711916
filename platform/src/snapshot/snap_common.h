// Internals of the snapshot family shared by its files: where a share's snapshots live,
// the per-share operation lock, the attribute rows of the store and the walk over the
// snapshot folder.
#pragma once

#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "share/task_hold.h"
#include "tane/base/file_lock.h"
#include "tane/base/list.h"
#include "tane/share/record.h"

namespace tane {
namespace snap {

// The folder holding the share's snapshots: "<volume>/@sharesnap/<name>".
std::string SnapDir(const TANESHARE& share);
// The folder that holds the share's data and is its subvolume (the cipher folder of an
// encrypted share). false with the error state set when it cannot be found.
bool EntityPath(const TANESHARE& share, std::string* path);
// EntityPath, and checks that it is a btrfs subvolume; else false with 0xD900.
bool CapableEntity(PTANESHARE share, std::string* path);
// A snapshot name that cannot leave the snapshot folder; else false with 0x0D00.
bool ValidName(const char* time);

// The file of the share's snapshot-operation lock, under the root's run folder.
std::string ShareLockPath(const TANESHARE& share);
// The share's snapshot-operation lock (flock on a file under the root's run folder). Waits a
// short bounded time; ok() false with 0x0400 when another operation holds it, or while a
// move or transform of the share runs (it holds the share's task lock shared meanwhile).
class ShareLock {
 public:
  explicit ShareLock(const TANESHARE& share);
  bool ok() const { return use_.ok() && lock_.held(); }

 private:
  sharetask::UseHold use_;
  FileLock lock_;
};

struct SnapEntry {
  std::string name;
  struct timespec otime {};  // creation time of the snapshot subvolume
};
// The snapshots on disk, newest first. false with the error state set on failure (a missing
// folder is no snapshot).
bool WalkDisk(const TANESHARE& share, std::vector<SnapEntry>* out);
// The same for a snapshot folder, without the answers a fact scope keeps.
bool WalkFolder(const std::string& dir, std::vector<SnapEntry>* out);

// Attribute rows of the store.
typedef std::map<std::string, std::string> Attrs;
bool LoadAllAttrs(const std::string& uuid, std::map<std::string, Attrs>* out);
bool LoadAttrs(const std::string& uuid, const std::string& snap, Attrs* out);
// Replaces nothing else: sets each key. Must run inside a transaction when paired.
bool SetAttrs(const std::string& uuid, const std::string& snap, const Attrs& attrs);
// Removes the snapshot's attribute and settings-copy rows.
bool DropRows(const std::string& uuid, const std::string& snap);
bool SaveShareInfo(const std::string& uuid, const std::string& snap, const std::string& json);
// 1 found (text filled), 0 none, -1 store failure.
int LoadShareInfo(const std::string& uuid, const std::string& snap, std::string* json);

// Boolean attributes must be "true" or "false"; false with 0x0D00 otherwise.
bool CheckAttrValue(const std::string& key, const std::string& value);
// The value the selectors compare: the stored one, or the key's default.
std::string AttrOrDefault(const Attrs& attrs, const std::string& key);

// The share record of a name (caseless), for the settings keyed by share.
bool ShareUuidOf(const char* name, std::string* uuid);

// The share's snapshot settings by share uuid (snap_conf.cpp): 1 found, 0 not, -1 failure.
int ConfGet(const std::string& uuid, const std::string& key, std::string* value);
bool ConfSet(const std::string& uuid, const std::string& key, const std::string& value);
// The share's settings as the JSON text saved with each snapshot.
std::string ShareInfoJson(const TANESHARE& share);

// Deletes one snapshot (its subvolume and rows), ignoring its lock. Returns 0 or a platform
// code (0x6E00 missing, 0x0E00 cannot be removed).
int DeleteOne(const TANESHARE& share, const std::string& name);

}  // namespace snap
}  // namespace tane
