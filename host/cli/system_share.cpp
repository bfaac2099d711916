// `tanectl system` verbs for share facts that services and the storage manager set:
// read-only registrations, the synchronised-share list, service-share names, and the
// cluster, Windows-ACL and skip-SMB flags of a share record.
#include <cstdio>
#include <cstring>
#include <string>

#include "system_args.h"
#include "system_command.h"
#include "tane/base/error.h"
#include "tane/share/record.h"
#include "tane/share/attr.h"

namespace tane {
namespace host {
namespace {

// "add"/"on" -> 1, "remove"/"off" -> 0, else -1.
int Switch(const char* word) {
  if (!strcmp(word, "add") || !strcmp(word, "on")) return 1;
  if (!strcmp(word, "remove") || !strcmp(word, "off")) return 0;
  return -1;
}

const char kReadOnlyUsage[] =
    "share-readonly add NAME SUBSCRIBER REASON | share-readonly remove NAME SUBSCRIBER";

// The verb itself is argv[0], so "share-readonly add photo backup busy" has argc 5 and the remove
// form, which takes no reason, has 4. A word or count that fits neither form falls through to the
// usage text.
int RunReadOnly(int argc, char** argv) {
  // The count is tested first so that argv[1] is read only when it exists; -1 matches neither
  // branch below.
  int on = argc >= 4 ? Switch(argv[1]) : -1;
  if (on == 1 && argc == 5) {
    return TANEShareAttrReadOnlyReg(argv[2], argv[3], argv[4]) < 0 ? Fail("registering") : 0;
  }
  if (on == 0 && argc == 4) {
    return TANEShareAttrReadOnlyUnreg(argv[2], argv[3]) < 0 ? Fail("unregistering") : 0;
  }
  return Bad(kReadOnlyUsage);
}

int RunSynced(int argc, char** argv) {
  // The 1 or 0 from Switch is handed on as the new state, so one call serves both adding and
  // removing.
  int on = argc == 3 ? Switch(argv[1]) : -1;
  if (on < 0) return Bad("synced-share add|remove NAME");
  return TANES2SSyncedShareSet(argv[2], on) < 0 ? Fail("changing the synchronised list") : 0;
}

int RunServiceName(int argc, char** argv) {
  int on = argc == 3 ? Switch(argv[1]) : -1;
  if (on < 0) return Bad("service-share add|remove NAME");
  return TANEShareServiceNameSet(argv[2], on) < 0 ? Fail("changing the service names") : 0;
}

const char kFlagUsage[] = "share-flag NAME cluster|win-acl|skip-smb on|off";

// Reads the share's record, changes one flag in memory and writes the record back. Here the on/off
// word comes last, after the flag's name.
int RunFlag(int argc, char** argv) {
  int on = argc == 4 ? Switch(argv[3]) : -1;
  if (on < 0) return Bad(kFlagUsage);
  ShareOwner share;
  if (TANEShareGet(argv[1], share.addr()) < 0) return Fail("reading the share");
  int r = 0;
  if (!strcmp(argv[2], "cluster")) {
    if (on) {
      // Only this bit changes; the other status bits go back as they were read.
      share->fStatus |= TANE_SHARE_ST_CLUSTER;
    } else {
      share->fStatus &= ~TANE_SHARE_ST_CLUSTER;
    }
  } else if (!strcmp(argv[2], "win-acl")) {
    r = KLIBShareIsWinShareSet(share.get(), on);
  } else if (!strcmp(argv[2], "skip-smb")) {
    r = KLIBShareIsSkipSmbPermSet(share.get(), on);
  } else {
    // Leaves before the update, so an unknown flag name writes nothing.
    return Bad(kFlagUsage);
  }
  // A setter that failed skips the write, and its negative result is reported by the same message
  // as a failed update.
  if (r == 0) r = TANEShareUpdate(share.get());
  return r < 0 ? Fail("updating the share") : 0;
}

SystemVerb kReadOnly("share-readonly", kReadOnlyUsage, RunReadOnly);
SystemVerb kSynced("synced-share", "synced-share add|remove NAME", RunSynced);
SystemVerb kServiceName("service-share", "service-share add|remove NAME", RunServiceName);
SystemVerb kFlag("share-flag", kFlagUsage, RunFlag);

}  // namespace
}  // namespace host
}  // namespace tane
