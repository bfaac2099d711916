// Share create and delete of 50 and 100 folders, on a directory volume and on btrfs, as
// ratios to the bare file-system work on the same names in the same run.
//
//   Mkdir/dir, Rmdir/dir          mkdir(2) / rmdir(2) of the names
//   MkdirCommit/dir               mkdir(2) of each name and one durable SQLite commit of a
//                                 row per folder (a store of its own in the same WAL mode
//                                 and full synchronous setting as the platform's store)
//   Subvol/btrfs, SubvolDel/btrfs libbtrfsutil subvolume create / delete of the 100 names
//                                 (what `btrfs subvolume create|delete` does, without the
//                                 process start)
//   Create/V, Delete/V            the module's create (one request per folder) and one
//                                 delete request of the names, through gTable and the
//                                 host's runner
//
// The argument of each run is the number of folders. Each round makes the folders and removes them
// again; only the named half is timed. btrfs runs only when TANE_TEST_BTRFS is set. The ratios
// follow the table.
#include <benchmark/benchmark.h>
#include <btrfsutil.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "api/api_table.h"
#include "interleave.h"
#include "support/root_fixture.h"
#include "tane/base/root.h"
#include "tane/system/root_setup.h"
#include "tane/fs/volume.h"
#include "tane_webapi/api_request.h"
#include "tane_webapi/module_table.h"

namespace {

// One system root with a directory volume and, when available, a btrfs volume.
struct Fixture {
  std::string root;
  std::string dirVolume;
  std::string btrfsVolume;  // "" without TANE_TEST_BTRFS
  sqlite3* db = nullptr;    // the baseline's own store, beside the root's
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
    const std::string dbFile = std::string(dir) + "/bench-baseline.db";
    if (sqlite3_open(dbFile.c_str(), &f.db) != SQLITE_OK ||
        sqlite3_exec(f.db,
                     "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                     "CREATE TABLE folders (name TEXT PRIMARY KEY, path TEXT)",
                     nullptr, nullptr, nullptr) != SQLITE_OK) {
      return f;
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

bool ModuleCreate(const std::string& vol, int folders) {
  for (int i = 0; i < folders; ++i) {
    Json::Value params;
    params["name"] = Name(i);
    params["shareinfo"]["name"] = Name(i);
    params["shareinfo"]["vol_path"] = vol;
    if (!Call("create", params)["success"].asBool()) return false;
  }
  return true;
}

bool ModuleDelete(int folders) {
  Json::Value params;
  for (int i = 0; i < folders; ++i) params["name"].append(Name(i));
  return Call("delete", params)["success"].asBool();
}

// commit: one durable commit of the folder's row after each mkdir (the baseline of create).
bool FsCreate(const std::string& vol, bool btrfs, int folders, sqlite3* commit = nullptr) {
  sqlite3_stmt* insert = nullptr;
  if (commit &&
      sqlite3_prepare_v2(commit, "INSERT OR REPLACE INTO folders (name, path) VALUES (?, ?)", -1,
                         &insert, nullptr) != SQLITE_OK) {
    return false;
  }
  bool ok = true;
  for (int i = 0; i < folders && ok; ++i) {
    std::string p = vol + "/" + Name(i);
    ok = btrfs ? btrfs_util_create_subvolume(p.c_str(), 0, nullptr, nullptr) == BTRFS_UTIL_OK
               : mkdir(p.c_str(), 0777) == 0;
    if (ok && insert) {
      const std::string name = Name(i);
      sqlite3_bind_text(insert, 1, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 2, p.c_str(), -1, SQLITE_TRANSIENT);
      ok = sqlite3_step(insert) == SQLITE_DONE;
      sqlite3_reset(insert);
    }
  }
  sqlite3_finalize(insert);
  return ok;
}

bool FsDelete(const std::string& vol, bool btrfs, int folders) {
  for (int i = 0; i < folders; ++i) {
    std::string p = vol + "/" + Name(i);
    if (btrfs ? btrfs_util_delete_subvolume(p.c_str(), 0) != BTRFS_UTIL_OK
              : rmdir(p.c_str()) != 0) {
      return false;
    }
  }
  return true;
}

// kind: 0 bare file system, 1 module, 2 mkdir and a durable commit. timeCreate: which half
// of the round is timed.
void Round(benchmark::State& state, bool btrfs, int kind, bool timeCreate) {
  Fixture& fx = Setup();
  const std::string& vol = btrfs ? fx.btrfsVolume : fx.dirVolume;
  if (!fx.ok || vol.empty()) {
    state.SkipWithError(btrfs ? "TANE_TEST_BTRFS is not set" : "no test root");
    return;
  }
  const int folders = static_cast<int>(state.range(0));
  for (auto _ : state) {
    if (!timeCreate) state.PauseTiming();
    bool ok = kind == 1 ? ModuleCreate(vol, folders)
                        : FsCreate(vol, btrfs, folders, kind == 2 ? fx.db : nullptr);
    if (!timeCreate) state.ResumeTiming();
    if (timeCreate) state.PauseTiming();
    ok = (kind == 1 ? ModuleDelete(folders) : FsDelete(vol, btrfs, folders)) && ok;
    if (timeCreate) state.ResumeTiming();
    if (!ok) {
      state.SkipWithError("a create or delete failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * folders);
}

void Mkdir(benchmark::State& s) { Round(s, false, 0, true); }
void Rmdir(benchmark::State& s) { Round(s, false, 0, false); }
void MkdirCommit(benchmark::State& s) { Round(s, false, 2, true); }
void CreateDir(benchmark::State& s) { Round(s, false, 1, true); }
void DeleteDir(benchmark::State& s) { Round(s, false, 1, false); }
void Subvol(benchmark::State& s) { Round(s, true, 0, true); }
void SubvolDel(benchmark::State& s) { Round(s, true, 0, false); }
void CreateBtrfs(benchmark::State& s) { Round(s, true, 1, true); }
void DeleteBtrfs(benchmark::State& s) { Round(s, true, 1, false); }

BENCHMARK(Mkdir)->Name("Mkdir/dir")->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(Rmdir)->Name("Rmdir/dir")->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(MkdirCommit)->Name("MkdirCommit/dir")->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(CreateDir)->Name("Create/dir")->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(DeleteDir)->Name("Delete/dir")->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(Subvol)->Name("Subvol/btrfs")->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(SubvolDel)->Name("SubvolDel/btrfs")->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(CreateBtrfs)->Name("Create/btrfs")->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(DeleteBtrfs)->Name("Delete/btrfs")->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond);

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
    static const char* const kPairs[][2] = {{"Create/dir", "MkdirCommit/dir"},
                                            {"Create/dir", "Mkdir/dir"},
                                            {"Delete/dir", "Rmdir/dir"},
                                            {"Create/btrfs", "Subvol/btrfs"},
                                            {"Delete/btrfs", "SubvolDel/btrfs"}};
    for (const auto& p : kPairs) {
      const std::string a = std::string(p[0]) + "/100", b = std::string(p[1]) + "/100";
      if (times_.count(a) && times_.count(b) && times_[b] > 0) {
        printf("  %-14s / %-16s %8.2f\n", p[0], p[1], times_[a] / times_[b]);
      }
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  const std::string out = tane_bench::TakeResultsPath(&argc, argv);
  benchmark::Initialize(&argc, argv);
  // The root first, then a pause: as on a running system, the configuration files were
  // written more than a few seconds before the creates read them (their lines are kept
  // only once settled, docs/platform.md).
  Setup();
  sleep(6);
  RatioReporter reporter;
  std::vector<tane_bench::Pair> pairs;
  for (const char* n : {"/50", "/100"}) {
    const std::string m(n);
    pairs.push_back({"Create/dir" + m, "MkdirCommit/dir" + m});
    pairs.push_back({"Create/dir" + m, "Mkdir/dir" + m});
    pairs.push_back({"Delete/dir" + m, "Rmdir/dir" + m});
    pairs.push_back({"Create/btrfs" + m, "Subvol/btrfs" + m});
    pairs.push_back({"Delete/btrfs" + m, "SubvolDel/btrfs" + m});
  }
  tane_bench::RunInterleaved(&reporter, pairs, out);
  benchmark::Shutdown();
  Fixture& fx = Setup();
  if (fx.db) sqlite3_close(fx.db);
  if (!fx.btrfsVolume.empty()) tane_test::RemoveTree(fx.btrfsVolume);
  if (!fx.root.empty()) tane_test::RemoveTree(fx.root);
  return 0;
}
