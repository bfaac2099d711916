// `tanectl system domain ...` and `tanectl system ldap ...`: the domain and directory state.
#include <cstdio>
#include <cstring>

#include "system_args.h"
#include "system_command.h"
#include "tane/account/domain.h"
#include "tane/base/error.h"

namespace tane {
namespace host {
namespace {

// "on" 1, "off" 0, anything else -1.
int OnOff(const char* s) {
  // Only these exact lower-case words count; -1 lets the caller tell a wrong word from a valid 0.
  if (!strcmp(s, "on")) return 1;
  if (!strcmp(s, "off")) return 0;
  return -1;
}

const char kDomainUsage[] =
    "domain join WORKGROUP | domain leave | domain building on|off | domain trust on|off | "
    "domain ou UNIT ACCOUNT [--group]";

// Each form is matched by its word and its exact argument count, where argc includes the verb
// itself: "domain join WG" is 3. A known word with the wrong count matches no branch and ends at
// the usage line with exit code 2.
int RunDomain(int argc, char** argv) {
  if (argc < 2) return Bad(kDomainUsage);
  const char* what = argv[1];
  if (!strcmp(what, "join") && argc == 3) {
    return TANEWinsJoinSet(1, argv[2]) < 0 ? Fail("domain join") : 0;
  }
  if (!strcmp(what, "leave") && argc == 2) {
    return TANEWinsJoinSet(0, nullptr) < 0 ? Fail("domain leave") : 0;
  }
  // Both switches share the on/off parsing, which comes first so that a wrong word changes
  // nothing. The word typed then picks the setter and also names the failure in the error line.
  if ((!strcmp(what, "building") || !strcmp(what, "trust")) && argc == 3) {
    int v = OnOff(argv[2]);
    if (v < 0) return Bad(kDomainUsage);
    int r = !strcmp(what, "building") ? TANEWinsDbBuildingSet(v) : TANEWinTrustDomainSet(v);
    return r < 0 ? Fail(what) : 0;
  }
  if (!strcmp(what, "ou") && (argc == 4 || argc == 5)) {
    // A fifth argument can only be --group, so the count alone decides the flag and the next line
    // rejects any other word.
    bool group = argc == 5;
    if (group && strcmp(argv[4], "--group") != 0) return Bad(kDomainUsage);
    return TANEWinsOUMemberAdd(argv[2], argv[3], group ? 1 : 0) < 0 ? Fail("domain ou") : 0;
  }
  return Bad(kDomainUsage);
}

const char kLdapUsage[] = "ldap bind | ldap unbind";

int RunLdap(int argc, char** argv) {
  if (argc != 2) return Bad(kLdapUsage);
  if (!strcmp(argv[1], "bind")) return TANELDAPBindSet(1) < 0 ? Fail("ldap bind") : 0;
  if (!strcmp(argv[1], "unbind")) return TANELDAPBindSet(0) < 0 ? Fail("ldap unbind") : 0;
  return Bad(kLdapUsage);
}

// Constructing these objects registers the verbs before main runs; nothing else refers to them.
SystemVerb kDomain("domain", kDomainUsage, RunDomain);
SystemVerb kLdap("ldap", kLdapUsage, RunLdap);

}  // namespace
}  // namespace host
}  // namespace tane
