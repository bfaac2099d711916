// Serving one request in this process: read it from standard input, run its method, write
// the answer to standard output. Used by a worker started for one call and by each child of
// the worker parent.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tane_webapi/module_table.h"

namespace tane {
namespace host {

// A module the process has loaded already, by the path a request names it with.
struct PreloadedModule {
  std::string path;
  std::unique_ptr<TANE::LoadedModule> table;
};

// Serves the request on standard input; a module not among preloaded is loaded here. The
// exit status of the worker (0 when an answer was written, an error answer included).
int ServeRequest(const std::vector<PreloadedModule>& preloaded);

}  // namespace host
}  // namespace tane
