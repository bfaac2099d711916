// A snapshot's attributes, its folder and the copy of the share's settings saved with it.
#include <sys/stat.h>

#include <cstring>

#include "snapshot/snap_common.h"
#include "base/store.h"
#include "tane/base/error.h"
#include "tane/snapshot/snapshot.h"
#include "tane/base/testing.h"

namespace {

// The snapshot's folder when it exists; false with 0x6E00 (or 0x0D00) otherwise.
bool Existing(PTANESHARE share, const char* time, std::string* path) {
  std::string entity;
  // CapableEntity runs first because it rejects a null share, which SnapDir would dereference on
  // the next line. Both checks set the error state themselves.
  if (!tane::snap::CapableEntity(share, &entity) || !tane::snap::ValidName(time)) return false;
  *path = tane::snap::SnapDir(*share) + "/" + time;
  struct stat st;
  // lstat does not follow links, so a symlink with the snapshot's name counts as not found, just
  // like a plain file.
  if (lstat(path->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    KLIBCErrSet(TANE_ERR_SNAP_NOT_FOUND);
    return false;
  }
  return true;
}

}  // namespace

int TANEShareSnapAttrMultiSet(PTANESHARE share, const char* time, PKLIBSZHASH attrs) {
  TANE_FAULT_POINT("TANEShareSnapAttrMultiSet");
  std::string path;
  if (!attrs) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  if (!Existing(share, time, &path)) return -1;
  tane::snap::Attrs set;
  for (const auto& kv : attrs->map) {
    // Each pair is checked before the transaction opens, so a value such as lock=yes fails with
    // nothing written.
    if (!tane::snap::CheckAttrValue(kv.first, kv.second)) return -1;
    set[kv.first] = kv.second;
  }
  tane::store::Txn txn;
  // SetAttrs updates or inserts per key, so stored keys that attrs does not name keep their
  // values.
  if (!txn.ok() || !tane::snap::SetAttrs(share->szUuid, time, set) || !txn.Commit()) return -1;
  return 0;
}

int TANEShareSnapAttrGet(PTANESHARE share, const char* time, PKLIBSZHASH* attrs) {
  TANE_FAULT_POINT("TANEShareSnapAttrGet");
  std::string path;
  if (!attrs) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  if (!Existing(share, time, &path)) return -1;
  tane::snap::Attrs got;
  if (!tane::snap::LoadAttrs(share->szUuid, time, &got)) return -1;
  // A table passed in by the caller is reused: stored keys overwrite equal ones and its other
  // entries stay. A null one is allocated only after the load succeeded.
  if (!*attrs && !(*attrs = KLIBCSzHashAlloc(16))) return -1;
  for (const auto& kv : got) (*attrs)->map[kv.first] = kv.second;
  return 0;
}

int TANEShareSnapPathGet(PTANESHARE share, const char* time, char* buf, int size) {
  TANE_FAULT_POINT("TANEShareSnapPathGet");
  std::string path;
  if (!buf) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  if (!Existing(share, time, &path)) return -1;
  if (KLIBCStrPut(buf, size, path.c_str()) < 0) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  return 0;
}

int TANEShareSnapHasShareInfoFile(PTANESHARE share, const char* time) {
  TANE_FAULT_POINT("TANEShareSnapHasShareInfoFile");
  std::string path;
  if (!Existing(share, time, &path)) return -1;
  // The null text pointer asks for existence only: 1 a copy is stored, 0 none, -1 store failure.
  return tane::snap::LoadShareInfo(share->szUuid, time, nullptr);
}

// On success *text is a strdup copy that the caller must release with free().
int TANEShareSnapShareInfoGet(PTANESHARE share, const char* time, char** text) {
  TANE_FAULT_POINT("TANEShareSnapShareInfoGet");
  std::string path, json;
  if (!text) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  if (!Existing(share, time, &path)) return -1;
  int found = tane::snap::LoadShareInfo(share->szUuid, time, &json);
  if (found < 0) return -1;
  // A snapshot without a settings copy is an error here, while TANEShareSnapHasShareInfoFile
  // reports it as a plain 0.
  if (found == 0) {
    KLIBCErrSet(TANE_ERR_SHARE_CONF_RESTORE);
    return -1;
  }
  *text = strdup(json.c_str());
  if (!*text) {
    KLIBCErrSet(TANE_ERR_OOM);
    return -1;
  }
  return 0;
}
