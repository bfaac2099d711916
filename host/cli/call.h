// `tanectl call`: one web-API call. Over HTTP it logs in, calls and logs out; the password
// comes from the environment (TANECTL_PASSWORD) or the first line of standard input, never
// from argv. With --local (root only) it runs the call in a tane-webapi-worker of this
// machine, without a server or a login.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "call_session.h"

namespace tane {
namespace host {

struct CallArgs {
  std::string api, method, version = "1", output;
  CallConnection conn;
  bool local = false;
  bool wait = false;   // --wait: follow the task the call starts (call_wait.h)
  std::string module;  // --module: the module a local call loads (and --wait reads)
  std::vector<std::pair<std::string, std::string>> values;
  std::vector<std::pair<std::string, std::string>> files;  // name, path
  bool valueFromStdin = false;  // a value was "@-" (read from standard input)
};

// args: API METHOD [options] [name=value ...]. Exit code 0 when the call succeeded.
int RunCall(int argc, char** argv);

// The call of a through a local worker (a.local). Exit code as RunCall.
int RunLocalCall(const CallArgs& a);

// Prints an answer: a JSON one to standard output (exit 0 when it is a success), any other
// (a download) to output or standard output (exit 0 when status is 200).
int PrintAnswer(int status, const std::string& type, const std::string& body,
                const std::string& output);

// Reads a whole file. false when it cannot be read.
bool ReadWholeFile(const std::string& path, std::string* out);

// The folder of this program ("" when unknown).
std::string SelfDir();

// The module a call names: --module, else the one beside tanectl (the build's layout:
// host/tanectl, module/TANE.Core.Share.so).
std::string ModulePath(const CallArgs& a);

}  // namespace host
}  // namespace tane
