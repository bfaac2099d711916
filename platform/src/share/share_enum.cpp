// Share enumeration and the type test of the share mask.
#include "share/share_store.h"
#include "tane/error.h"
#include "tane/share_attr.h"
#include "tane/testing.h"
#include "tane/volume.h"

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

// The location bit of a volume path; a volume that is not registered counts as internal.
int LocationBit(const std::string& volPath, unsigned int* bit) {
  tane::store::Stmt q("SELECT kind FROM volumes WHERE path = ?1");
  q.Bind(1, volPath);
  int kind = TANE_VOL_INTERNAL;
  if (q.Step()) {
    kind = static_cast<int>(q.Int(0));
  } else if (!q.ok()) {
    return -1;
  }
  switch (kind) {
    case TANE_VOL_USB:
    case TANE_VOL_SD:
      *bit = kLocUsb;
      break;
    case TANE_VOL_SATA:
      *bit = kLocSata;
      break;
    case TANE_VOL_COLD:
      *bit = kLocCold;
      break;
    default:
      *bit = kLocInternal;
  }
  return 0;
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
  const unsigned int locMask = mask & (kLocInternal | kLocUsb | kLocSata | kLocCold);
  const unsigned int encMask = mask & (kEncrypted | kNotEncrypted);
  const bool isCluster = (share->fStatus & TANE_SHARE_ST_CLUSTER) != 0;
  if (mask == 0) return 1;
  // A cluster share needs a cluster bit; a mask of cluster bits alone selects only them.
  if (isCluster && !(mask & kCluster)) return 1;
  if (!isCluster && !locMask && !encMask) return 1;
  // A group of bits the mask does not name does not filter.
  if (locMask) {
    unsigned int loc = 0;
    if (LocationBit(share->szVolPath, &loc) < 0) return -1;
    if (!(locMask & loc)) return 1;
  }
  if (encMask) {
    unsigned int enc = (share->fStatus & TANE_SHARE_STATUS_ENCRYPTED) ? kEncrypted : kNotEncrypted;
    if (!(encMask & enc)) return 1;
  }
  return 0;
}

int TANEShareEnum(PKLIBSZLIST* list, unsigned int mask) {
  TANE_FAULT_POINT("TANEShareEnum");
  if (!list || !*list) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  int count = 0;
  bool failed = false;
  bool ok = tane::share::ForEach([&](TANESHARE* s) {
    int m = TANEShareDBEnumTypeMatched(s, mask);
    if (m < 0) {
      failed = true;
      return false;
    }
    if (m == 0) {
      (*list)->items.push_back(s->szName);
      ++count;
    }
    return true;
  });
  SyncList(*list);
  return ok && !failed ? count : -1;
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
