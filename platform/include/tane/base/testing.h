// Test seam of the platform. Every fallible platform function begins with one fault point:
//   TANE_FAULT_POINT("TANEShareCreate");
// which fails the call (error state set to the chosen code, result -1 or null) when a test
// asked for it. Query functions whose answer real state cannot produce use TANETestAnswered.
#pragma once

// The next n calls of the named function fail with err.
void TANETestFailNext(const char* function, int err, int n = 1);
// The nth fallible call from now (1 = the next), whatever function it is, fails with err.
void TANETestFailNth(int nth, int err);
// The named query function answers value until TANETestReset.
void TANETestAnswer(const char* function, long value);
// TANETestAnswer("TANETestKillAtFaultPoint", n): the process kills itself (SIGKILL) at the nth
// fault point passed since the last reset, as a crash at that step would.
// Forgets every fault and answer.
void TANETestReset();
// How many fault points were passed since the last reset (lets a test loop N = 1, 2, ...).
long TANETestFaultPointCount();
// True when a fault fired since the last reset.
bool TANETestFaultFired();

// Inside the platform: nonzero when this call must fail; the error state is then set.
bool TANETestFaultHit(const char* function, const char* file, int line);
// Inside the platform: true and *value set when a test chose the answer of function.
bool TANETestAnswered(const char* function, long* value);

// Fails the enclosing function (returning fail_value) when the seam says so.
#define TANE_FAULT_POINT_RET(fn, fail_value)                             \
  do {                                                                   \
    if (TANETestFaultHit((fn), __FILE__, __LINE__)) return (fail_value); \
  } while (0)
#define TANE_FAULT_POINT(fn) TANE_FAULT_POINT_RET(fn, -1)
