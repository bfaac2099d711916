// `tanectl system VERB ...`: changes the local system (the root named by TANE_ROOT or
// --root) through the platform API. Each family registers its verbs from its own file:
//   static tane::host::SystemVerb kVolume("volume", "volume add PATH [--kind K] ...", RunVolume);
#pragma once

namespace tane {
namespace host {

typedef int (*SystemVerbFn)(int argc, char** argv);  // argv[0] is the verb

struct SystemVerb {
  SystemVerb(const char* name, const char* usage, SystemVerbFn run);
};

// Runs `system` argv (argv[0] = verb); prints usage for an unknown verb. Returns the exit code.
int RunSystemCommand(int argc, char** argv);

}  // namespace host
}  // namespace tane
