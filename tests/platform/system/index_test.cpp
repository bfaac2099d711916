// Indexing requests: recorded oldest first, each with its flags; a null path is refused.
#include <gtest/gtest.h>

#include "support/root_fixture.h"
#include "tane/base/list.h"
#include "tane/system/index.h"

namespace {

TEST(IndexRequests, RecordedInOrder) {
  tane_test::TestRoot root;
  EXPECT_EQ(0, KLIBTaneIndexAdd("/vol/a", 3));
  EXPECT_EQ(0, KLIBTaneIndexAdd("/vol/b", 1));
  EXPECT_EQ(-1, KLIBTaneIndexAdd(nullptr, 3));
  tane::ListOwner list(KLIBCSzListAlloc(4));
  ASSERT_EQ(2, TANETaneIndexRequestEnum(list.addr()));
  EXPECT_STREQ("3:/vol/a", KLIBCSzListGet(list.get(), 0));
  EXPECT_STREQ("1:/vol/b", KLIBCSzListGet(list.get(), 1));
}

}  // namespace
