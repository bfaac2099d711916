// The fault sweep: for every built method that reads or changes state, the Nth fallible
// platform call fails, N = 1, 2, ... until no fault fires. Each answer must be a clean
// envelope; a failure must leave the state as it was (no half-made folder, subvolume,
// record, snapshot, task or mount), a success must be complete. Each step runs in a fresh
// world made with real state. The sanitizer build also checks for leaks after every step.
#include <btrfsutil.h>

#include <fstream>
#include <map>
#include <set>

#include "module/fault_sweep/fault_sweep_case.h"
#include "tane/base/error.h"
#include "tane/system/sched.h"
#include "tane/base/testing.h"

#if defined(__SANITIZE_ADDRESS__)
#define TANE_SWEEP_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TANE_SWEEP_LSAN 1
#endif
#endif
#ifdef TANE_SWEEP_LSAN
#include <sanitizer/lsan_interface.h>
#endif

namespace {

using tane_test::Diff;
using tane_test::Need;
using tane_test::StatePicture;
using tane_test::SweepCase;
using tane_test::SweepWorld;

// Every case, in table order.
std::vector<SweepCase> AllCases() {
  std::vector<SweepCase> all;
  for (const auto* part : {&tane_test::ShareSweepCases(), &tane_test::SnapshotSweepCases(),
                           &tane_test::PermissionSweepCases(), &tane_test::CloneSweepCases(),
                           &tane_test::CryptoSweepCases(), &tane_test::KeyManagerSweepCases()})
    all.insert(all.end(), part->begin(), part->end());
  return all;
}

// Whether the answer is an envelope: success with data, or an error with an integer code.
::testing::AssertionResult IsEnvelope(const Json::Value& answer) {
  if (!answer.isObject() || !answer["success"].isBool())
    return ::testing::AssertionFailure() << "not an envelope: " << answer;
  if (!answer["success"].asBool() && !answer["error"]["code"].isInt())
    return ::testing::AssertionFailure() << "an error without an integer code: " << answer;
  return ::testing::AssertionSuccess();
}

// What a sweep of one case saw.
struct SweepTally {
  int failures = 0, successes = 0;
};

// One step: a fresh world, its set-up, and the call with the nth fallible platform call
// failing with err. Returns whether the fault fired.
bool RunStep(const SweepCase& c, int n, int err, SweepTally* tally) {
  SCOPED_TRACE(testing::Message() << c.name << " with fallible call " << n << " failing with 0x"
                                  << std::hex << err);
  SweepWorld w(c.need);
  EXPECT_TRUE(w.ok) << "no volume";
  if (!w.ok) return false;
  c.setup(w);
  if (::testing::Test::HasFatalFailure()) return false;
  if (c.readOnly) {
    w.reference = c.call(w);
    EXPECT_TRUE(w.reference["success"].asBool()) << w.reference;
  }
  const StatePicture before = w.Picture();
  w.env().ClearLogs();
  const int partsBefore =
      ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
  TANETestReset();
  TANETestFailNth(n, err);
  KLIBCErrClear();
  const Json::Value answer = c.call(w);
  const bool fired = TANETestFaultFired();
  // The error state still names the fault point when nothing cleared it.
  const std::string where = testing::PrintToString(KLIBCErrGet()) + " at " +
                            (KLIBCErrorGetFile() ? KLIBCErrorGetFile() : "?") + ":" +
                            std::to_string(KLIBCErrorGetLine());
  TANETestReset();
  EXPECT_TRUE(IsEnvelope(answer));
  EXPECT_TRUE(fired || answer["success"].asBool()) << "the fault-free call failed: " << answer;
  const Diff diff = tane_test::PictureDiff(before, w.Picture());
  if (answer["success"].asBool()) {
    ++tally->successes;
    c.success(w, answer, diff);
  } else {
    ++tally->failures;
    if (c.failure)
      c.failure(w, answer, diff);
    else
      EXPECT_TRUE(diff.empty()) << answer << "\nleft behind:\n" << tane_test::Joined(diff);
  }
  // The module's log of a step that went wrong names the platform call that failed.
  if (::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() >
          partsBefore ||
      getenv("TANE_SWEEP_VERBOSE")) {
    std::printf("[ sweep    ] step %d, last platform error %s, log:\n%s", n, where.c_str(),
                tane_test::Joined(w.env().Logs()).c_str());
  }
  return fired;
}

class FaultSweep : public ::testing::TestWithParam<SweepCase> {};

TEST_P(FaultSweep, EveryFaultIsACleanAnswer) {
  const SweepCase& c = GetParam();
  if (c.need == Need::kBtrfs && !getenv("TANE_TEST_BTRFS")) {
    if (tane_test::InCi()) FAIL() << "TANE_TEST_BTRFS is not set";
    GTEST_SKIP() << "no btrfs: set TANE_TEST_BTRFS to a mounted btrfs folder";
  }
  if (c.need == Need::kFuse) TANE_REQUIRE_FUSE();
  const int kLimit = 400;
  bool leaked = false;
  SweepTally tally;
  // A plain I/O error, and the "not supported here" error that some callers pass over.
  for (int err : {int(TANE_ERR_IO), int(TANE_ERR_ACL_UNSUPPORTED_HERE)}) {
    int n = 1;
    for (; n < kLimit && !HasFatalFailure(); ++n) {
      const bool fired = RunStep(c, n, err, &tally);
#ifdef TANE_SWEEP_LSAN
      if (!leaked && __lsan_do_recoverable_leak_check() != 0) {
        leaked = true;
        ADD_FAILURE() << "memory leaked by step " << n << " (the report above names it)";
      }
#endif
      if (!fired) break;
    }
    EXPECT_LT(n, kLimit) << "faults still fired after " << kLimit << " calls";
    EXPECT_GT(n, 1) << "no fallible platform call was made";
    std::printf("[ sweep    ] %s, error 0x%04X: %d steps\n", c.name, err, n);
  }
  (void)leaked;
  std::printf("[ sweep    ] %s: %d failed, %d succeeded\n", c.name, tally.failures,
              tally.successes);
}

INSTANTIATE_TEST_SUITE_P(Methods, FaultSweep, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<SweepCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
