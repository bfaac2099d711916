// Share records made and read with the platform, for tests that need a share without the
// module.
#pragma once

#include <sys/stat.h>

#include <string>

#include "support/root_fixture.h"
#include "tane/share.h"
#include "tane/volume.h"

namespace tane_test {

// The share's uuid, "" when there is no such share.
inline std::string ShareUuid(const std::string& name) {
  PTANESHARE s = nullptr;
  std::string uuid;
  if (TANEShareGet(name.c_str(), &s) == 0) uuid = s->szUuid;
  TANEShareFree(s);
  return uuid;
}

// A fresh directory volume in root with the plain share name on it (its folder made, its
// record stored); *vol the volume's path. 0, or -1 from the platform call that failed.
inline int AddShareOnNewVolume(const TestRoot& root, const std::string& name, std::string* vol) {
  TANEVOLUME v;
  v.path = root.MakeDir("vol");
  if (TANEVolumeAdd(v) != 0) return -1;
  *vol = v.path;
  TANESHARE share;
  share.szName = name;
  share.szPath = v.path + "/" + name;
  share.szVolPath = v.path;
  mkdir(share.szPath.c_str(), 0755);
  return TANEShareInsert(&share);
}

}  // namespace tane_test
