// `tanectl system` verbs of the services family: services and the folders they use,
// feasibility rules, the event log and the USB/SD-card copy destinations.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "system_args.h"
#include "system_command.h"
#include "tane/base/conf.h"
#include "tane/base/error.h"
#include "tane/system/eventlog.h"
#include "tane/base/list.h"
#include "tane/service/service.h"

namespace tane {
namespace host {
namespace {

const char kServiceUsage[] =
    "service add ID --name DISPLAY [--disabled] [--fixed] [--share NAME]... | remove ID | list";

// The list and remove forms are settled first by exact argument count; whatever is left must be an
// add with at least an ID.
int RunService(int argc, char** argv) {
  if (argc == 2 && !strcmp(argv[1], "list")) {
    ListOwner list(KLIBCSzListAlloc(16));
    if (!list || TANEServiceEnum(list.addr()) < 0) return Fail("service list");
    for (int i = 0; i < list->nItem; ++i) {
      const char* id = KLIBCSzListGet(list.get(), i);
      // Zero-filled so that the line below prints an empty name if the lookup writes nothing,
      // since its result is not checked.
      char name[512] = {0};
      KLIBServicecfgDisplayNameGet(id, name, sizeof(name));
      printf("%s\t%s\tenabled=%d\tcontrollable=%d\n", id, name, KLIBServiceIsEnabled(id),
             TANEServiceIsUserControllable(id));
    }
    return 0;
  }
  if (argc == 3 && !strcmp(argv[1], "remove")) {
    return TANEServiceRemove(argv[2]) < 0 ? Fail("service remove") : 0;
  }
  if (argc < 3 || strcmp(argv[1], "add") != 0) return Bad(kServiceUsage);
  TANESERVICE s;
  s.id = argv[2];
  // Options may come in any order. A repeated --share adds another folder, while a repeated --name
  // replaces the earlier one. A --name or --share that stands last without a value falls through
  // to the usage error. The service is added only after the whole loop, so a bad option leaves
  // nothing half done.
  for (int i = 3; i < argc; ++i) {
    if (!strcmp(argv[i], "--name") && i + 1 < argc) {
      s.displayName = argv[++i];
    } else if (!strcmp(argv[i], "--share") && i + 1 < argc) {
      s.shares.push_back(argv[++i]);
    } else if (!strcmp(argv[i], "--disabled")) {
      s.enabled = false;
    } else if (!strcmp(argv[i], "--fixed")) {
      s.userControllable = false;
    } else {
      return Bad(kServiceUsage);
    }
  }
  return TANEServiceAdd(s) < 0 ? Fail("service add") : 0;
}

const char kFeasibilityUsage[] = "feasibility add OP FOLDER hard|soft TEXT | clear [OP]";

int RunFeasibility(int argc, char** argv) {
  if (argc >= 2 && argc <= 3 && !strcmp(argv[1], "clear")) {
    // Without an OP, -1 is passed in place of an operation number.
    int op = argc == 3 ? atoi(argv[2]) : -1;
    return TANEFeasibilityRuleClear(op) < 0 ? Fail("feasibility clear") : 0;
  }
  if (argc != 6 || strcmp(argv[1], "add") != 0) return Bad(kFeasibilityUsage);
  // 0 marks a word that is neither hard nor soft, which works only while both constants are
  // nonzero.
  int level = !strcmp(argv[4], "hard")   ? TANE_FEASIBILITY_HARD
              : !strcmp(argv[4], "soft") ? TANE_FEASIBILITY_SOFT
                                         : 0;
  if (!level) return Bad(kFeasibilityUsage);
  return TANEFeasibilityRuleAdd(atoi(argv[2]), argv[3], level, argv[5]) < 0
             ? Fail("feasibility add")
             : 0;
}

int RunEventLog(int argc, char** argv) {
  // Without N the limit is 20.
  int limit = argc == 2 ? atoi(argv[1]) : 20;
  std::vector<TANELOGEVENT> events;
  if (TANELogList(limit, &events) < 0) return Fail("eventlog");
  for (const auto& e : events) {
    // One event per line, tab-separated: time, category, level, the event as eight hex digits
    // (0x11 prints as 0x00000011), then its arguments, so the number of columns varies. The cast
    // makes the time match %lld whatever its integer type.
    printf("%lld\t%d\t%d\t0x%08X", static_cast<long long>(e.time), e.category, e.level, e.event);
    for (const auto& a : e.args) printf("\t%s", a.c_str());
    printf("\n");
  }
  return 0;
}

const char kUsbCopyUsage[] = "usbcopy set usb|sd dest|default SHARE";

int RunUsbCopy(int argc, char** argv) {
  // Both words become part of the settings key below, so they are held to the fixed choices here;
  // only four keys can ever be written.
  if (argc != 5 || strcmp(argv[1], "set") != 0 ||
      (strcmp(argv[2], "usb") != 0 && strcmp(argv[2], "sd") != 0) ||
      (strcmp(argv[3], "dest") != 0 && strcmp(argv[3], "default") != 0)) {
    return Bad(kUsbCopyUsage);
  }
  // For example, "usb dest" gives the key "usb_dest_folder", and the share name is stored as its
  // value just as typed.
  std::string key = std::string(argv[2]) + "_" + argv[3] + "_folder";
  return KLIBCFileSetKeyValue("/usr/tane/etc/usbcopy.conf", key.c_str(), argv[4]) < 0
             ? Fail("usbcopy set")
             : 0;
}

// These objects must come after the usage strings and functions they name; their constructors add
// the four verbs to the dispatcher's list.
SystemVerb kService("service", kServiceUsage, RunService);
SystemVerb kFeasibility("feasibility", kFeasibilityUsage, RunFeasibility);
SystemVerb kEventLog("eventlog", "eventlog [N]", RunEventLog);
SystemVerb kUsbCopy("usbcopy", kUsbCopyUsage, RunUsbCopy);

}  // namespace
}  // namespace host
}  // namespace tane
