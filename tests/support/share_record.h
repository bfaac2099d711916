// Volumes and share records made and read with the platform, for tests that need them
// without the module.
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

// A fresh directory volume in root, registered; *path its path. 0, or -1 from the platform.
inline int AddDirVolume(const TestRoot& root, std::string* path) {
  TANEVOLUME v;
  v.path = root.MakeDir("vol");
  if (TANEVolumeAdd(v) != 0) return -1;
  *path = v.path;
  return 0;
}

// A fresh directory volume in root with the plain share name on it (its folder made, its
// record stored); *vol the volume's path. 0, or -1 from the platform call that failed.
inline int AddShareOnNewVolume(const TestRoot& root, const std::string& name, std::string* vol) {
  if (AddDirVolume(root, vol) != 0) return -1;
  TANESHARE share;
  share.szName = name;
  share.szPath = *vol + "/" + name;
  share.szVolPath = *vol;
  mkdir(share.szPath.c_str(), 0755);
  return TANEShareInsert(&share);
}

}  // namespace tane_test
