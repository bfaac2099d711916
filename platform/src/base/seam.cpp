// The test seam: chosen faults and answers, shared by every thread of the process.
#include <signal.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "tane/base/error.h"
#include "tane/base/testing.h"

namespace {

struct Fault {
  int err = 0;
  int left = 0;
};

struct Seam {
  std::mutex mu;
  std::map<std::string, Fault> named;
  std::map<std::string, long> answers;
  long nth = 0;  // countdown to the fault of TANETestFailNth; 0 = none
  int nthErr = 0;
  bool fired = false;
  // Read without the lock on every fault point: the count, and whether any fault or answer
  // is set at all (most processes never set one).
  std::atomic<long> passed{0};
  std::atomic<bool> faultsSet{false}, answersSet{false};
  // REQUIRES: mu held.
  void Rearm() {
    faultsSet.store(nth > 0 || !named.empty(), std::memory_order_release);
    answersSet.store(!answers.empty(), std::memory_order_release);
  }
};

Seam& S() {
  static Seam* seam = new Seam;
  return *seam;
}

}  // namespace

void TANETestFailNext(const char* function, int err, int n) {
  std::lock_guard<std::mutex> lock(S().mu);
  if (!function || n <= 0) return;
  S().named[function] = Fault{err, n};
  S().Rearm();
}

void TANETestFailNth(int nth, int err) {
  std::lock_guard<std::mutex> lock(S().mu);
  S().nth = nth > 0 ? nth : 0;
  S().nthErr = err;
  S().Rearm();
}

void TANETestAnswer(const char* function, long value) {
  std::lock_guard<std::mutex> lock(S().mu);
  if (function) S().answers[function] = value;
  S().Rearm();
}

void TANETestReset() {
  std::lock_guard<std::mutex> lock(S().mu);
  S().named.clear();
  S().answers.clear();
  S().nth = 0;
  S().nthErr = 0;
  S().passed = 0;
  S().fired = false;
  S().Rearm();
}

long TANETestFaultPointCount() { return S().passed.load(std::memory_order_relaxed); }

bool TANETestFaultFired() {
  std::lock_guard<std::mutex> lock(S().mu);
  return S().fired;
}

bool TANETestFaultHit(const char* function, const char* file, int line) {
  int err = 0;
  Seam& s = S();
  const long passed = s.passed.fetch_add(1, std::memory_order_relaxed) + 1;
  // A crash test's kill at the nth fault point from the reset: what is done so far stays.
  long crashAt = 0;
  if (TANETestAnswered("TANETestKillAtFaultPoint", &crashAt) && crashAt == passed) raise(SIGKILL);
  if (!s.faultsSet.load(std::memory_order_acquire)) return false;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    bool hit = false;
    if (s.nth > 0 && --s.nth == 0) {
      hit = true;
      err = s.nthErr;
    }
    auto it = function ? s.named.find(function) : s.named.end();
    if (!hit && it != s.named.end() && it->second.left > 0) {
      hit = true;
      err = it->second.err;
      if (--it->second.left == 0) s.named.erase(it);
    }
    s.Rearm();
    if (!hit) return false;
    s.fired = true;
  }
  KLIBCErrSetEx(err, file, line);
  return true;
}

bool TANETestAnswered(const char* function, long* value) {
  if (!S().answersSet.load(std::memory_order_acquire)) return false;
  std::lock_guard<std::mutex> lock(S().mu);
  if (!function) return false;
  auto it = S().answers.find(function);
  if (it == S().answers.end()) return false;
  if (value) *value = it->second;
  return true;
}
