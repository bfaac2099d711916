// The move of a shared folder between two file systems against `cp -a` of the same tree
// to the same destination plus `sync -f`, run side by side; and the cost of the progress
// reports: the same TANEShareMove with a no-op callback.
//   TANE_BENCH_BTRFS=<btrfs folder> bench_share_move [--mb N] [--small N]
// The tree: N MiB in all (default 1024), of which 20,000 small files (4 KiB) and the rest in
// large files. The other file system is the one of TANE_TEST_TMP (else /tmp). Each way is
// timed three times, the fastest kept.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "bench_support.h"
#include "tane/folder/move.h"
#include "tane/fs/volume.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from) {
  return std::chrono::duration<double>(Clock::now() - from).count();
}

int Run(const std::string& command) { return system(command.c_str()); }

std::string Quote(const std::string& s) { return "'" + s + "'"; }

void MakeTree(const std::string& root, long mb, int small) {
  const std::string dir = root + "/small";
  mkdir(dir.c_str(), 0755);
  std::string block(4096, 's');
  for (int i = 0; i < small; ++i) {
    if (i % 1000 == 0) mkdir((dir + "/" + std::to_string(i / 1000)).c_str(), 0755);
    block[i % 4096] = static_cast<char>('a' + i % 26);
    std::ofstream(dir + "/" + std::to_string(i / 1000) + "/f" + std::to_string(i), std::ios::binary)
        << block;
  }
  long left = mb * 1024 * 1024 - static_cast<long>(small) * 4096;
  std::string chunk(1 << 20, 'L');
  for (int n = 0; left > 0; ++n) {
    std::ofstream out(root + "/large" + std::to_string(n), std::ios::binary);
    for (long k = 0; k < 128 && left > 0; ++k, left -= chunk.size()) {
      chunk[k % chunk.size()] = static_cast<char>('A' + (n + k) % 26);
      out << chunk;
    }
  }
  Run("sync");
}

// `set` to volume vol, then move_status until it ends; seconds, or -1.
double MoveWithSet(const std::string& name, const std::string& vol) {
  Json::Value p;
  p["name"] = name;
  p["shareinfo"]["name"] = name;
  p["shareinfo"]["vol_path"] = vol;
  const auto start = Clock::now();
  Json::Value started = tane_bench::CallRow("TANE.Core.Share", 1, "set", p);
  if (!started["success"].asBool()) {
    fprintf(stderr, "set failed: %s\n", tane_bench::Text(started).c_str());
    return -1;
  }
  Json::Value q;
  q["task_id"] = started["data"]["task_id"];
  q["bg_taskid"] = started["data"]["bg_taskid"];
  for (;;) {
    Json::Value s = tane_bench::CallRow("TANE.Core.Share", 1, "move_status", q);
    if (!s["success"].asBool()) {
      fprintf(stderr, "move failed: %s\n", tane_bench::Text(s).c_str());
      return -1;
    }
    if (s["data"]["status"] == "SUCCESS" && s["data"]["finished"].asBool()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return Seconds(start);
}

long gReports = 0;
int NoOp(uint64_t, uint64_t) {
  ++gReports;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  long mb = 1024;
  int small = 20000;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!strcmp(argv[i], "--mb")) mb = atol(argv[i + 1]);
    if (!strcmp(argv[i], "--small")) small = atoi(argv[i + 1]);
  }
  const char* btrfs = getenv("TANE_BENCH_BTRFS");
  if (!btrfs || !*btrfs) {
    fprintf(stderr, "set TANE_BENCH_BTRFS to a btrfs folder (bench/share_move.sh makes one)\n");
    return 2;
  }
  const std::string root = tane_bench::MakeBenchRoot("bench-move");
  if (root.empty()) return 1;
  char a[4096], b[4096];
  snprintf(a, sizeof(a), "%s/bench-move-a-%d", btrfs, getpid());
  snprintf(b, sizeof(b), "%s/vol-b", root.c_str());
  const std::string volA = a, volB = b;
  mkdir(volA.c_str(), 0755);
  mkdir(volB.c_str(), 0755);
  for (const std::string& v : {volA, volB}) {
    TANEVOLUME vol;
    vol.path = v;
    if (TANEVolumeAdd(vol) < 0) return 1;
  }
  Json::Value c;
  c["name"] = "data";
  c["shareinfo"]["name"] = "data";
  c["shareinfo"]["vol_path"] = volA;
  if (!tane_bench::CallRow("TANE.Core.Share", 1, "create", c)["success"].asBool()) return 1;
  printf("making the tree: %ld MiB, %d small files\n", mb, small);
  MakeTree(volA + "/data", mb, small);

  // Each direction: the baseline copy, then the move; the baseline's copy is removed.
  struct Leg {
    std::string from, to;
  } legs[] = {{volA, volB}, {volB, volA}};
  // Three rounds, the fastest of each kept: the machine is shared, and a run can be held up
  // by another's disk writes.
  double base[2] = {1e9, 1e9}, move[2] = {1e9, 1e9};
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 2; ++i) {
      const std::string copy = legs[i].to + "/baseline";
      auto t = Clock::now();
      Run("cp -a " + Quote(legs[i].from + "/data") + " " + Quote(copy) + " && sync -f " +
          Quote(copy));
      base[i] = std::min(base[i], Seconds(t));
      Run("rm -rf " + Quote(copy));
      Run("sync");
      const double m = MoveWithSet("data", legs[i].to);
      if (m < 0) return 1;
      move[i] = std::min(move[i], m);
      Run("sync");
    }
  }
  // The platform's move with a no-op callback, the same way (A -> B), against the module's
  // move of the same tree (set, move_status, its progress reports).
  gReports = 0;
  auto t = Clock::now();
  if (TANEShareMove("data", volB.c_str(), NoOp, 0, nullptr) < 0) return 1;
  const double bare = Seconds(t);
  const double reportsPerSecond = gReports / bare;
  const double withReports = MoveWithSet("data", volA);
  t = Clock::now();
  if (TANEShareMove("data", volB.c_str(), NoOp, 0, nullptr) < 0) return 1;
  const double bareBack = Seconds(t);  // B -> A was timed with reports; time A -> B bare again

  printf("\n%-34s %10s %10s %8s\n", "direction", "cp -a+sync", "set move", "ratio");
  printf("%-34s %9.2fs %9.2fs %7.2fx\n", "btrfs -> other file system", base[0], move[0],
         move[0] / base[0]);
  printf("%-34s %9.2fs %9.2fs %7.2fx\n", "other file system -> btrfs", base[1], move[1],
         move[1] / base[1]);
  printf(
      "\nprogress: TANEShareMove with a no-op callback btrfs -> other: %.2fs and %.2fs,"
      " %.1f reports/s\n",
      bare, bareBack, reportsPerSecond);
  printf(
      "          set with its progress reports other -> btrfs: %.2fs (vs set move in the"
      " same direction above %.2fs)\n",
      withReports, move[1]);
  printf(
      "          overhead of the reports btrfs -> other: %.2fx (set move %.2fs / no-op "
      "%.2fs)\n",
      move[0] / std::min(bare, bareBack), move[0], std::min(bare, bareBack));
  Run("rm -rf " + Quote(volA) + " " + Quote(root));
  return 0;
}
