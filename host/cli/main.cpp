// tanectl: the command line of the system.
//   tanectl call API METHOD [--version N] [name=value ...]   one web-API call over HTTP
//                                                            (--local: through a worker here)
//   tanectl system VERB ...                                  changes the local system
//   tanectl api describe ...                                 the API description (OpenAPI)
#include <cstdio>
#include <cstring>

#include "api_describe.h"
#include "call.h"
#include "system_command.h"

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "call") == 0) {
    return tane::host::RunCall(argc - 2, argv + 2);
  }
  if (argc >= 2 && std::strcmp(argv[1], "api") == 0) {
    return tane::host::RunApiCommand(argc - 2, argv + 2);
  }
  if (argc >= 2 && std::strcmp(argv[1], "system") == 0) {
    return tane::host::RunSystemCommand(argc - 2, argv + 2);
  }
  std::fprintf(stderr,
               "usage: tanectl call API METHOD [--version N] [--url URL] [--account NAME]\n"
               "                    [--ca FILE | --fingerprint SHA256]\n"
               "                    [--output FILE] [--local [--module PATH]]\n"
               "                    [name=value | name=@file ...]\n"
               "       tanectl system VERB ...   (tanectl system help lists the verbs)\n"
               "       tanectl api describe [--module PATH]... [--codes FILE] [--output FILE]\n");
  return 2;
}
