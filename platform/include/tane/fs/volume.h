// Volumes: directories registered in the store. Their file-system type, free space and
// writability are read from the kernel (statfs), never stored.
#pragma once

#include <string>

#include "tane/base/list.h"

// Kinds of registered volumes.
enum : int {
  TANE_VOL_INTERNAL = 0,
  TANE_VOL_USB = 1,
  TANE_VOL_SATA = 2,  // eSATA
  TANE_VOL_SD = 3,
  TANE_VOL_COLD = 4,  // cold storage
};

struct TANEVOLUME {
  std::string path;  // absolute mount path, e.g. "/volume1"
  int kind = TANE_VOL_INTERNAL;
  std::string displayName;  // removable-volume display name ("" for internal)
};

// Registers a directory as a volume (creates it when missing). Returns 0 or -1.
int TANEVolumeAdd(const TANEVOLUME& vol);
// Reads the volume whose path is path. Returns 0, or -1 with 0x1500 when not registered.
int TANEVolumeGet(const char* path, TANEVOLUME* vol);
// Pushes every registered volume path into *list; returns the count or -1.
int TANEVolumeEnum(PKLIBSZLIST* list);
// The registered volume that holds path (longest prefix), or -1 with 0x1500.
int TANEVolumeOfPath(const char* path, TANEVOLUME* vol);
