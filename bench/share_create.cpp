// Share create and delete of 100 folders, on a directory volume and on btrfs, as ratios to
// the bare file-system work on the same names in the same run.
//
//   Mkdir/dir, Rmdir/dir          mkdir(2) / rmdir(2) of the 100 names
//   Subvol/btrfs, SubvolDel/btrfs libbtrfsutil subvolume create / delete of the 100 names
//                                 (what `btrfs subvolume create|delete` does, without the
//                                 process start)
//   Create/V, Delete/V            the module's create (one request per folder) and one
//                                 delete request of the 100 names, through gTable and the
//                                 host's runner
//
// Each round makes the 100 folders and removes them again; only the named half is timed.
// btrfs runs only when TANE_TEST_BTRFS is set. The ratios follow the table.
#include <benchmark/benchmark.h>
#include <btrfsutil.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "api/api_table.h"
#include "support/root_fixture.h"
#include "tane/root.h"
#include "tane/root_setup.h"
#include "tane/volume.h"
#include "tane_webapi/api_request.h"
#include "tane_webapi/module_table.h"

namespace {

const int kFolders = 100;

// One system root with a directory volume and, when available, a btrfs volume.
struct Fixture {
  std::string root;
  std::string dirVolume;
  std::string btrfsVolume;  // "" without TANE_TEST_BTRFS
  bool ok = false;
};

Fixture& Setup() {
  static Fixture fx = [] {
    Fixture f;
    const char* tmp = getenv("TANE_TEST_TMP");
    char dir[4096];
    snprintf(dir, sizeof(dir), "%s/bench-create-%d-XXXXXX", tmp ? tmp : "/tmp", getpid());
    if (!mkdtemp(dir)) return f;
    f.root = dir;
    setenv("TANE_ROOT", dir, 1);
    tane::ResetRoot();
    if (tane::MakeRoot(dir) < 0) return f;
    // No share limit: the benchmark makes more folders than the default 16.
    FILE* conf = fopen((std::string(dir) + "/etc/taneinfo.conf").c_str(), "a");
    if (!conf) return f;
    fprintf(conf, "maxshares=100000\n");
    fclose(conf);
    TANEVOLUME vol;
    vol.path = std::string(dir) + "/volume1";
    if (TANEVolumeAdd(vol) < 0) return f;
    f.dirVolume = vol.path;
    if (const char* btrfs = getenv("TANE_TEST_BTRFS")) {
      vol.path = std::string(btrfs) + "/" + basename(dir);
      if (TANEVolumeAdd(vol) < 0) return f;
      f.btrfsVolume = vol.path;
    }
    f.ok = true;
    return f;
  }();
  return fx;
}

std::string Name(int i) { return "folder" + std::to_string(i); }

Json::Value Call(const char* method, const Json::Value& params) {
  static std::map<std::string, const TANE::APITableRow*> rows;
  const TANE::APITableRow*& row = rows[method];
  if (!row) {
    TANE::LoadedModule m;
    m.rows = gTable;
    while (gTable[m.count].api) ++m.count;
    row = m.Find("TANE.Core.Share", 1, method);
  }
  TANE::APIRequest request("TANE.Core.Share", 1, method, params, "admin");
  TANE::APIResponse response;
  TANE::RunEntry(row->entry, &request, &response);
  return response.ToJson();
}

bool ModuleCreate(const std::string& vol) {
  for (int i = 0; i < kFolders; ++i) {
    Json::Value params;
    params["name"] = Name(i);
    params["shareinfo"]["name"] = Name(i);
    params["shareinfo"]["vol_path"] = vol;
    if (!Call("create", params)["success"].asBool()) return false;
  }
  return true;
}

bool ModuleDelete() {
  Json::Value params;
  for (int i = 0; i < kFolders; ++i) params["name"].append(Name(i));
  return Call("delete", params)["success"].asBool();
}

bool FsCreate(const std::string& vol, bool btrfs) {
  for (int i = 0; i < kFolders; ++i) {
    std::string p = vol + "/" + Name(i);
    if (btrfs ? btrfs_util_create_subvolume(p.c_str(), 0, nullptr, nullptr) != BTRFS_UTIL_OK
              : mkdir(p.c_str(), 0777) != 0) {
      return false;
    }
  }
  return true;
}

bool FsDelete(const std::string& vol, bool btrfs) {
  for (int i = 0; i < kFolders; ++i) {
    std::string p = vol + "/" + Name(i);
    if (btrfs ? btrfs_util_delete_subvolume(p.c_str(), 0) != BTRFS_UTIL_OK
              : rmdir(p.c_str()) != 0) {
      return false;
    }
  }
  return true;
}

// kind: 0 bare file system, 1 module. timeCreate: which half of the round is timed.
void Round(benchmark::State& state, bool btrfs, int kind, bool timeCreate) {
  Fixture& fx = Setup();
  const std::string& vol = btrfs ? fx.btrfsVolume : fx.dirVolume;
  if (!fx.ok || vol.empty()) {
    state.SkipWithError(btrfs ? "TANE_TEST_BTRFS is not set" : "no test root");
    return;
  }
  for (auto _ : state) {
    if (!timeCreate) state.PauseTiming();
    bool ok = kind == 0 ? FsCreate(vol, btrfs) : ModuleCreate(vol);
    if (!timeCreate) state.ResumeTiming();
    if (timeCreate) state.PauseTiming();
    ok = (kind == 0 ? FsDelete(vol, btrfs) : ModuleDelete()) && ok;
    if (timeCreate) state.ResumeTiming();
    if (!ok) {
      state.SkipWithError("a create or delete failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * kFolders);
}

void Mkdir(benchmark::State& s) { Round(s, false, 0, true); }
void Rmdir(benchmark::State& s) { Round(s, false, 0, false); }
void CreateDir(benchmark::State& s) { Round(s, false, 1, true); }
void DeleteDir(benchmark::State& s) { Round(s, false, 1, false); }
void Subvol(benchmark::State& s) { Round(s, true, 0, true); }
void SubvolDel(benchmark::State& s) { Round(s, true, 0, false); }
void CreateBtrfs(benchmark::State& s) { Round(s, true, 1, true); }
void DeleteBtrfs(benchmark::State& s) { Round(s, true, 1, false); }

BENCHMARK(Mkdir)->Name("Mkdir/dir")->Unit(benchmark::kMillisecond);
BENCHMARK(Rmdir)->Name("Rmdir/dir")->Unit(benchmark::kMillisecond);
BENCHMARK(CreateDir)->Name("Create/dir")->Unit(benchmark::kMillisecond);
BENCHMARK(DeleteDir)->Name("Delete/dir")->Unit(benchmark::kMillisecond);
BENCHMARK(Subvol)->Name("Subvol/btrfs")->Unit(benchmark::kMillisecond);
BENCHMARK(SubvolDel)->Name("SubvolDel/btrfs")->Unit(benchmark::kMillisecond);
BENCHMARK(CreateBtrfs)->Name("Create/btrfs")->Unit(benchmark::kMillisecond);
BENCHMARK(DeleteBtrfs)->Name("Delete/btrfs")->Unit(benchmark::kMillisecond);

// Prints the module's times as ratios to the bare work of the same volume kind.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // With --benchmark_repetitions the medians count.
    for (const Run& r : runs) {
      std::string name = r.benchmark_name();
      const size_t cut = name.rfind("_median");
      if (cut != std::string::npos) {
        name.resize(cut);
      } else if (r.run_type == Run::RT_Aggregate) {
        continue;
      }
      times_[name] = r.GetAdjustedRealTime();
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    printf("\nratio of the module to the bare file-system work (100 folders):\n");
    static const char* const kPairs[][2] = {{"Create/dir", "Mkdir/dir"},
                                            {"Delete/dir", "Rmdir/dir"},
                                            {"Create/btrfs", "Subvol/btrfs"},
                                            {"Delete/btrfs", "SubvolDel/btrfs"}};
    for (const auto& p : kPairs) {
      if (times_.count(p[0]) && times_.count(p[1]) && times_[p[1]] > 0) {
        printf("  %-14s / %-16s %8.2f\n", p[0], p[1], times_[p[0]] / times_[p[1]]);
      }
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  Fixture& fx = Setup();
  if (!fx.btrfsVolume.empty()) tane_test::RemoveTree(fx.btrfsVolume);
  if (!fx.root.empty()) tane_test::RemoveTree(fx.root);
  return 0;
}
