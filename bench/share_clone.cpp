// Share clone and restore on real btrfs (TANE_TEST_BTRFS must name a mounted btrfs folder),
// through the module's `clone` and `restore` rows and the host's runner.
//
//   CloneLive/empty, CloneLive/1GiB   clone of the live folder of an empty share and of one
//                                     holding 1 GiB in files of mixed sizes (4 x 128 MiB,
//                                     256 x 1 MiB, 4096 x 64 KiB): a writable btrfs snapshot,
//                                     so the ratio should stay near 1 (goal <= 1.5)
//   CloneSnap/empty, CloneSnap/1GiB   the same from a snapshot of each share
//   Restore/empty, Restore/1GiB       restore of each share to its snapshot
//   BareSwap/empty, BareSwap/1GiB     the kernel's part of it alone (writable snapshot,
//                                     exchange, removal of the old subvolume)
//   CopyClone/256MiB, CpA/256MiB      clone of a 256 MiB tree onto a directory volume (a copy)
//                                     against `cp -a` of the same tree to the same volume
//   CpASnapshot/256MiB                `cp -a` of a read-only snapshot of the tree made just
//                                     before (what the copy clone reads: a consistent moment,
//                                     whose files are not in the page cache yet)
//
// Restore/1GiB over Restore/empty is set by the kernel: with qgroups on, the commit of the
// new snapshot accounts the tree of the subvolume just removed; BareSwap shows that cost.
// The first restore after the data was written also pays the kernel's eviction of the
// replaced subvolume's cached inodes (btrfs_delete_subvolume -> d_invalidate), which the
// BareSwap subvolumes, never read, do not have.
// Each clone is deleted again outside the timed part; a restore's removal of its old data in
// the background is waited for there, so that it does not land in the next timed restore. The data
// is synced before anything is timed. The header says whether qgroups are on (a snapshot's commit
// then accounts the tree blocks it shares, which grows with the size of the tree).
#include <benchmark/benchmark.h>
#include <btrfsutil.h>
#include <fcntl.h>
#include <linux/btrfs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "interleave.h"
#include "platform/snapshot_share.h"
#include "support/root_fixture.h"
#include "tane/snapshot/snapshot.h"
#include "tane/fs/volume.h"

namespace {

std::string gVol, gDirVol;
std::string gSnapEmpty, gSnapFull;

void Die(const char* what, const Json::Value& answer = Json::Value()) {
  fprintf(stderr, "bench_share_clone: %s %s\n", what, tane_bench::Text(answer).c_str());
  exit(1);
}

void SyncVolume(const std::string& vol) {
  if (!tane_bench::SyncFs(vol)) Die("syncfs");
}

void WriteFiles(const std::string& dir, int count, size_t size) {
  mkdir(dir.c_str(), 0755);
  std::string block(size, 'd');
  for (int i = 0; i < count; ++i) {
    block[0] = static_cast<char>('a' + i % 26);
    std::ofstream(dir + "/f" + std::to_string(i), std::ios::binary) << block;
  }
}

Json::Value Call(const char* method, const Json::Value& params) {
  return tane_bench::CallRow("TANE.Core.Share", 1, method, params);
}

Json::Value CloneParams(const char* from, const std::string& vol, const std::string& snapshot) {
  Json::Value p;
  p["shareinfo"]["name"] = "bench-clone";
  p["shareinfo"]["name_org"] = from;
  p["shareinfo"]["vol_path"] = vol;
  if (!snapshot.empty()) p["snapshot"] = snapshot;
  return p;
}

void DropClone(const std::string& vol) {
  Json::Value p;
  p["name"] = "bench-clone";
  Json::Value answer = Call("delete", p);
  if (!answer["success"].asBool()) Die("delete", answer);
  SyncVolume(vol);
}

void Clone(benchmark::State& state, const char* from, const std::string* vol,
           const std::string* snapshot) {
  for (auto _ : state) {
    Json::Value answer = Call("clone", CloneParams(from, *vol, snapshot ? *snapshot : ""));
    state.PauseTiming();
    if (!answer["success"].asBool()) Die("clone", answer);
    DropClone(*vol);
    state.ResumeTiming();
  }
}
BENCHMARK_CAPTURE(Clone, Live_empty, "empty", &gVol, nullptr)
    ->Name("CloneLive/empty")
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Clone, Live_full, "full", &gVol, nullptr)
    ->Name("CloneLive/1GiB")
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Clone, Snap_empty, "empty", &gVol, &gSnapEmpty)
    ->Name("CloneSnap/empty")
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Clone, Snap_full, "full", &gVol, &gSnapFull)
    ->Name("CloneSnap/1GiB")
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

void Restore(benchmark::State& state, const char* name, const std::string* snapshot) {
  Json::Value p;
  p["name"] = name;
  p["snapshot"] = *snapshot;
  for (auto _ : state) {
    Json::Value answer = Call("restore", p);
    state.PauseTiming();
    if (!answer["success"].asBool()) Die("restore", answer);
    SyncVolume(gVol);
    // The old data goes in the background: gone before the next timed restore.
    if (!tane_bench::WaitRemoved(gVol, "@restore.")) Die("the old data of a restore stays");
    state.ResumeTiming();
  }
}
BENCHMARK_CAPTURE(Restore, empty, "empty", &gSnapEmpty)
    ->Name("Restore/empty")
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Restore, full, "full", &gSnapFull)
    ->Name("Restore/1GiB")
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

// The kernel's own part of a restore, without records or checks: a writable snapshot of the
// snapshot, the exchange and the removal of the old subvolume.
void BareSwap(benchmark::State& state, const char* name, const std::string* snapshot) {
  const std::string live = gVol + "/" + name, fresh = gVol + "/@bare." + name;
  const std::string snap = gVol + "/@sharesnap/" + name + "/" + *snapshot;
  for (auto _ : state) {
    if (btrfs_util_create_snapshot(snap.c_str(), fresh.c_str(), 0, nullptr, nullptr) !=
            BTRFS_UTIL_OK ||
        renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, live.c_str(), RENAME_EXCHANGE) != 0 ||
        btrfs_util_delete_subvolume(fresh.c_str(), 0) != BTRFS_UTIL_OK)
      Die("bare swap");
    state.PauseTiming();
    SyncVolume(gVol);
    state.ResumeTiming();
  }
}
BENCHMARK_CAPTURE(BareSwap, empty, "empty", &gSnapEmpty)
    ->Name("BareSwap/empty")
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BareSwap, full, "full", &gSnapFull)
    ->Name("BareSwap/1GiB")
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

void CopyClone(benchmark::State& state) { Clone(state, "tree", &gDirVol, nullptr); }
BENCHMARK(CopyClone)->Name("CopyClone/256MiB")->Iterations(3)->Unit(benchmark::kMillisecond);

// cp -a of the live tree, or (fromSnapshot) of a read-only snapshot of it made just before,
// outside the timed part: the copy clone reads such a snapshot, whose files are not in the
// page cache yet.
void CpA(benchmark::State& state, bool fromSnapshot) {
  const std::string live = gVol + "/tree", snap = gVol + "/@cp-snap", dst = gDirVol + "/cp-copy";
  const std::string src = fromSnapshot ? snap : live;
  for (auto _ : state) {
    if (fromSnapshot) {
      state.PauseTiming();
      if (btrfs_util_create_snapshot(live.c_str(), snap.c_str(),
                                     BTRFS_UTIL_CREATE_SNAPSHOT_READ_ONLY, nullptr,
                                     nullptr) != BTRFS_UTIL_OK)
        Die("snapshot for cp");
      state.ResumeTiming();
    }
    pid_t pid = fork();
    if (pid == 0) {
      execl("/bin/cp", "cp", "-a", src.c_str(), dst.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    state.PauseTiming();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Die("cp -a");
    tane_test::RemoveTree(dst);
    if (fromSnapshot) btrfs_util_delete_subvolume(snap.c_str(), 0);
    SyncVolume(gDirVol);
    SyncVolume(gVol);
    state.ResumeTiming();
  }
}
BENCHMARK_CAPTURE(CpA, live, false)
    ->Name("CpA/256MiB")
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CpA, snapshot, true)
    ->Name("CpASnapshot/256MiB")
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

std::string BaseOf(const std::string& name) {
  const std::string run = name.substr(0, name.find("/iterations:"));
  if (run == "CloneLive/1GiB") return "CloneLive/empty/iterations:10";
  if (run == "CloneSnap/1GiB") return "CloneSnap/empty/iterations:10";
  if (run == "Restore/1GiB") return "Restore/empty/iterations:10";
  if (run == "BareSwap/1GiB") return "BareSwap/empty/iterations:10";
  if (run == "CopyClone/256MiB") return "CpA/256MiB/iterations:3";
  if (run == "CpASnapshot/256MiB") return "CpA/256MiB/iterations:3";
  return "";
}

std::string TakeSnapshot(const char* name) {
  PTANESHARE s = nullptr;
  if (TANEShareGet(name, &s) < 0) Die("get");
  char buf[256] = {0};
  if (TANEShareSnapCreate(s, buf, sizeof(buf), nullptr) < 0) Die("snapshot");
  TANEShareFree(s);
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string out = tane_bench::TakeResultsPath(&argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  gVol = tane_test::BtrfsDir("bench-clone");
  if (gVol.empty()) {
    fprintf(stderr, "bench_share_clone: set TANE_TEST_BTRFS to a mounted btrfs folder\n");
    return 2;
  }
  {
    tane_test::TestRoot root;
    gDirVol = root.MakeDir("dirvol");
    TANEVOLUME dv;
    dv.path = gDirVol;
    if (TANEVolumeAdd(dv) < 0) Die("volume");
    PTANESHARE made[] = {tane_test::MakeSnapShare(gVol, "empty"),
                         tane_test::MakeSnapShare(gVol, "full"),
                         tane_test::MakeSnapShare(gVol, "tree")};
    for (PTANESHARE s : made) {
      if (!s) Die("share");
      TANEShareFree(s);
    }
    WriteFiles(gVol + "/full/big", 4, 128u << 20);
    WriteFiles(gVol + "/full/mid", 256, 1u << 20);
    WriteFiles(gVol + "/full/small", 4096, 64u << 10);
    WriteFiles(gVol + "/tree/big", 1, 128u << 20);
    WriteFiles(gVol + "/tree/mid", 64, 1u << 20);
    WriteFiles(gVol + "/tree/small", 1024, 64u << 10);
    SyncVolume(gVol);
    gSnapEmpty = TakeSnapshot("empty");
    gSnapFull = TakeSnapshot("full");
    benchmark::AddCustomContext("qgroups", tane_bench::QgroupState(gVol));
    tane_bench::RatioReporter reporter("Ratios to the baseline", BaseOf);
    tane_bench::RunInterleaved(&reporter,
                               {{"CloneLive/1GiB", "CloneLive/empty"},
                                {"CloneSnap/1GiB", "CloneSnap/empty"},
                                {"Restore/1GiB", "Restore/empty"},
                                {"BareSwap/1GiB", "BareSwap/empty"},
                                {"CopyClone/256MiB", "CpA/256MiB"},
                                {"CpASnapshot/256MiB", "CpA/256MiB"}},
                               out);
    benchmark::Shutdown();
    for (const char* name : {"empty", "full", "tree"}) {
      Json::Value p;
      p["name"] = name;
      Call("delete", p);
    }
  }
  tane_test::RemoveTree(gVol);
  return 0;
}
