// Volumes and share records made and read with the platform, for tests that need them
// without the module.
#pragma once

#include <sys/stat.h>

#include <string>

#include "support/root_fixture.h"
#include "tane/share/record.h"
#include "tane/fs/volume.h"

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

// The share name on volume vol with status flags: its folder made (when missing) and its
// record stored. TANEShareInsert's answer.
inline int InsertShareRecord(const std::string& vol, const std::string& name,
                             unsigned int status = 0) {
  TANESHARE s;
  s.szName = name;
  s.szPath = vol + "/" + name;
  s.szVolPath = vol;
  s.fStatus = status;
  mkdir(s.szPath.c_str(), 0755);
  return TANEShareInsert(&s);
}

// A fresh directory volume in root with the plain share name on it (its folder made, its
// record stored); *vol the volume's path. 0, or -1 from the platform call that failed.
inline int AddShareOnNewVolume(const TestRoot& root, const std::string& name, std::string* vol) {
  if (AddDirVolume(root, vol) != 0) return -1;
  return InsertShareRecord(*vol, name);
}

}  // namespace tane_test
