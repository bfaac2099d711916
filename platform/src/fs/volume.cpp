// Volumes: directories registered in the store.
#include "tane/fs/volume.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/dirs.h"
#include "fs/fact_scope.h"
#include "base/store.h"
#include "tane/base/error.h"
#include "tane/base/testing.h"
#include "fs/volume_read.h"

namespace {

// Keeps a table of directories registered as volumes, keyed by path, and answers which volume
// holds a given path. Paths handed to the calls here pass through Clean before they are stored or
// looked up, so a trailing slash makes no difference. The lookup by containment tries the text
// kept for the request first, then the list read once per store read, and queries the table only
// when neither is there. HoldingVolume and that query must agree: both pick the longest match.
tane::store::Schema kVolumes(
    "CREATE TABLE IF NOT EXISTS volumes ("
    " path TEXT PRIMARY KEY,"
    " kind INTEGER NOT NULL DEFAULT 0,"
    " display_name TEXT NOT NULL DEFAULT '')");

// Only trailing slashes go: "/volume1//" becomes "/volume1", while "/" stays as it is and slashes
// inside the path are left alone. Null gives an empty string.
std::string Clean(const char* path) {
  std::string p = path ? path : "";
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// Reads columns by position, so each SELECT that feeds it must name path, kind, display_name in
// that order.
void Fill(const tane::store::Stmt& q, TANEVOLUME* vol) {
  vol->path = q.Text(0);
  vol->kind = static_cast<int>(q.Int(1));
  vol->displayName = q.Text(2);
}

// A volume record as one text (path, kind and display name, NUL-separated), for the request's
// fact scope.
std::string Pack(const TANEVOLUME& vol) {
  std::string text = vol.path;
  text.push_back('\0');
  text += std::to_string(vol.kind);
  text.push_back('\0');
  text += vol.displayName;
  return text;
}

bool Unpack(const std::string& text, TANEVOLUME* vol) {
  const size_t a = text.find('\0');
  // With "/v1", kind 2 and "Disk" the separators sit at a = 3 and b = 5, so the kind is the one
  // character at 4 and the name starts at 6. A missing first separator makes b npos too, and vol
  // is left untouched.
  const size_t b = a == std::string::npos ? a : text.find('\0', a + 1);
  if (b == std::string::npos) return false;
  vol->path = text.substr(0, a);
  vol->kind = std::atoi(text.substr(a + 1, b - a - 1).c_str());
  vol->displayName = text.substr(b + 1);
  return true;
}

// Every registered volume, read once per read of a ReadScope: a listing asks the volume of
// each folder, and there are few volumes.
thread_local tane::store::PerRead<std::vector<TANEVOLUME>> tVolumes;

const std::vector<TANEVOLUME>* VolumesOfRead() {
  return tVolumes.Get([](std::vector<TANEVOLUME>* out) {
    tane::store::Stmt q("SELECT path, kind, display_name FROM volumes");
    while (q.Step()) {
      out->emplace_back();
      Fill(q, &out->back());
    }
    return q.ok();
  });
}

}  // namespace

namespace tane {
namespace volume {

const TANEVOLUME* HoldingVolume(const std::vector<TANEVOLUME>& volumes, const std::string& p) {
  const TANEVOLUME* best = nullptr;
  for (const TANEVOLUME& v : volumes) {
    // The slash test keeps "/volume1" from claiming "/volume10/a": the first 8 characters match,
    // but p[8] is '0'. The result points into the caller's vector and lasts only as long as that
    // does.
    const bool holds =
        v.path == p || (p.size() > v.path.size() && p.compare(0, v.path.size(), v.path) == 0 &&
                        p[v.path.size()] == '/');
    if (holds && (!best || v.path.size() > best->path.size())) best = &v;
  }
  return best;
}

const std::vector<TANEVOLUME>* KeptVolumes() { return VolumesOfRead(); }

}  // namespace volume
}  // namespace tane

int TANEVolumeAdd(const TANEVOLUME& vol) {
  TANE_FAULT_POINT("TANEVolumeAdd");
  std::string path = Clean(vol.path.c_str());
  if (path.size() < 2 || path[0] != '/' || vol.kind < TANE_VOL_INTERNAL ||
      vol.kind > TANE_VOL_COLD) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  // The folder is made before the row, so a path that cannot be created is never registered; if
  // the insert then fails, the folder stays.
  if (!tane::MakeDirs(path)) {
    KLIBCErrSet(TANE_ERR_IO);
    return -1;
  }
  tane::store::Stmt q(
      "INSERT INTO volumes(path, kind, display_name) VALUES(?1, ?2, ?3)"
      " ON CONFLICT(path) DO UPDATE SET kind = ?2, display_name = ?3");
  q.Bind(1, path).Bind(2, static_cast<int64_t>(vol.kind)).Bind(3, vol.displayName);
  return q.Run() ? 0 : -1;
}

int TANEVolumeGet(const char* path, TANEVOLUME* vol) {
  TANE_FAULT_POINT("TANEVolumeGet");
  if (!path || !vol) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  tane::store::Stmt q("SELECT path, kind, display_name FROM volumes WHERE path = ?1");
  q.Bind(1, Clean(path));
  if (q.Step()) {
    Fill(q, vol);
    return 0;
  }
  // Step is also false when the query failed; only a clean end without a row means not found, and
  // otherwise the store's error state is left alone.
  if (q.ok()) KLIBCErrSet(TANE_ERR_NOT_FOUND);
  return -1;
}

int TANEVolumeEnum(PKLIBSZLIST* list) {
  TANE_FAULT_POINT("TANEVolumeEnum");
  if (!list || !*list) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  tane::store::Stmt q("SELECT path FROM volumes ORDER BY path");
  int count = 0;
  while (q.Step()) {
    (*list)->items.push_back(q.Text(0));
    // Counts only the rows added here, while nItem covers whatever the list already held as well.
    ++count;
  }
  (*list)->nItem = static_cast<int>((*list)->items.size());
  if ((*list)->nSize < (*list)->nItem) (*list)->nSize = (*list)->nItem;
  return q.ok() ? count : -1;
}

int TANEVolumeOfPath(const char* path, TANEVOLUME* vol) {
  TANE_FAULT_POINT("TANEVolumeOfPath");
  if (!path || !vol) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  std::string p = Clean(path);
  std::string kept;
  if (tane::fs::KeptText("volume", p, &kept) && Unpack(kept, vol)) return 0;
  if (const std::vector<TANEVOLUME>* volumes = VolumesOfRead()) {
    const TANEVOLUME* holding = tane::volume::HoldingVolume(*volumes, p);
    if (!holding) {
      KLIBCErrSet(TANE_ERR_NOT_FOUND);
      return -1;
    }
    *vol = *holding;
    return 0;
  }
  // The longest registered path that is p itself or a parent folder of it.
  tane::store::Stmt q(
      "SELECT path, kind, display_name FROM volumes"
      " WHERE path = ?1 OR substr(?1, 1, length(path) + 1) = path || '/'"
      " ORDER BY length(path) DESC LIMIT 1");
  q.Bind(1, p);
  if (q.Step()) {
    Fill(q, vol);
    tane::fs::KeepText("volume", p, Pack(*vol));
    return 0;
  }
  if (q.ok()) KLIBCErrSet(TANE_ERR_NOT_FOUND);
  return -1;
}
