// Requests to the indexing service: one row per path asked for (with its flags) in the
// record store, listed in the order asked.
#include <string>

#include "base/store.h"
#include "tane/base/error.h"
#include "tane/system/index.h"
#include "tane/base/testing.h"

using tane::store::Stmt;

namespace {
tane::store::Schema kRequests(
    "CREATE TABLE IF NOT EXISTS index_requests ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, path TEXT NOT NULL, flags INTEGER NOT NULL)");
}  // namespace

int KLIBTaneIndexAdd(const char* path, int flags) {
  TANE_FAULT_POINT("KLIBTaneIndexAdd");
  if (!path || !*path) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  Stmt q("INSERT INTO index_requests(path, flags) VALUES(?1, ?2)");
  q.Bind(1, path).Bind(2, int64_t{flags});
  return q.Run() ? 0 : -1;
}

int TANETaneIndexRequestEnum(PKLIBSZLIST* list) {
  TANE_FAULT_POINT("TANETaneIndexRequestEnum");
  if (!list || !*list) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  Stmt q("SELECT flags, path FROM index_requests ORDER BY id");
  int n = 0;
  while (q.Step()) {
    const std::string item = std::to_string(q.Int(0)) + ":" + q.Text(1);
    if (KLIBCSzListPush(list, item.c_str()) < 0) return -1;
    ++n;
  }
  return q.ok() ? n : -1;
}
