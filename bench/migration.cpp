// Permission migration of one folder, as a ratio to a bare walk that sets the same attribute
// bytes on the same entries, each on a freshly made tree of N entries in 1,000 top-level
// folders (N / 1,000 - 1 files each).
//
//   Convert/N    `start` (method 0) through gTable and the host's runner, timed until `status`
//                answers the task finished; the counter peak_rss_MiB is the converting
//                process's peak resident size (VmHWM of the task's process, sampled while it
//                runs)
//   BareWalk/N   opendir/readdir recursion in the same order (children first), lsetxattr of
//                the inheriting ACL's stored bytes on every entry
//
// N is 100,000; set TANE_BENCH_MIGRATION_BIG=1 for 1,000,000 as well.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "bench_support.h"
#include "interleave.h"
#include "support/root_fixture.h"
#include "tane/share/record.h"
#include "tane/system/task.h"
#include "tane/account/user.h"
#include "tane/fs/volume.h"

namespace {

constexpr int kTopDirs = 1000;

// The stored form of an ACL that inherits and has no entries (docs/platform.md): "TACL",
// version 1, reserved 0, flag word 1, count 0.
const unsigned char kInheritBytes[16] = {'T', 'A', 'C', 'L', 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};

struct World {
  std::string root, vol;
  int next = 0;
};

World* Setup() {
  static World* world = [] {
    auto* w = new World;
    w->root = tane_bench::MakeBenchRoot("bench-migration");
    if (w->root.empty()) return static_cast<World*>(nullptr);
    w->vol = w->root + "/volume1";
    mkdir(w->vol.c_str(), 0755);
    TANEVOLUME v;
    v.path = w->vol;
    TANEUSERREC u;
    u.name = "bob";
    if (TANEVolumeAdd(v) < 0 || TANEUserAdd(u, nullptr) < 0) return static_cast<World*>(nullptr);
    return w;
  }();
  return world;
}

// A fresh tree of n entries (the top-level folders included) at path.
void MakeTree(const std::string& path, int n) {
  mkdir(path.c_str(), 0755);
  const int files = n / kTopDirs - 1;
  for (int d = 0; d < kTopDirs; ++d) {
    const std::string dir = path + "/d" + std::to_string(d);
    mkdir(dir.c_str(), 0755);
    for (int f = 0; f < files; ++f) {
      int fd = open((dir + "/f" + std::to_string(f)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
      if (fd >= 0) close(fd);
    }
  }
}

// A new plain folder with a fresh tree; its name.
std::string NewShare(World* w, int n) {
  const std::string name = "b" + std::to_string(w->next++);
  TANESHARE share;
  share.szName = name;
  share.szPath = w->vol + "/" + name;
  share.szVolPath = w->vol;
  share.szRWList = "bob";
  MakeTree(share.szPath, n);
  TANEShareInsert(&share);
  return name;
}

bool BareWalk(std::string& path) {
  DIR* d = opendir(path.c_str());
  if (!d) return false;
  const size_t len = path.size();
  bool ok = true;
  while (struct dirent* e = readdir(d)) {
    if (e->d_name[0] == '.' && (!e->d_name[1] || (e->d_name[1] == '.' && !e->d_name[2]))) continue;
    path.resize(len);
    path += '/';
    path += e->d_name;
    if (e->d_type == DT_DIR) {
      ok = BareWalk(path) && ok;
    } else {
      ok = lsetxattr(path.c_str(), "user.tane.acl", kInheritBytes, sizeof(kInheritBytes), 0) == 0 &&
           ok;
    }
  }
  closedir(d);
  path.resize(len);
  return lsetxattr(path.c_str(), "user.tane.acl", kInheritBytes, sizeof(kInheritBytes), 0) == 0 &&
         ok;
}

long PeakKiB(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, 6, "VmHWM:") == 0) return atol(line.c_str() + 6);
  }
  return -1;
}

void Convert(benchmark::State& state) {
  World* w = Setup();
  if (!w) return state.SkipWithError("no root");
  tane_bench::UseRoot(w->root);
  long peak = 0;
  for (auto _ : state) {
    const std::string name = NewShare(w, static_cast<int>(state.range(0)));
    Json::Value p(Json::objectValue);
    p["polling"] = "migrate";
    p["shares"].append(name);
    p["migrate_method"] = 0;
    const auto start = std::chrono::steady_clock::now();
    Json::Value started = tane_bench::CallRow("TANE.Core.Share.Migration", 1, "start", p);
    const std::string id = started["data"]["task_id"].asString();
    if (id.empty()) return state.SkipWithError("start failed");
    Json::Value q(Json::objectValue);
    q["task_id"] = id;
    int pid = 0;
    Json::Value s;
    for (;;) {
      if (!pid) {
        auto task = VUK::TaskMgr("@administrators").getTask(id.substr(id.find('/') + 1));
        if (task) pid = task->getProperty("pid").asInt();
      }
      if (pid) peak = std::max(peak, PeakKiB(pid));
      s = tane_bench::CallRow("TANE.Core.Share.Migration", 1, "status", q);
      if (s["data"]["finish"].asBool()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    const Json::Value& d = s["data"]["data"];
    if (d.isMember("fail") || d["done"] != d["total"])
      return state.SkipWithError("conversion failed");
    tane_test::RemoveTree(w->vol + "/" + name);
  }
  state.counters["peak_rss_MiB"] = static_cast<double>(peak) / 1024.0;
}

void BareWalkBench(benchmark::State& state) {
  World* w = Setup();
  if (!w) return state.SkipWithError("no root");
  for (auto _ : state) {
    std::string path = w->vol + "/bare" + std::to_string(w->next++);
    MakeTree(path, static_cast<int>(state.range(0)));
    const std::string made = path;
    const auto start = std::chrono::steady_clock::now();
    const bool ok = BareWalk(path);
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!ok) return state.SkipWithError("walk failed");
    tane_test::RemoveTree(made);
  }
}

std::string BaseOf(const std::string& name) {
  if (name.compare(0, 8, "Convert/") != 0) return "";
  return "BareWalk/" + name.substr(8);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string out = tane_bench::TakeResultsPath(&argc, argv);
  benchmark::Initialize(&argc, argv);
  const bool big = getenv("TANE_BENCH_MIGRATION_BIG") != nullptr;
  for (int n : {100000, 1000000}) {
    if (n > 100000 && !big) continue;
    const int iterations = n > 100000 ? 1 : 3;
    // Side by side: the baseline of each size right before its conversion.
    benchmark::RegisterBenchmark("BareWalk", BareWalkBench)
        ->Arg(n)
        ->Iterations(iterations)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Convert", Convert)
        ->Arg(n)
        ->Iterations(iterations)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  tane_bench::RatioReporter reporter("ratio to the bare walk of the same size", BaseOf);
  std::vector<tane_bench::Pair> pairs;
  for (const char* n : {"/100000", "/1000000"}) {
    if (std::string(n) == "/1000000" && !big) continue;
    pairs.push_back({std::string("Convert") + n, std::string("BareWalk") + n});
  }
  tane_bench::RunInterleaved(&reporter, pairs, out);
  benchmark::Shutdown();
  if (World* w = Setup()) tane_test::RemoveTree(w->root);
  return 0;
}
