// The uuid of a share, read with the platform.
#pragma once

#include <string>

#include "tane/share.h"

namespace tane_test {

// The share's uuid, "" when there is no such share.
inline std::string ShareUuid(const std::string& name) {
  PTANESHARE s = nullptr;
  std::string uuid;
  if (TANEShareGet(name.c_str(), &s) == 0) uuid = s->szUuid;
  TANEShareFree(s);
  return uuid;
}

}  // namespace tane_test
