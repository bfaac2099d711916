// Feasibility rules: which operations on which folders conflict with other features; a move
// or transform also conflicts (softly) with the processes that hold the folder.
#include <string>
#include <vector>

#include "share/share_store.h"
#include "store/store.h"
#include "tane/error.h"
#include "tane/service.h"
#include "tane/share_move.h"
#include "tane/testing.h"

using tane::store::Stmt;

namespace {
tane::store::Schema kRules(
    "CREATE TABLE IF NOT EXISTS feasibility_rules ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " operation INTEGER NOT NULL,"
    " folder_key TEXT NOT NULL,"  // caseless key of the folder, or "*"
    " level INTEGER NOT NULL,"
    " text TEXT NOT NULL)");
}  // namespace

int TANEFeasibilityRuleAdd(int op, const char* folder, int level, const char* text) {
  TANE_FAULT_POINT("TANEFeasibilityRuleAdd");
  if (!folder || !*folder || !text ||
      (level != TANE_FEASIBILITY_HARD && level != TANE_FEASIBILITY_SOFT)) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  std::string key = std::string(folder) == "*" ? "*" : tane::share::Key(folder);
  Stmt q(
      "INSERT INTO feasibility_rules(operation, folder_key, level, text) VALUES(?1, ?2, ?3, ?4)");
  q.Bind(1, int64_t{op}).Bind(2, key).Bind(3, int64_t{level}).Bind(4, text);
  return q.Run() ? 0 : -1;
}

int TANEFeasibilityRuleClear(int op) {
  TANE_FAULT_POINT("TANEFeasibilityRuleClear");
  Stmt q(op < 0 ? "DELETE FROM feasibility_rules"
                : "DELETE FROM feasibility_rules WHERE operation = ?1");
  if (op >= 0) q.Bind(1, int64_t{op});
  return q.Run() ? 0 : -1;
}

int TANEFeasibilityCheck(int op, int level, PKLIBSZLIST* list, const char* name, const char*,
                         const char*, const char*) {
  TANE_FAULT_POINT("TANEFeasibilityCheck");
  if (!list || !*list || !name ||
      (level != TANE_FEASIBILITY_HARD && level != TANE_FEASIBILITY_SOFT)) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  Stmt q(
      "SELECT text FROM feasibility_rules WHERE operation = ?1 AND level = ?2"
      " AND (folder_key = ?3 OR folder_key = '*') ORDER BY id");
  q.Bind(1, int64_t{op}).Bind(2, int64_t{level}).Bind(3, tane::share::Key(name));
  int n = 0;
  while (q.Step()) {
    if (KLIBCSzListPush(list, q.Text(0).c_str()) < 0) return -1;
    ++n;
  }
  if (!q.ok()) return -1;
  // A move or transform waits for the processes holding the folder before its switch.
  if (level == TANE_FEASIBILITY_SOFT &&
      (op == TANE_FEASIBILITY_MOVE || op == TANE_FEASIBILITY_TRANSFORM)) {
    std::vector<std::string> holders;
    if (TANEShareMoveHolders(name, &holders) < 0) KLIBCErrClear();
    for (const std::string& h : holders) {
      if (KLIBCSzListPush(list, ("in use by " + h).c_str()) < 0) return -1;
      ++n;
    }
  }
  return n;
}
