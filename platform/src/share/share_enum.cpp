// Share enumeration and the type test of the share mask.
#include "fs/fact_scope.h"
#include "share/share_store.h"
#include "tane/base/error.h"
#include "tane/base/testing.h"
#include "tane/fs/volume.h"

namespace {

// Mask bits: where the folder lives, whether it is encrypted, and cluster folders.
enum : unsigned int {
  kLocInternal = 0x001,
  kLocUsb = 0x002,  // USB and SD-card volumes
  kLocSata = 0x004,
  kLocCold = 0x008,
  kEncrypted = 0x100,
  kNotEncrypted = 0x200,
  kCluster = 0xC00,  // cluster shares (status bit TANE_SHARE_ST_CLUSTER) are allowed
};

// The location bit of a volume kind; a volume that is not registered counts as internal.
unsigned int LocationBit(int kind) {
  switch (kind) {
    case TANE_VOL_USB:
    case TANE_VOL_SD:
      return kLocUsb;
    case TANE_VOL_SATA:
      return kLocSata;
    case TANE_VOL_COLD:
      return kLocCold;
    default:
      return kLocInternal;
  }
}

// The type test on what it needs of a share: its status word and its volume's kind.
bool TypeMatched(unsigned int status, int volKind, unsigned int mask) {
  const unsigned int locMask = mask & (kLocInternal | kLocUsb | kLocSata | kLocCold);
  const unsigned int encMask = mask & (kEncrypted | kNotEncrypted);
  const bool isCluster = (status & TANE_SHARE_ST_CLUSTER) != 0;
  if (mask == 0) return false;
  // A cluster share needs a cluster bit; a mask of cluster bits alone selects only them.
  if (isCluster && !(mask & kCluster)) return false;
  if (!isCluster && !locMask && !encMask) return false;
  // A group of bits the mask does not name does not filter.
  if (locMask && !(locMask & LocationBit(volKind))) return false;
  const unsigned int enc = (status & TANE_SHARE_ST_ENCRYPTED) ? kEncrypted : kNotEncrypted;
  if (encMask && !(encMask & enc)) return false;
  return true;
}

void SyncList(PKLIBSZLIST list) {
  list->nItem = static_cast<int>(list->items.size());
  if (list->nSize < list->nItem) list->nSize = list->nItem;
}

}  // namespace

int TANEShareDBEnumTypeMatched(PTANESHARE share, unsigned int mask) {
  if (!share) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  int kind = TANE_VOL_INTERNAL;
  // Within a FactScope the kind of a volume is read once (an enumeration tests every share).
  if ((mask & (kLocInternal | kLocUsb | kLocSata | kLocCold)) &&
      !tane::fs::KeptFact("volkind", share->szVolPath, &kind)) {
    tane::store::Stmt q("SELECT kind FROM volumes WHERE path = ?1");
    q.Bind(1, share->szVolPath);
    if (q.Step()) {
      kind = static_cast<int>(q.Int(0));
    } else if (!q.ok()) {
      return -1;
    }
    tane::fs::KeepFact("volkind", share->szVolPath, kind);
  }
  return TypeMatched(share->fStatus, kind, mask) ? 0 : 1;
}

// Reads only the name, status and volume kind of each share: the type test needs no more,
// and a count over every share (the share limit) must not parse every record.
int TANEShareEnum(PKLIBSZLIST* list, unsigned int mask) {
  TANE_FAULT_POINT("TANEShareEnum");
  if (!list || !*list) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  tane::store::Stmt q(
      "SELECT s.name, s.status, COALESCE(v.kind, 0) FROM shares s"
      " LEFT JOIN volumes v ON v.path = s.vol_path ORDER BY s.key");
  int count = 0;
  while (q.Step()) {
    if (!TypeMatched(static_cast<unsigned int>(q.Int(1)), static_cast<int>(q.Int(2)), mask))
      continue;
    (*list)->items.push_back(q.Text(0));
    ++count;
  }
  SyncList(*list);
  return q.ok() ? count : -1;
}

int KLIBShareEnum(PKLIBSZLIST* list, const KLIBSHAREENUMFILTER* filter) {
  TANE_FAULT_POINT("KLIBShareEnum");
  if (!list || !*list) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  int count = 0;
  bool ok = tane::share::ForEach([&](TANESHARE* s) {
    if (!filter || !filter->callback || filter->callback(s, filter->ctx) == 0) {
      (*list)->items.push_back(s->szName);
      ++count;
    }
    return true;
  });
  SyncList(*list);
  return ok ? count : -1;
}
