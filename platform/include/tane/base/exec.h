// Running programs (fork/execv, never a shell) and process facts.
#pragma once

#include <string>
#include <vector>

// Runs argv[0] with argv (null-terminated) and waits; returns the exit status (0..255), or
// -1 when it cannot be run or was killed (error state set). No shell is involved. A program
// path that is a system path ("/usr/tane/bin/...") is looked up under the root first, then as
// given; the machine's own "/bin/zip" and "/bin/rm" are always run as given.
int KLIBCExec(const char* const argv[]);
// As KLIBCExec, with text written to the program's standard input and, when out is given,
// its standard output captured.
int KLIBCExecIO(const std::vector<std::string>& argv, const std::string& input, std::string* out);
// As KLIBCExecIO, the program leading a session of its own: a signal to the caller's
// process group (a stopped background task) does not reach it or a daemon it leaves behind
// (the FUSE process of a mount).
int KLIBCExecIODetached(const std::vector<std::string>& argv, const std::string& input,
                        std::string* out);
// As KLIBCExecIO, with env ("NAME=value" entries) put before the caller's environment, so that
// an entry of env wins over the caller's of the same name.
int KLIBCExecIOEnv(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                   const std::string& input, std::string* out);
// 1 when the process exists, 0 when not.
int KLIBCProcAlive(int pid);

namespace tane {
// In a child after fork: closes every descriptor from first on, none of which the child
// owns (it inherited them all).
void CloseDescriptorsFrom(int first);
}  // namespace tane
