// `tanectl system start`: what the system does for its encrypted shares when it starts
// (run by scripts/demo before serving). Prints what it did; a share that failed is named on
// standard error and makes the exit status 1; 2 when the routine could not run.
#include <cstdio>

#include "system_args.h"
#include "system_command.h"
#include "tane/keystore/boot.h"
#include "tane/base/error.h"

namespace tane {
namespace host {
namespace {

int RunStart(int argc, char** argv) {
  if (argc != 1) return Bad("start");
  TANEBOOTREPORT report;
  if (TANEShareEncBootStart(&report) < 0) {
    fprintf(stderr, "tanectl system start: cannot run [0x%04X]%s\n",
            static_cast<unsigned>(KLIBCErrGet()),
            KLIBCErrGet() == TANE_ERR_LOCKED ? " (another start holds enc.share.lock)" : "");
    return 2;
  }
  for (const auto& line : report.done) printf("%s\n", line.c_str());
  for (const auto& line : report.skipped)
    fprintf(stderr, "tanectl system start: skipped %s\n", line.c_str());
  for (const auto& line : report.failed)
    fprintf(stderr, "tanectl system start: failed %s\n", line.c_str());
  return report.failed.empty() ? 0 : 1;
}

SystemVerb kStart("start", "start", RunStart);

}  // namespace
}  // namespace host
}  // namespace tane
