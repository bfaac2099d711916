// Shares as the key manager sees them: a share's folder, the share holding a path, the
// encrypted shares by UUID.
#include <cstdio>
#include <cstring>

#include "share/share_store.h"
#include "tane/base/error.h"
#include "tane/keystore/keystore.h"
#include "tane/share/attr.h"
#include "tane/base/testing.h"

// Answers lookups over the share records: a share's folder, the share holding a path, and a
// UUID-to-name map of the encrypted shares. The last two walk the records through
// tane::share::ForEach and return -1 when the walk fails. The pointer returned here points into
// the share's own szPath, so it must not outlive the share or a change to that string.
const char* KLIBSharePathGet(PTANESHARE share) {
  if (!share) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return nullptr;
  }
  return share->szPath.c_str();
}

int TANEShareNamePathGet(const char* path, char* name, int nameSize, char* sharePath,
                         int pathSize) {
  TANE_FAULT_POINT("TANEShareNamePathGet");
  if (!path || !name || !sharePath || nameSize <= 0 || pathSize <= 0) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  const std::string p(path);
  std::string bestName, bestPath;
  if (!tane::share::ForEach([&](TANESHARE* s) {
        const std::string& sp = s->szPath;
        // The slash test keeps /v/photos out of a share at /v/photo: the prefix matches, but the
        // next character is "s".
        const bool inside =
            !sp.empty() && (p == sp || (p.size() > sp.size() && p.compare(0, sp.size(), sp) == 0 &&
                                        p[sp.size()] == '/'));
        // Of nested shares the deepest wins, in whatever order they come: with /v/a and /v/a/b,
        // the path /v/a/b/c gives /v/a/b.
        if (inside && sp.size() > bestPath.size()) {
          bestName = s->szName;
          bestPath = sp;
        }
        return true;
      }))
    return -1;
  if (bestPath.empty()) {
    KLIBCErrSet(TANE_ERR_SHARE_NOT_FOUND);
    return -1;
  }
  // Both sizes are checked before either copy, so a failure leaves both buffers untouched; >=
  // keeps room for the terminating zero.
  if (bestName.size() >= static_cast<size_t>(nameSize) ||
      bestPath.size() >= static_cast<size_t>(pathSize)) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  memcpy(name, bestName.c_str(), bestName.size() + 1);
  memcpy(sharePath, bestPath.c_str(), bestPath.size() + 1);
  return 0;
}

int TANEShareEncShareUuidMapBuild(std::map<std::string, std::string>& map) {
  TANE_FAULT_POINT("TANEShareEncShareUuidMapBuild");
  map.clear();
  if (!tane::share::ForEach([&map](TANESHARE* s) {
        if ((s->fStatus & TANE_SHARE_ST_ENCRYPTED) && !s->szUuid.empty())
          map[s->szUuid] = s->szName;
        return true;
      }))
    return -1;
  return static_cast<int>(map.size());
}
