// Feasibility rules: which operations on which folders conflict with other features. The
// stored rules, and those the system always has: a move to another volume deletes the
// folder's snapshots, a move off btrfs leaves its snapshot schedule nothing to do, and a
// move or transform waits for the processes that hold the folder.
#include <cstdlib>
#include <string>
#include <vector>

#include "share/share_store.h"
#include "base/store.h"
#include "tane/base/error.h"
#include "tane/fs/fs.h"
#include "tane/system/sched.h"
#include "tane/service/service.h"
#include "tane/share/record.h"
#include "tane/folder/move.h"
#include "tane/snapshot/snapshot.h"
#include "tane/base/testing.h"

using tane::store::Stmt;

namespace {
// Keeps rules that attach a hard or soft level and a text to an operation on a folder, and answers
// a check with the texts of the rules that match. Adding and checking both turn the folder into
// its share key, so different spellings with one key meet.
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
  // The wildcard bypasses Key because the check compares the column with a literal '*'.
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
  // The statement for a negative op, which clears every operation's rules, has no parameter to
  // bind.
  if (op >= 0) q.Bind(1, int64_t{op});
  return q.Run() ? 0 : -1;
}

namespace {

// Whether the folder's scheduled snapshot task exists and is on.
bool ScheduleEnabled(const char* name) {
  char id[64] = {0};
  if (TANEShareSnapConfGet(name, "schedule_task_id", id, sizeof(id)) != 1 || !*id) return false;
  tane::SchedTaskOwner task(TANESchedTaskAllocFast());
  int enabled = 0;
  return task && TANESchedTaskLoad(task.get(), atol(id)) == 0 &&
         TANESchedCTaskIsEnabled(&enabled, task.get()) == 0 && enabled != 0;
}

// The soft conflicts of moving name from volume `from` to volume `to`: pushes each text and
// returns their number, or -1.
int MoveDropsSnapshots(PKLIBSZLIST* list, const char* name, const char* from, const char* to) {
  if (!from || !to || std::string(from) == to) return 0;
  tane::ShareOwner share;
  if (TANEShareGet(name, share.addr()) < 0) {
    KLIBCErrClear();  // no such folder: nothing of it is dropped
    return 0;
  }
  int count = 0;
  if (TANEShareSnapGetSnapCount(share.get(), &count, 0) < 0) count = 0;  // not snapshot-capable
  KLIBCErrClear();
  int n = 0;
  if (count > 0) {
    const std::string text = std::to_string(count) + (count == 1 ? " snapshot" : " snapshots") +
                             " of the folder will be deleted by the move, locked ones too";
    if (KLIBCSzListPush(list, text.c_str()) < 0) return -1;
    ++n;
  }
  if (TANEGetFSType(to, 0) != TANE_FS_BTRFS && ScheduleEnabled(name)) {
    if (KLIBCSzListPush(list,
                        "The folder's snapshot schedule will stop: the new volume cannot "
                        "hold snapshots") < 0)
      return -1;
    ++n;
  }
  KLIBCErrClear();
  return n;
}

}  // namespace

int TANEFeasibilityCheck(int op, int level, PKLIBSZLIST* list, const char* name, const char* a1,
                         const char* a2, const char*) {
  TANE_FAULT_POINT("TANEFeasibilityCheck");
  if (!list || !*list || !name ||
      (level != TANE_FEASIBILITY_HARD && level != TANE_FEASIBILITY_SOFT)) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  int n = 0;
  {
    Stmt q(
        "SELECT text FROM feasibility_rules WHERE operation = ?1 AND level = ?2"
        " AND (folder_key = ?3 OR folder_key = '*') ORDER BY id");
    q.Bind(1, int64_t{op}).Bind(2, int64_t{level}).Bind(3, tane::share::Key(name));
    while (q.Step()) {
      if (KLIBCSzListPush(list, q.Text(0).c_str()) < 0) return -1;
      ++n;
    }
    if (!q.ok()) return -1;
  }
  if (op == TANE_FEASIBILITY_MOVE && level == TANE_FEASIBILITY_SOFT) {
    const int dropped = MoveDropsSnapshots(list, name, a1, a2);
    if (dropped < 0) return -1;
    n += dropped;
  }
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
