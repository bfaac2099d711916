// `tanectl system check [--repair]`: what a crash left between the share records and their
// folders, and the store's integrity. One line per finding:
//   <kind> <name> <path> [repaired | left: <why>]
// Exit code 0 when nothing is left to mend, 1 when something is (or the check failed).
#include <cstdio>
#include <cstring>
#include <vector>

#include "system_args.h"
#include "system_command.h"
#include "tane/check/check.h"

namespace tane {
namespace host {
namespace {

const char kUsage[] = "check [--repair]";

int RunCheck(int argc, char** argv) {
  bool repair = false;
  if (argc == 2 && !strcmp(argv[1], "--repair")) {
    repair = true;
  } else if (argc != 1) {
    return Bad(kUsage);
  }
  std::vector<TANECHECKFINDING> findings;
  int left = TANESystemCheck(repair ? TANE_CHECK_REPAIR_ALL : TANE_CHECK_REPORT, &findings);
  if (left < 0) return Fail("checking the system");
  for (const TANECHECKFINDING& f : findings) {
    printf("%s %s %s", TANESystemCheckKindName(f.kind), f.name.empty() ? "-" : f.name.c_str(),
           f.path.c_str());
    if (f.repaired) {
      printf(" repaired\n");
    } else if (!f.detail.empty()) {
      printf(" left: %s\n", f.detail.c_str());
    } else {
      printf("\n");
    }
  }
  printf("check: %zu found, %d left\n", findings.size(), left);
  return left == 0 ? 0 : 1;
}

SystemVerb kCheck("check", kUsage, RunCheck);

}  // namespace
}  // namespace host
}  // namespace tane
