// What the migration walks leave alone (their walk is the platform's tree walker).
#pragma once

#include <cstring>

#include "tane/share/acl.h"

namespace tane::migration {

// "." and "..", the platform's veto names, "#recycle" and "#snapshot".
inline bool SkippedByWalk(const char* name) {
  return TANEEAIsVetoFile(name) == 1 || strcmp(name, ".") == 0 || strcmp(name, "..") == 0 ||
         strcmp(name, "#recycle") == 0 || strcmp(name, "#snapshot") == 0;
}

}  // namespace tane::migration
