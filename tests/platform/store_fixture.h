// The fixture of the records kept in the real store (shares, volumes, users and groups): a
// fresh root, and shares stored and listed directly.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/root_fixture.h"
#include "tane/base/list.h"
#include "tane/share/record.h"

namespace tane_test {

class CoreStoreTest : public ::testing::Test {
 protected:
  tane_test::TestRoot root_;

  // Stores a share on vol; returns its uuid.
  std::string AddShare(const std::string& name, const std::string& vol, unsigned int status = 0,
                       const char* cluster = nullptr) {
    TANESHARE s;
    s.szName = name;
    s.szVolPath = vol;
    s.szPath = vol + "/" + name;
    s.fStatus = status;
    if (cluster) s.fStatus |= TANE_SHARE_ST_CLUSTER;  // a cluster share
    EXPECT_EQ(0, TANEShareInsert(&s)) << name;
    return s.szUuid;
  }

  std::vector<std::string> Enum(unsigned int mask) {
    tane::ListOwner list(KLIBCSzListAlloc(4));
    EXPECT_NE(nullptr, list.get());
    int n = TANEShareEnum(list.addr(), mask);
    std::vector<std::string> names = list->items;
    EXPECT_EQ(n, list->nItem);
    return names;
  }
};

}  // namespace tane_test
