// The system event log in the store.
#include "tane/system/eventlog.h"

#include <ctime>

#include "base/store.h"
#include "tane/base/error.h"
#include "tane/base/testing.h"

using tane::store::Stmt;

namespace {
tane::store::Schema kEvents(
    "CREATE TABLE IF NOT EXISTS event_log ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " time INTEGER NOT NULL,"
    " category INTEGER NOT NULL,"
    " level INTEGER NOT NULL,"
    " event INTEGER NOT NULL,"
    " a1 TEXT, a2 TEXT, a3 TEXT, a4 TEXT)");
}  // namespace

int TANELogSet1(int category, int level, unsigned int event, const char* a1, const char* a2,
                const char* a3, const char* a4) {
  TANE_FAULT_POINT("TANELogSet1");
  Stmt q(
      "INSERT INTO event_log(time, category, level, event, a1, a2, a3, a4)"
      " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  q.Bind(1, static_cast<int64_t>(time(nullptr))).Bind(2, int64_t{category});
  q.Bind(3, int64_t{level}).Bind(4, static_cast<int64_t>(event));
  q.Bind(5, a1).Bind(6, a2).Bind(7, a3).Bind(8, a4);
  return q.Run() ? 0 : -1;
}

int TANELogList(int limit, std::vector<TANELOGEVENT>* out) {
  TANE_FAULT_POINT("TANELogList");
  if (!out || limit < 0) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  out->clear();
  Stmt q(
      "SELECT time, category, level, event, a1, a2, a3, a4 FROM event_log"
      " ORDER BY id DESC LIMIT ?1");
  q.Bind(1, int64_t{limit});
  while (q.Step()) {
    TANELOGEVENT e;
    e.time = q.Int(0);
    e.category = static_cast<int>(q.Int(1));
    e.level = static_cast<int>(q.Int(2));
    e.event = static_cast<unsigned int>(q.Int(3));
    for (int i = 0; i < 4; ++i) e.args[i] = q.Text(4 + i);
    out->push_back(e);
  }
  return q.ok() ? static_cast<int>(out->size()) : -1;
}
