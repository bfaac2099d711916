// Services: records in the store, with the shares they use and their pause reasons.
#include "tane/service/service.h"

#include <unistd.h>

#include <cstring>

#include "share/share_store.h"
#include "base/store.h"
#include "tane/base/error.h"
#include "tane/file_service/file_service.h"
#include "tane/base/testing.h"

using tane::store::Stmt;

namespace {

// Keeps the service records in the store: each service's settings, the shares it uses, the reasons
// it is paused for, and a reload count per service type. Reads tell a missing row from a failed
// query by asking ok() once Step() returns false. Adding and removing a service touch several
// tables, so they run in a Txn and count only when Commit succeeds. Pauses, resumes and reloads
// are recorded first and then, where they concern the file service, passed on through
// TANEFileServiceApply.
tane::store::Schema kServices(
    "CREATE TABLE IF NOT EXISTS services ("
    " id TEXT PRIMARY KEY,"
    " display_name TEXT NOT NULL DEFAULT '',"
    " enabled INTEGER NOT NULL DEFAULT 1,"
    " user_controllable INTEGER NOT NULL DEFAULT 1)");
// share_key holds the result of tane::share::Key, not the name as given, so lookups must convert
// the name the same way.
tane::store::Schema kServiceShares(
    "CREATE TABLE IF NOT EXISTS service_shares ("
    " service TEXT NOT NULL, share_key TEXT NOT NULL, PRIMARY KEY(service, share_key))");
// One row per service and reason lets several callers pause a service independently; each reason
// is lifted by itself.
tane::store::Schema kServicePauses(
    "CREATE TABLE IF NOT EXISTS service_pauses ("
    " service TEXT NOT NULL, reason TEXT NOT NULL, PRIMARY KEY(service, reason))");
tane::store::Schema kServiceReloads(
    "CREATE TABLE IF NOT EXISTS service_reloads ("
    " type INTEGER PRIMARY KEY, count INTEGER NOT NULL DEFAULT 0)");

// 1 when the service exists, 0 when not (error 0x1500), -1 on failure.
int Exists(const char* id) {
  Stmt q("SELECT 1 FROM services WHERE id = ?1");
  q.Bind(1, id);
  if (q.Step()) return 1;
  // After a failed query the store's failure must not be mistaken for "not found", so the
  // not-found error is set only when the query itself went well.
  if (!q.ok()) return -1;
  KLIBCErrSet(TANE_ERR_NOT_FOUND);
  return 0;
}

// The integer column col of the service, 0 when unknown, -1 on failure.
int Flag(const char* id, const char* sql) {
  if (!id) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  Stmt q(sql);
  q.Bind(1, id);
  // Any nonzero value becomes 1. An unknown service reads as 0, the same as a cleared flag.
  if (q.Step()) return q.Int(0) ? 1 : 0;
  return q.ok() ? 0 : -1;
}

// A pause or resume of the file service itself reaches the running smbd.
int ReachFileService(const char* id) {
  // For other services a pause is only a record, which they or their callers have to look up.
  if (strcmp(id, "smbd") != 0) return 0;
  return TANEFileServiceApply();
}

// The file services read the records again: the configuration is written from the records
// the caller sees and smbd reloads it. Inside a request's WriteScope that is before its
// commit; should the commit fail, the service is written again from what stands then.
int ReloadFileService() {
  if (!TANEFileServiceActive()) return 0;
  // The hook is registered before the apply, so it is in place even when the apply below fails.
  tane::store::OnScopeCommitFailure([] { TANEFileServiceApply(); });
  return TANEFileServiceApply();
}

}  // namespace

// Adds a service or overwrites the one with the same id. The share list is replaced, not merged: a
// service with shares a and b, added again with b and c, ends with b and c. Pause reasons are left
// alone, so a paused service stays paused.
int TANEServiceAdd(const TANESERVICE& s) {
  TANE_FAULT_POINT("TANEServiceAdd");
  if (s.id.empty()) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  tane::store::Txn txn;
  if (!txn.ok()) return -1;
  Stmt q(
      "INSERT INTO services(id, display_name, enabled, user_controllable) VALUES(?1, ?2, ?3, ?4)"
      " ON CONFLICT(id) DO UPDATE SET display_name = ?2, enabled = ?3, user_controllable = ?4");
  q.Bind(1, s.id)
      .Bind(2, s.displayName)
      .Bind(3, int64_t{s.enabled})
      .Bind(4, int64_t{s.userControllable});
  Stmt del("DELETE FROM service_shares WHERE service = ?1");
  del.Bind(1, s.id);
  if (!q.Run() || !del.Run()) return -1;
  for (const std::string& share : s.shares) {
    // Two spellings with the same share key would break the primary key; OR IGNORE folds them into
    // one row.
    Stmt ins("INSERT OR IGNORE INTO service_shares(service, share_key) VALUES(?1, ?2)");
    ins.Bind(1, s.id).Bind(2, tane::share::Key(share));
    if (!ins.Run()) return -1;
  }
  return txn.Commit() ? 0 : -1;
}

int TANEServiceRemove(const char* id) {
  TANE_FAULT_POINT("TANEServiceRemove");
  if (!id) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  tane::store::Txn txn;
  if (!txn.ok()) return -1;
  // Run inside the transaction, so the check and the deletes belong together. An unknown id fails
  // with the not-found error that Exists sets.
  int e = Exists(id);
  if (e <= 0) return -1;
  // The pauses go too, otherwise a service added later under the same id would start out paused.
  for (const char* sql :
       {"DELETE FROM services WHERE id = ?1", "DELETE FROM service_shares WHERE service = ?1",
        "DELETE FROM service_pauses WHERE service = ?1"}) {
    Stmt q(sql);
    q.Bind(1, id);
    if (!q.Run()) return -1;
  }
  return txn.Commit() ? 0 : -1;
}

int TANEServiceEnum(PKLIBSZLIST* list) {
  TANE_FAULT_POINT("TANEServiceEnum");
  if (!list || !*list) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  Stmt q("SELECT id FROM services ORDER BY id");
  int n = 0;
  while (q.Step()) {
    // When a push fails, the ids pushed before it remain in the caller's list.
    if (KLIBCSzListPush(list, q.Text(0).c_str()) < 0) return -1;
    ++n;
  }
  return q.ok() ? n : -1;
}

int KLIBServiceIsEnabled(const char* id) {
  TANE_FAULT_POINT("KLIBServiceIsEnabled");
  return Flag(id, "SELECT enabled FROM services WHERE id = ?1");
}

int TANEServiceIsUserControllable(const char* id) {
  TANE_FAULT_POINT("TANEServiceIsUserControllable");
  return Flag(id, "SELECT user_controllable FROM services WHERE id = ?1");
}

int KLIBServicecfgDisplayNameGet(const char* id, char* buf, int size) {
  TANE_FAULT_POINT("KLIBServicecfgDisplayNameGet");
  if (!id || !buf || size <= 0) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  Stmt q("SELECT display_name FROM services WHERE id = ?1");
  q.Bind(1, id);
  if (!q.Step()) {
    if (q.ok()) KLIBCErrSet(TANE_ERR_NOT_FOUND);
    return -1;
  }
  std::string name = q.Text(0);
  // The terminating zero needs a byte as well: a name of 4 bytes needs size 5. A name that does
  // not fit is an error, not cut short.
  if (static_cast<int>(name.size()) >= size) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  memcpy(buf, name.c_str(), name.size() + 1);
  return static_cast<int>(name.size());
}

int TANEServiceResourceReverseTraversal(const char* resource, int type, PKLIBSZLIST* list) {
  TANE_FAULT_POINT("TANEServiceResourceReverseTraversal");
  if (!resource || !list || !*list || type != TANE_RESOURCE_SHARE) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  Stmt q("SELECT service FROM service_shares WHERE share_key = ?1 ORDER BY service");
  q.Bind(1, tane::share::Key(resource));
  while (q.Step()) {
    if (KLIBCSzListPush(list, q.Text(0).c_str()) < 0) return -1;
  }
  // Success is 0 even when no service uses the share; the caller has to look at the list, as no
  // count is returned.
  return q.ok() ? 0 : -1;
}

int KLIBServicePauseByReason(const char* id, const char* reason) {
  TANE_FAULT_POINT("KLIBServicePauseByReason");
  if (!id || !reason) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  if (Exists(id) <= 0) return -1;
  // Pausing twice for the same reason leaves one row, so a single resume lifts it; the calls are
  // not counted.
  Stmt q("INSERT OR IGNORE INTO service_pauses(service, reason) VALUES(?1, ?2)");
  q.Bind(1, id).Bind(2, reason);
  if (!q.Run()) return -1;
  return ReachFileService(id);
}

int KLIBServiceResumeByReason(const char* id, const char* reason) {
  TANE_FAULT_POINT("KLIBServiceResumeByReason");
  if (!id || !reason) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  if (Exists(id) <= 0) return -1;
  // Only this reason is removed, and the service stays paused for any others. A reason that was
  // never set deletes nothing and still succeeds.
  Stmt q("DELETE FROM service_pauses WHERE service = ?1 AND reason = ?2");
  q.Bind(1, id).Bind(2, reason);
  if (!q.Run()) return -1;
  return ReachFileService(id);
}

int TANEServiceIsPausedByReason(const char* id, const char* reason) {
  TANE_FAULT_POINT("TANEServiceIsPausedByReason");
  if (!id || !reason) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  // Answers for this one reason only: 0 does not mean the service is running, as another reason
  // may hold it, and an unknown service gives 0 too.
  Stmt q("SELECT 1 FROM service_pauses WHERE service = ?1 AND reason = ?2");
  q.Bind(1, id).Bind(2, reason);
  if (q.Step()) return 1;
  return q.ok() ? 0 : -1;
}

int TANEServiceTypeReload(int type) {
  TANE_FAULT_POINT("TANEServiceTypeReload");
  // Tests hold a caller here (the end of a move) to signal it there.
  long delayMs = 0;
  if (TANETestAnswered("TANEServiceTypeReload.delay_ms", &delayMs) && delayMs > 0)
    usleep(static_cast<useconds_t>(delayMs) * 1000);
  // The first reload of a type inserts 1 and later ones add to it. The count goes up before the
  // file service is reached, so it counts requests, including those whose reload then fails.
  Stmt q(
      "INSERT INTO service_reloads(type, count) VALUES(?1, 1)"
      " ON CONFLICT(type) DO UPDATE SET count = count + 1");
  q.Bind(1, int64_t{type});
  if (!q.Run()) return -1;
  return type == TANE_SERVICE_TYPE_FILE_SHARING ? ReloadFileService() : 0;
}

long TANEServiceTypeReloadCount(int type) {
  TANE_FAULT_POINT("TANEServiceTypeReloadCount");
  Stmt q("SELECT count FROM service_reloads WHERE type = ?1");
  q.Bind(1, int64_t{type});
  if (q.Step()) return static_cast<long>(q.Int(0));
  // A type that was never reloaded has no row and gives 0, with no error set here.
  return q.ok() ? 0 : -1;
}
