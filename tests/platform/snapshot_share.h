// Shares for the snapshot tests: a registered volume and a share made by the platform's own
// create path (a btrfs subvolume on btrfs, a plain folder elsewhere).
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tane/share/record.h"
#include "tane/folder/create.h"
#include "tane/fs/volume.h"

namespace tane_test {

// Registers vol as an internal volume and creates share name on it. Returns the record
// (free it with TANEShareFree), or null after a test failure.
inline PTANESHARE MakeSnapShare(const std::string& vol, const std::string& name) {
  TANEVOLUME v;
  v.path = vol;
  TANEVOLUME existing;
  if (TANEVolumeGet(vol.c_str(), &existing) != 0) {
    EXPECT_EQ(0, TANEVolumeAdd(v));
  }
  std::string path = vol + "/" + name;
  TANESHAREDEFARG def = {name.c_str(), path.c_str(), 0, 0};
  tane::ShareOwner made;
  EXPECT_EQ(0, TANEShareDefaultGet(&def, made.addr()));
  if (!made.get()) return nullptr;
  EXPECT_EQ(0, TANEShareCreate(made.get(), nullptr));
  PTANESHARE share = nullptr;
  EXPECT_EQ(0, TANEShareGet(name.c_str(), &share));
  return share;
}

inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace tane_test
