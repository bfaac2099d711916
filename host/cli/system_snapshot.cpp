// `tanectl system snapshot`: snapshots of a shared folder from the shell and the scheduled
// snapshot that the task scheduler runs (through /usr/tane/bin/tanesnapschedtask.sh).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "system_args.h"
#include "system_command.h"
#include "tane/base/error.h"
#include "tane/base/list.h"
#include "tane/share/record.h"
#include "tane/snapshot/snapshot.h"

namespace tane {
namespace host {
namespace {

const char kUsage[] =
    "snapshot take [--desc TEXT] [--lock] NAME | snapshot scheduled [--] NAME | "
    "snapshot list NAME | snapshot retention NAME KEEP_COUNT KEEP_DAYS";

int Fail(const char* what) { return FailAs("tanectl system snapshot", what); }

// Takes a snapshot with *attrs; prints its name. by: "user" or "schedule".
int Take(PTANESHARE share, PKLIBSZHASH* attrs, const char* by) {
  // Zeroed so that the log call below gets a terminated, empty name if the creation fails before
  // writing one.
  char time[1024] = {0};
  int rc = TANEShareSnapCreate(share, time, sizeof(time), attrs);
  // Saved before the log call, which may change the current error; it is put back below so that
  // Fail reports why the snapshot failed.
  int err = KLIBCErrGet();
  // Both outcomes are logged, so this comes before the failure return.
  TANEShareSnapCreateLogSet(share, time, by, rc == 0);
  if (rc < 0) {
    KLIBCErrSet(err);
    return Fail("taking the snapshot");
  }
  printf("%s\n", time);
  return 0;
}

int RunSnapshot(int argc, char** argv) {
  if (argc < 3) return Bad(kUsage);
  std::string sub = argv[1];
  std::vector<std::string> args;
  bool lock = false, words = false;
  const char* desc = nullptr;
  // Sorts the words after the subcommand into options and positional arguments: "take --desc trip
  // --lock photo" gives desc "trip", lock true and args {"photo"}. After the first "--" every word
  // is positional, so "scheduled -- --lock" names a share called "--lock".
  for (int i = 2; i < argc; ++i) {
    if (!words && !strcmp(argv[i], "--")) {
      words = true;
    } else if (!words && sub == "take" && !strcmp(argv[i], "--lock")) {
      lock = true;
    } else if (!words && sub == "take" && !strcmp(argv[i], "--desc") && i + 1 < argc) {
      // Steps over the text as well, so that it isn't also taken as a name; the last --desc wins.
      desc = argv[++i];
    } else {
      args.push_back(argv[i]);
    }
  }
  // An unknown subcommand also passes with one argument; the final else below turns it away, after
  // the share has been read.
  size_t want = sub == "retention" ? 3 : 1;
  if (args.size() != want) return Bad(kUsage);
  ShareOwner share;
  if (TANEShareGet(args[0].c_str(), share.addr()) < 0) return Fail("reading the share");
  HashOwner attrs(KLIBCSzHashAlloc(16));
  int rc = 0;
  if (!attrs) {
    rc = Fail("allocating");
  } else if (sub == "take") {
    // An attribute that cannot be kept fails the snapshot rather than leave it out.
    if ((desc && KLIBCSzHashSetValue(attrs.addr(), TANE_SNAP_ATTR_DESC, desc) < 0) ||
        (lock && KLIBCSzHashSetValue(attrs.addr(), TANE_SNAP_ATTR_LOCK, "true") < 0))
      rc = Fail("setting the attributes");
    else
      rc = Take(share.get(), attrs.addr(), "user");
  } else if (sub == "scheduled") {
    if (KLIBCSzHashSetValue(attrs.addr(), TANE_SNAP_ATTR_SCHEDULE, "true") < 0)
      rc = Fail("setting the attributes");
    else
      rc = Take(share.get(), attrs.addr(), "schedule");
    // Retention runs only after a snapshot succeeded. If it fails, the command fails too, though
    // the new snapshot exists and its name is already printed.
    if (rc == 0 && TANERETENTIONApplyShare(share.get()) < 0) {
      rc = Fail("applying the retention policy");
    }
  } else if (sub == "list") {
    ListOwner list(KLIBCSzListAlloc(64));
    if (!list || TANEShareSnapList(share.get(), list.addr(), nullptr) < 0) {
      rc = Fail("listing");
    } else {
      for (int i = 0; i < list->nItem; ++i) printf("%s\n", KLIBCSzListGet(list.get(), i));
    }
  } else if (sub == "retention") {
    char* end1 = nullptr;
    char* end2 = nullptr;
    long count = strtol(args[1].c_str(), &end1, 10), days = strtol(args[2].c_str(), &end2, 10);
    // strtol stops at the first character it can't use, so "7d" leaves end at "d" and is refused,
    // while "7" ends at the terminator. Zero is accepted, negative numbers are not.
    if (*end1 || *end2 || count < 0 || days < 0) {
      rc = Bad(kUsage);
    } else if (TANERETENTIONSetShare(args[0].c_str(), static_cast<int>(count),
                                     static_cast<int>(days)) < 0) {
      rc = Fail("setting the retention policy");
    }
  } else {
    rc = Bad(kUsage);
  }
  return rc;
}

SystemVerb kSnapshot("snapshot", kUsage, RunSnapshot);

}  // namespace
}  // namespace host
}  // namespace tane
