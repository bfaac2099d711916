// The platform test seam: named faults, the Nth fault point, chosen answers.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "support/root_fixture.h"
#include "tane/base/error.h"
#include "tane/base/list.h"
#include "tane/share/record.h"
#include "tane/base/testing.h"

namespace {

// Arms faults and answers through the TANETest functions, then calls ordinary list, hash and share
// functions to see which of them fail. A fault can be tied to a function name with a repeat count,
// or to a position in the sequence of fault points. The seam's state is shared by the whole
// process, so the tests reset it where they need counts from zero or calls that work again.
class CoreSeamTest : public ::testing::Test {
 protected:
  tane_test::TestRoot root_;
};

TEST_F(CoreSeamTest, NamedFunctionFailsNTimesThenWorks) {
  TANESHARE s;
  s.szName = "photo";
  ASSERT_EQ(0, TANEShareInsert(&s));
  TANETestFailNext("TANEShareGet", TANE_ERR_LOCKED, 2);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // Cleared in each round so that the code and source position checked below come from this
    // call.
    KLIBCErrClear();
    tane::ShareOwner got;
    int rc = TANEShareGet("photo", got.addr());
    if (i < 2) {
      EXPECT_EQ(-1, rc);
      EXPECT_EQ(nullptr, got.get());
      EXPECT_EQ(TANE_ERR_LOCKED, KLIBCErrGet());
      EXPECT_STRNE("", KLIBCErrorGetFile());
      EXPECT_GT(KLIBCErrorGetLine(), 0);
    } else {
      EXPECT_EQ(0, rc);
      EXPECT_NE(nullptr, got.get());
    }
  }
  EXPECT_TRUE(TANETestFaultFired());
  // Other functions are not touched by a named fault.
  TANETestFailNext("TANEShareUpdate", TANE_ERR_DB);
  // The armed fault names a function not called here, so the allocation works and the enumeration
  // finds the one inserted share.
  tane::ListOwner list(KLIBCSzListAlloc(1));
  EXPECT_NE(nullptr, list.get());
  EXPECT_EQ(1, TANEShareEnum(list.addr(), 0xFFF));
}

TEST_F(CoreSeamTest, NthFaultPointFailsWhateverItIs) {
  TANETestReset();
  PKLIBSZLIST list = KLIBCSzListAlloc(1);  // fault point 1
  ASSERT_NE(nullptr, list);
  EXPECT_EQ(1, TANETestFaultPointCount());
  // Counting starts at this call, not at the reset: the allocation before it is ignored, the push
  // of "a" is first and the push of "b" second.
  TANETestFailNth(2, TANE_ERR_IO);
  EXPECT_EQ(1, KLIBCSzListPush(&list, "a"));  // 1st from now
  EXPECT_FALSE(TANETestFaultFired());
  EXPECT_EQ(-1, KLIBCSzListPush(&list, "b"));  // 2nd: fails
  EXPECT_EQ(TANE_ERR_IO, KLIBCErrGet());
  EXPECT_TRUE(TANETestFaultFired());
  EXPECT_EQ(2, KLIBCSzListPush(&list, "c"));  // once only
  // The failed push added nothing, so the list holds just "a" and "c".
  EXPECT_EQ(1, list->nItem == 2 ? 1 : 0);
  KLIBCSzListFree(list);
  // One allocation and three pushes make four; the failed push counts, the free does not.
  EXPECT_EQ(4, TANETestFaultPointCount());

  TANETestReset();
  EXPECT_EQ(0, TANETestFaultPointCount());
  EXPECT_FALSE(TANETestFaultFired());
  TANETestFailNth(1, TANE_ERR_OOM);
  EXPECT_EQ(nullptr, KLIBCSzHashAlloc(1));
  EXPECT_EQ(TANE_ERR_OOM, KLIBCErrGet());
}

TEST_F(CoreSeamTest, AnswersAndResetAreProcessWide) {
  long v = 0;
  EXPECT_FALSE(TANETestAnswered("TANEFSIsInMountTable", &v));
  TANETestAnswer("TANEFSIsInMountTable", 6);
  // Four threads make 400 pushes each, 1600 in all, so the 1000 faults run out and the remaining
  // 600 pushes succeed.
  TANETestFailNext("KLIBCSzListPush", TANE_ERR_WRITE, 1000);
  // Another thread sees the same seam, and the counts stay exact under contention.
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&failed] {
      long answer = 0;
      if (!TANETestAnswered("TANEFSIsInMountTable", &answer) || answer != 6) return;
      tane::ListOwner list(KLIBCSzListAlloc(1));
      for (int i = 0; i < 400; ++i) {
        if (KLIBCSzListPush(list.addr(), "x") < 0) ++failed;
      }
    });
  }
  // All threads must have ended before the total is read and the seam is reset.
  for (auto& t : threads) t.join();
  EXPECT_EQ(1000, failed.load());
  TANETestReset();
  EXPECT_FALSE(TANETestAnswered("TANEFSIsInMountTable", &v));
  tane::ListOwner list(KLIBCSzListAlloc(1));
  EXPECT_EQ(1, KLIBCSzListPush(list.addr(), "x"));
}

}  // namespace
