// What every `tanectl system` verb answers when it cannot go on: a failed platform call
// (exit code 1, with the platform error detail) and wrong arguments (exit code 2, the usage).
#pragma once

#include <cstdio>

#include "tane/base/error.h"

namespace tane {
namespace host {

// "<who>: <what> failed [0x.... file:line]" on stderr; who is the command that failed.
inline int FailAs(const char* who, const char* what) {
  fprintf(stderr, "%s: %s failed [0x%04X %s:%d]\n", who, what, KLIBCErrGet(), KLIBCErrorGetFile(),
          KLIBCErrorGetLine());
  return 1;
}

inline int Fail(const char* what) { return FailAs("tanectl system", what); }

inline int Bad(const char* usage) {
  fprintf(stderr, "usage: tanectl system %s\n", usage);
  return 2;
}

}  // namespace host
}  // namespace tane
