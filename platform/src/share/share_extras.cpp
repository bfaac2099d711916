// Facts about a share that come from outside its record's attributes: its uuid and volume,
// the entity path of an encrypted share, the kind of its volume, the synchronised-share
// list, the service-share names, and whether it can hold access-control lists.
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "share/share_store.h"
#include "base/store.h"
#include "tane/base/error.h"
#include "tane/fs/fs.h"
#include "tane/share/attr.h"
#include "tane/base/testing.h"
#include "tane/fs/volume.h"
#include "fs/volume_read.h"

namespace {

tane::store::Schema kSyncedSchema(
    "CREATE TABLE IF NOT EXISTS s2s_synced_share (name TEXT PRIMARY KEY COLLATE NOCASE)");
tane::store::Schema kServiceNameSchema(
    "CREATE TABLE IF NOT EXISTS service_share_name (name TEXT PRIMARY KEY COLLATE NOCASE)");

int CopyOut(const std::string& value, char* buf, int size) {
  if (!buf || size <= 0 || value.size() >= static_cast<size_t>(size)) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  memcpy(buf, value.c_str(), value.size() + 1);
  return 0;
}

// The kind (TANE_VOL_*) of the registered volume that holds the share's folder (the
// longest volume path above it), or -1. One statement: a list asks this three times per
// share.
int VolumeKindOf(const char* name) {
  if (!name) return -1;
  const std::string key = tane::share::Key(name);
  // Within a listing's read: the enumerated record and the volumes of that read.
  if (const std::vector<TANEVOLUME>* volumes = tane::volume::KeptVolumes()) {
    if (const TANESHARE* kept = tane::share::KeptRecord(key)) {
      const TANEVOLUME* holding = tane::volume::HoldingVolume(*volumes, kept->szPath);
      return holding ? holding->kind : -1;
    }
  }
  tane::store::Stmt q(
      "SELECT v.kind FROM shares s JOIN volumes v"
      " ON s.path = v.path OR substr(s.path, 1, length(v.path) + 1) = v.path || '/'"
      " WHERE s.key = ?1 ORDER BY length(v.path) DESC LIMIT 1");
  if (!q.ok()) return -1;
  q.Bind(1, key);
  return q.Step() ? static_cast<int>(q.Int(0)) : -1;
}

// A name with its ASCII letters in lower case: the name columns compare with SQLite's NOCASE
// collation, which folds ASCII letters only.
std::string NoCase(const std::string& name) {
  std::string folded = name;
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

// The names of a one-column name table, read once per read of a ReadScope (a listing asks
// for every share).
typedef std::unordered_set<std::string> NameSet;
thread_local tane::store::PerRead<NameSet> tSyncedNames;
thread_local tane::store::PerRead<NameSet> tServiceNames;

// Whether name is in the table: from the names kept for the current read (all: the statement
// that reads every name), else with the statement sql.
int InTable(const char* sql, const char* all, tane::store::PerRead<NameSet>& kept,
            const char* name) {
  if (!name) return 0;
  const NameSet* names = kept.Get([all](NameSet* out) {
    tane::store::Stmt q(all);
    while (q.Step()) out->insert(NoCase(q.Text(0)));
    return q.ok();
  });
  if (names) return names->count(NoCase(name)) ? 1 : 0;
  tane::store::Stmt q(sql);
  if (!q.ok()) return 0;
  q.Bind(1, name);
  return q.Step() ? 1 : 0;
}

int SetInTable(const char* insert, const char* remove, const char* name, int on) {
  if (!name || !*name) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  tane::store::Stmt q(on ? insert : remove);
  if (!q.ok()) return -1;
  q.Bind(1, name);
  return q.Run() ? 0 : -1;
}

}  // namespace

int TANEShareUuidGet(PTANESHARE share, char* buf, int size) {
  TANE_FAULT_POINT("TANEShareUuidGet");
  if (!share || size < 37) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  if (share->szUuid.empty()) {
    KLIBCErrSet(TANE_ERR_NOT_FOUND);
    return -1;
  }
  return CopyOut(share->szUuid, buf, size);
}

int TANEShareVolPathGet(const char* path, char* buf, int size) {
  TANE_FAULT_POINT("TANEShareVolPathGet");
  TANEVOLUME vol;
  if (!path) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  if (TANEVolumeOfPath(path, &vol) < 0) return -1;
  return CopyOut(vol.path, buf, size);
}

int KLIBShareEncryptPathGet(const char* sharePath, char* buf, int size) {
  TANE_FAULT_POINT("KLIBShareEncryptPathGet");
  std::string p = sharePath ? sharePath : "";
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t slash = p.find_last_of('/');
  if (p.empty() || p[0] != '/' || slash == std::string::npos || slash + 1 >= p.size()) {
    KLIBCErrSet(TANE_ERR_SHARE_PATH);
    return -1;
  }
  return CopyOut(p.substr(0, slash + 1) + "@" + p.substr(slash + 1) + "@", buf, size);
}

int BlShareIIsUsbSection(const char* name) { return VolumeKindOf(name) == TANE_VOL_USB; }
int BlShareIIsSATASection(const char* name) { return VolumeKindOf(name) == TANE_VOL_SATA; }
int TANEShareIsSdShare(const char* name) { return VolumeKindOf(name) == TANE_VOL_SD; }
int TANEShareVolumeKindGet(const char* name) { return VolumeKindOf(name); }

int KLIBIsColdStorageShare(PTANESHARE share) {
  TANEVOLUME vol;
  if (!share || TANEVolumeOfPath(share->szPath.c_str(), &vol) < 0) return 0;
  return vol.kind == TANE_VOL_COLD;
}

int TANES2SIsSyncedShare(const char* name) {
  return InTable("SELECT 1 FROM s2s_synced_share WHERE name = ?1",
                 "SELECT name FROM s2s_synced_share", tSyncedNames, name);
}

int TANES2SSyncedShareSet(const char* name, int synced) {
  TANE_FAULT_POINT("TANES2SSyncedShareSet");
  return SetInTable("INSERT OR IGNORE INTO s2s_synced_share (name) VALUES (?1)",
                    "DELETE FROM s2s_synced_share WHERE name = ?1", name, synced);
}

int KLIBShareIsServiceShareName(const char* name) {
  return InTable("SELECT 1 FROM service_share_name WHERE name = ?1",
                 "SELECT name FROM service_share_name", tServiceNames, name);
}

int TANEShareServiceNameSet(const char* name, int reserved) {
  TANE_FAULT_POINT("TANEShareServiceNameSet");
  return SetInTable("INSERT OR IGNORE INTO service_share_name (name) VALUES (?1)",
                    "DELETE FROM service_share_name WHERE name = ?1", name, reserved);
}

int TANEShareIsSupportAcl(PTANESHARE share) {
  TANE_FAULT_POINT("TANEShareIsSupportAcl");
  if (!share) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  if (KLIBShareIsServiceShareName(share->szName.c_str())) return 0;
  int type = TANEGetFSType(share->szPath.c_str(), 0);
  if (type < 0) return -1;
  switch (type) {
    case TANE_FS_VFAT:
    case TANE_FS_EXFAT:
    case TANE_FS_ISO:
    case TANE_FS_CIFS:
    case TANE_FS_NFS:
      return 0;  // no extended attributes to keep the lists in
    default:
      return 1;
  }
}

int TANEShareNeedMigrate(PTANESHARE share) {
  TANE_FAULT_POINT("TANEShareNeedMigrate");
  int win = 0;
  if (KLIBShareIsWinShareGet(share, &win) < 0) return -1;
  if (win) return 0;
  return TANEShareIsSupportAcl(share);
}
