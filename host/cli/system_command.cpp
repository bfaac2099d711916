// The `tanectl system` verb registry, the global --root option and the dispatcher.
#include "system_command.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tane/base/root.h"
#include "tane/base/store.h"

namespace tane {
namespace host {
namespace {

struct Entry {
  const char* name;
  const char* usage;
  SystemVerbFn run;
};

// The list is a function-local static, built on the first call. Verbs register from the
// constructors of global objects in several source files, whose order across files is not fixed,
// so a plain global vector could be used before it was constructed.
std::vector<Entry>& Verbs() {
  static std::vector<Entry> verbs;
  return verbs;
}

void Usage() {
  fprintf(stderr, "usage: tanectl system [--root DIR] VERB ...\n");
  for (const Entry& e : Verbs()) fprintf(stderr, "  %s\n", e.usage);
}

}  // namespace

// Only the pointers are stored, so name and usage must live as long as the program; string
// literals and constant arrays do.
SystemVerb::SystemVerb(const char* name, const char* usage, SystemVerbFn run) {
  Verbs().push_back(Entry{name, usage, run});
}

int RunSystemCommand(int argc, char** argv) {
  // --root DIR may stand anywhere; it names the root for this command (as TANE_ROOT).
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (strcmp(argv[i], "--root") == 0) {
      if (i + 1 >= argc) {
        Usage();
        return 2;
      }
      std::string root = argv[++i];
      // A relative root is tied to the current folder now: "demo" given in /srv becomes
      // "/srv/demo". An empty value passes through unchanged.
      if (!root.empty() && root[0] != '/') {
        char cwd[4096];
        if (!getcwd(cwd, sizeof(cwd))) return 1;
        root = std::string(cwd) + "/" + root;
      }
      setenv("TANE_ROOT", root.c_str(), 1);
      tane::ResetRoot();
      tane::store::Close();
      continue;
    }
    args.push_back(argv[i]);
  }
  if (args.empty()) {
    Usage();
    return 2;
  }
  for (const Entry& e : Verbs()) {
    if (strcmp(e.name, args[0]) == 0) {
      // The verb gets an argv in main's form, with a null after the last argument that the count
      // leaves out: "user add bob" arrives as argc 3 with argv[3] null.
      args.push_back(nullptr);
      return e.run(static_cast<int>(args.size()) - 1, args.data());
    }
  }
  if (strcmp(args[0], "help") != 0) fprintf(stderr, "tanectl system: unknown verb %s\n", args[0]);
  Usage();
  return 2;
}

}  // namespace host
}  // namespace tane
