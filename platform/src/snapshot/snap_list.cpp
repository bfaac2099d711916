// Listing snapshots through a selector chain; the newest snapshot, the count, the actions
// a share allows.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "base/alloc.h"
#include "snapshot/snap_common.h"
#include "tane/base/error.h"
#include "tane/share/attr.h"
#include "tane/snapshot/snapshot.h"
#include "tane/base/testing.h"

// Picks a share's snapshots by running each one found on disk through a chain of callbacks, and
// answers a few simpler questions from the same walk. A caller grows the chain with
// TANEShareSnapSelectorAdd, hands it to TANEShareSnapList and releases it with
// TANEShareSnapEnumFree. Each selector gets the name, the attributes and its own arg: a negative
// result aborts the listing, 0 drops the snapshot, a positive one passes it on. Creation time has
// no place in that signature, so it travels in a thread-local.
struct TANESNAPCHAIN {
  struct Link {
    TANESNAPSELECTOR fn;
    void* arg;
  };
  std::vector<Link> links;
};

namespace {

// Creation time of the snapshot being selected (the time selector reads it).
thread_local long tCurrentOtime = 0;

bool IsPlatformSelector(TANESNAPSELECTOR fn) {
  return fn == TANEShareSnapAttrSelector || fn == TANEShareSnapCommonSelector ||
         fn == TANEShareSnapTimeSelector;
}

// The caller owns the returned hash and frees it with KLIBCSzHashFree.
PKLIBSZHASH ToHash(const tane::snap::Attrs& attrs) {
  PKLIBSZHASH h = KLIBCSzHashAlloc(16);
  if (!h) return nullptr;
  for (const auto& kv : attrs) h->map[kv.first] = kv.second;
  return h;
}

}  // namespace

int TANEShareSnapSelectorAdd(PTANESNAPCHAIN* chain, TANESNAPSELECTOR selector, void* arg) {
  TANE_FAULT_POINT("TANEShareSnapSelectorAdd");
  if (!chain || !selector) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  // The first call makes the chain, so the caller's pointer must start out null: any other value
  // is used as an existing chain.
  if (!*chain) {
    *chain = tane::NewOrOom<TANESNAPCHAIN>();
    if (!*chain) return -1;
  }
  (*chain)->links.push_back({selector, arg});
  return 0;
}

// Null is fine here. The links hold bare arg pointers that are not freed, so the caller keeps them
// valid during a listing and disposes of them itself.
void TANEShareSnapEnumFree(PTANESNAPCHAIN chain) { delete chain; }

int TANEShareSnapAttrSelector(const char* time, PKLIBSZHASH attrs, void* expr) {
  const char* e = static_cast<const char*>(expr);
  const char* op = e ? strstr(e, "==") : nullptr;
  bool equal = true;
  if (!op && e) {
    op = strstr(e, "!=");
    equal = false;
  }
  // An operator at the very start means an empty key: "==x" is refused, while "a==x" gives key "a"
  // and wanted value "x". Spaces are not trimmed.
  if (!op || op == e) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  std::string key(e, op - e);
  std::string want(op + 2);
  tane::snap::Attrs a;
  if (attrs) a.insert(attrs->map.begin(), attrs->map.end());
  bool same = tane::snap::AttrOrDefault(a, key) == want;
  return same == equal ? 1 : 0;
}

int TANEShareSnapCommonSelector(const char* time, PKLIBSZHASH attrs, void* sortedList) {
  PKLIBSZLIST list = static_cast<PKLIBSZLIST>(sortedList);
  if (!list || !time) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  const char* ruuid = attrs ? KLIBCSzHashGetValue(attrs, TANE_SNAP_ATTR_RUUID) : nullptr;
  std::string probe = std::string(time) + "=" + (ruuid ? ruuid : "");
  auto begin = list->items.begin(), end = list->items.begin() + list->nItem;
  // A binary search, so the list must be sorted by std::string order or matches are missed. Name
  // "s1" with ruuid "ab" looks for "s1=ab"; without a ruuid it looks for "s1=".
  auto it = std::lower_bound(begin, end, probe);
  return it != end && *it == probe ? 1 : 0;
}

int TANEShareSnapTimeSelector(const char* time, PKLIBSZHASH attrs, void* expr) {
  const char* e = static_cast<const char*>(expr);
  // The two-character operators come first: were "<" tried before "<=", "<=5" would leave "=5",
  // which is no number.
  static const char* const kOps[] = {"<=", ">=", "==", "<", ">"};
  const char* op = nullptr;
  for (const char* candidate : kOps) {
    if (e && !strncmp(e, candidate, strlen(candidate))) {
      op = candidate;
      break;
    }
  }
  char* endp = nullptr;
  long value = op ? strtol(e + strlen(op), &endp, 10) : 0;
  // Refuses a missing number (">=" leaves endp where it started) and trailing text (">=12x" stops
  // at the x). Testing op first keeps the null endp from being read.
  if (!op || endp == e + strlen(op) || *endp) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  // TANEShareSnapList sets this just before calling the selectors, so the comparison has meaning
  // only inside a listing on the same thread. It works in whole seconds.
  long t = tCurrentOtime;
  bool keep = !strcmp(op, "<=")   ? t <= value
              : !strcmp(op, ">=") ? t >= value
              : !strcmp(op, "==") ? t == value
              : !strcmp(op, "<")  ? t < value
                                  : t > value;
  return keep ? 1 : 0;
}

int TANEShareSnapList(PTANESHARE share, PKLIBSZLIST* list, PTANESNAPCHAIN chain) {
  TANE_FAULT_POINT("TANEShareSnapList");
  std::string entity;
  if (!list || !*list) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  if (!tane::snap::CapableEntity(share, &entity)) return -1;
  std::vector<tane::snap::SnapEntry> disk;
  std::map<std::string, tane::snap::Attrs> attrs;
  if (!tane::snap::WalkDisk(*share, &disk) || !tane::snap::LoadAllAttrs(share->szUuid, &attrs))
    return -1;
  // Platform selectors first, so that a caller's collecting selector sees only what they keep.
  std::vector<TANESNAPCHAIN::Link> order;
  if (chain) {
    // Two passes keep the links of each group in the order they were added.
    for (const auto& l : chain->links)
      if (IsPlatformSelector(l.fn)) order.push_back(l);
    for (const auto& l : chain->links)
      if (!IsPlatformSelector(l.fn)) order.push_back(l);
  }
  int pushed = 0;
  for (const auto& snap : disk) {
    // A snapshot without stored attributes gets an empty entry here, so its selectors see an empty
    // hash, not a null one.
    PKLIBSZHASH h = ToHash(attrs[snap.name]);
    if (!h) return -1;
    tCurrentOtime = snap.otime.tv_sec;
    bool keep = true;
    for (const auto& l : order) {
      int r = l.fn(snap.name.c_str(), h, l.arg);
      // One failing selector ends the whole listing; names pushed before it stay in the caller's
      // list.
      if (r < 0) {
        KLIBCSzHashFree(h);
        return -1;
      }
      if (r == 0) {
        keep = false;
        break;
      }
    }
    // The hash lives for one snapshot only: a selector that wants to keep a value must copy it.
    KLIBCSzHashFree(h);
    if (keep) {
      if (KLIBCSzListPush(list, snap.name.c_str()) < 0) return -1;
      ++pushed;
    }
  }
  return pushed;
}

int TANEShareSnapGetLatest(PTANESHARE share, char* buf, int size) {
  TANE_FAULT_POINT("TANEShareSnapGetLatest");
  std::string entity;
  if (!buf || size <= 0) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  if (!tane::snap::CapableEntity(share, &entity)) return -1;
  std::vector<tane::snap::SnapEntry> disk;
  if (!tane::snap::WalkDisk(*share, &disk)) return -1;
  // No snapshot gives 0 with buf untouched, so callers read buf only after a 1.
  if (disk.empty()) return 0;
  // Takes the first entry as the newest, which depends on the walk's newest-first order.
  if (KLIBCStrPut(buf, size, disk.front().name.c_str()) < 0) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  return 1;
}

int TANEShareSnapGetSnapCount(PTANESHARE share, int* count, int flags) {
  TANE_FAULT_POINT("TANEShareSnapGetSnapCount");
  std::string entity;
  if (!count) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  if (!tane::snap::CapableEntity(share, &entity)) return -1;
  std::vector<tane::snap::SnapEntry> disk;
  if (!tane::snap::WalkDisk(*share, &disk)) return -1;
  *count = static_cast<int>(disk.size());
  return 0;
}

// The action mask is both input and output: bits are only ever cleared, so the caller fills it
// beforehand.
int TANEShareSnapBlackList(PTANESHARE share, int* action) {
  TANE_FAULT_POINT("TANEShareSnapBlackList");
  std::string entity;
  if (!action) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  if (!tane::snap::CapableEntity(share, &entity)) return -1;
  // The snapshots of an encrypted share hold cipher text: browsing them shows nothing useful.
  if (share->fStatus & TANE_SHARE_ST_ENCRYPTED) *action &= ~TANE_SNAP_ACTION_BROWSE;
  return 0;
}
