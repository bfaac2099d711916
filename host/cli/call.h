// `tanectl call`: logs in, calls one method, logs out. The password comes from the
// environment (TANECTL_PASSWORD) or the first line of standard input, never from argv.
#pragma once

namespace tane {
namespace cli {

// args: API METHOD [options] [name=value ...]. Exit code 0 when the call succeeded.
int RunCall(int argc, char** argv);

}  // namespace cli
}  // namespace tane
