// The worker parent: loads the modules once, then forks a child per request it is sent
// (see tane_webapi/fork_protocol.h for what it says to the server).
#pragma once

#include <string>
#include <vector>

namespace tane {
namespace host {

// Serves the control socket until it closes; the exit status of the parent.
int RunForkServer(int control, const std::vector<std::string>& modules);

}  // namespace host
}  // namespace tane
