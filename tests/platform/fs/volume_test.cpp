// Volumes in the store: found by the longest prefix of a path, listed, relative paths refused.
#include <gtest/gtest.h>

#include <string>

#include "platform/store_fixture.h"
#include "tane/base/error.h"
#include "tane/base/list.h"
#include "tane/fs/volume.h"

namespace {

using tane_test::CoreStoreTest;

// Adds a volume and a second one nested in it, then looks paths up: the deeper volume wins for a
// path below both, and a path below neither fails with TANE_ERR_NOT_FOUND.
TEST_F(CoreStoreTest, VolumesAreFoundByLongestPrefix) {
  TANEVOLUME a, b, got;
  a.path = root_.path() + "/volume1";
  b.path = root_.path() + "/volume1/usbshare1";
  b.kind = TANE_VOL_USB;
  b.displayName = "Stick";
  ASSERT_EQ(0, TANEVolumeAdd(a));
  ASSERT_EQ(0, TANEVolumeAdd(b));
  ASSERT_EQ(0, TANEVolumeOfPath((b.path + "/share/x").c_str(), &got));
  EXPECT_EQ(b.path, got.path);
  EXPECT_EQ("Stick", got.displayName);
  // The prefix has to end at a path separator: usbshare10 begins with the characters of usbshare1
  // but is no folder in it, so /volume1 is the answer.
  ASSERT_EQ(0, TANEVolumeOfPath((root_.path() + "/volume1/usbshare10").c_str(), &got));
  EXPECT_EQ(a.path, got.path);
  EXPECT_EQ(-1, TANEVolumeOfPath((root_.path() + "/volume2").c_str(), &got));
  EXPECT_EQ(TANE_ERR_NOT_FOUND, KLIBCErrGet());
  ASSERT_EQ(0, TANEVolumeGet((b.path + "/").c_str(), &got));
  EXPECT_EQ(TANE_VOL_USB, got.kind);
  tane::ListOwner list(KLIBCSzListAlloc(2));
  // Exactly the two added above.
  EXPECT_EQ(2, TANEVolumeEnum(list.addr()));
  TANEVOLUME rel;
  rel.path = "relative";
  EXPECT_EQ(-1, TANEVolumeAdd(rel));
}

}  // namespace
