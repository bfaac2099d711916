// tane-webapi-worker: runs one request in its own process (see serve.h), or, as
//   tane-webapi-worker --parent FD [--module PATH]...
// the worker parent the server forks its request processes from (see fork_server.h).
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "log_options.h"
#include "fork_server.h"
#include "serve.h"

int main(int argc, char** argv) {
  openlog("tane-webapi-worker", tane::host::WorkerLogOptions(), LOG_USER);
  if (argc >= 3 && std::strcmp(argv[1], "--parent") == 0) {
    char* end = nullptr;
    long control = std::strtol(argv[2], &end, 10);
    std::vector<std::string> modules;
    if ((argc - 3) % 2 != 0) return 2;
    for (int i = 3; i + 1 < argc; i += 2) {
      if (std::strcmp(argv[i], "--module") != 0) return 2;
      modules.push_back(argv[i + 1]);
    }
    if (*end != '\0' || control < 3 || fcntl(static_cast<int>(control), F_GETFD) < 0) return 2;
    // Standard input, output and error are open, so that no descriptor a request brings
    // takes one of their numbers.
    for (int fd = 0; fd < 3; ++fd) {
      if (fcntl(fd, F_GETFD) < 0 && open("/dev/null", O_RDWR) != fd) return 1;
    }
    return tane::host::RunForkServer(static_cast<int>(control), modules);
  }
  return tane::host::ServeRequest({});
}
