// Snapshots on real btrfs (TANE_TEST_BTRFS must name a mounted btrfs folder).
//
//   Create/empty        TANEShareSnapCreate of an empty share, 20 snapshots
//   Create/10000files   the same for a share holding 10,000 files in 100 folders: a btrfs
//                       snapshot is constant in the data size, so the ratio should be ~1
//   Method/10000files   the snapshot `create` method of the same content through tane-webapi
//                       and its worker (what a client calls)
//   Btrfs/...           the bare kernel snapshot (libbtrfsutil) of a second pair of shares
//                       with the same content, the baseline that shows what the file system
//                       itself costs
//   PlainRead/N         the records of N snapshots (500 and 1,000, of two shares) read from
//                       the store with one query and written as the list entries (time and
//                       every attribute) to text
//   ListEvery/N         the module's snapshot `list` (version 2) with every `additional`
//                       key, through gTable and the host's runner, text written
//
// After the table: Create/10000files as a ratio to Create/empty (and the same for the bare
// kernel snapshot), Create to Btrfs of the same content, ListEvery to PlainRead.
//
// What a snapshot costs on btrfs: creating one commits the transaction, and a commit first
// writes out the dirty data; so the files are synced (syncfs of the volume) before anything
// is timed. Each creation benchmark takes a fixed number of snapshots of a subvolume of its
// own that has none yet, and nothing is deleted before the end (a deletion's clean-up runs
// in the background and would land in the next timed creation). What remains is the
// kernel's own cost: with quotas (qgroups) on, the commit accounts the tree blocks whose
// references the snapshot changed, which grows with the size of the share's tree and with
// the snapshots already sharing it; with qgroups off a snapshot is near constant. The header
// says whether qgroups are on for the volume.
#include <benchmark/benchmark.h>
#include <btrfsutil.h>
#include <fcntl.h>
#include <linux/btrfs.h>
#include <sqlite3.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench_support.h"
#include "e2e/module_server.h"
#include "interleave.h"
#include "platform/snapshot_share.h"
#include "support/root_fixture.h"
#include "tane/base/error.h"
#include "tane/base/root.h"
#include "tane/snapshot/snapshot.h"
#include "tane_webapi/api_request.h"
#include "tane_webapi/module_table.h"

namespace {

PTANESHARE gEmpty = nullptr, gFull = nullptr, gEmptyK = nullptr, gFullK = nullptr, gMany = nullptr,
           gHalf = nullptr, gFullM = nullptr;
tane_e2e::ModuleServer* gServer = nullptr;  // the method through tane-webapi and its worker
constexpr int kSnaps = 20;                  // snapshots per creation benchmark
std::string gVol;

// Writes out the volume's dirty data and commits (syncfs: this file system only).
void SyncVolume() {
  if (!tane_bench::SyncFs(gVol)) {
    perror("bench_snapshot: syncfs");
    exit(1);
  }
}

using tane_bench::FindRow;

std::string TakeSnapshot(PTANESHARE share, PKLIBSZHASH attrs = nullptr) {
  char buf[1024] = {0};
  if (TANEShareSnapCreate(share, buf, sizeof(buf), &attrs) < 0) {
    fprintf(stderr, "snapshot failed [0x%04X]\n", KLIBCErrGet());
    exit(1);
  }
  return buf;
}

void Create(benchmark::State& state, PTANESHARE* share) {
  for (auto _ : state) TakeSnapshot(*share);
}
BENCHMARK_CAPTURE(Create, empty, &gEmpty)->Iterations(kSnaps)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Create, 10000files, &gFull)->Iterations(kSnaps)->Unit(benchmark::kMillisecond);

// The snapshot `create` method through tane-webapi and its worker (what a client calls).
void Method(benchmark::State& state, PTANESHARE* share) {
  if (!gServer) return state.SkipWithError("the server did not start");
  Json::Value params(Json::objectValue);
  params["name"] = (*share)->szName;
  for (auto _ : state) {
    const std::string text = gServer->CallText("TANE.Core.Share.Snapshot", 1, "create", params);
    if (!tane_bench::Succeeded(text)) return state.SkipWithError("create failed over HTTP");
  }
}
BENCHMARK_CAPTURE(Method, 10000files, &gFullM)->Iterations(kSnaps)->Unit(benchmark::kMillisecond);

std::string BaselineDir(PTANESHARE share) {
  return share->szVolPath + "/@baseline-" + share->szName;
}

// The bare kernel snapshot of a subvolume (libbtrfsutil, no records, no checks).
void Btrfs(benchmark::State& state, PTANESHARE* share) {
  std::string dir = BaselineDir(*share);
  mkdir(dir.c_str(), 0755);
  int n = 0;
  for (auto _ : state) {
    while (access((dir + "/" + std::to_string(n)).c_str(), F_OK) == 0) ++n;  // repetitions
    std::string path = dir + "/" + std::to_string(n++);
    if (btrfs_util_create_snapshot((*share)->szPath.c_str(), path.c_str(),
                                   BTRFS_UTIL_CREATE_SNAPSHOT_READ_ONLY, nullptr,
                                   nullptr) != BTRFS_UTIL_OK) {
      return state.SkipWithError("btrfs snapshot failed");
    }
  }
}
BENCHMARK_CAPTURE(Btrfs, empty, &gEmptyK)->Iterations(kSnaps)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Btrfs, 10000files, &gFullK)->Iterations(kSnaps)->Unit(benchmark::kMillisecond);

// Removes the baseline snapshots of share.
void RemoveBaseline(PTANESHARE share) {
  std::string dir = BaselineDir(share);
  for (int i = 0; access((dir + "/" + std::to_string(i)).c_str(), F_OK) == 0; ++i)
    btrfs_util_delete_subvolume((dir + "/" + std::to_string(i)).c_str(), 0);
  rmdir(dir.c_str());
}

const char* const kKeys[] = {"desc", "lock", "ruuid", "snap_size", "schedule_snapshot"};

std::string Col(sqlite3_stmt* q, int i) {
  const unsigned char* t = sqlite3_column_text(q, i);
  return t ? reinterpret_cast<const char*>(t) : "";
}

void PlainRead(benchmark::State& state, PTANESHARE* share, size_t expected) {
  Json::StreamWriterBuilder w;
  sqlite3* db = nullptr;
  sqlite3_stmt* q = nullptr;
  if (sqlite3_open_v2(tane::RootPath("/var/lib/tane/tane.db").c_str(), &db, SQLITE_OPEN_READONLY,
                      nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(db,
                         "SELECT snap, key, value FROM share_snapshot_attr WHERE share_uuid = ?",
                         -1, &q, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return state.SkipWithError("the store cannot be read");
  }
  for (auto _ : state) {
    std::map<std::string, std::map<std::string, std::string>> rows;
    sqlite3_reset(q);
    sqlite3_bind_text(q, 1, (*share)->szUuid.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(q) == SQLITE_ROW) rows[Col(q, 0)][Col(q, 1)] = Col(q, 2);
    Json::Value answer(Json::objectValue);
    Json::Value& list = answer["snapshots"] = Json::Value(Json::arrayValue);
    for (const auto& [snap, attrs] : rows) {
      Json::Value e(Json::objectValue);
      e["time"] = snap;
      for (const char* k : kKeys) {
        auto it = attrs.find(k);
        e[k] = it == attrs.end() ? "" : it->second;
      }
      list.append(e);
    }
    answer["total"] = static_cast<int>(rows.size());
    if (rows.size() != expected) {
      state.SkipWithError("the read missed snapshots");
      break;
    }
    benchmark::DoNotOptimize(Json::writeString(w, answer));
  }
  sqlite3_finalize(q);
  sqlite3_close(db);
}
BENCHMARK_CAPTURE(PlainRead, 500, &gHalf, 500)
    ->Name("PlainRead/500")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PlainRead, 1000, &gMany, 1000)
    ->Name("PlainRead/1000")
    ->Unit(benchmark::kMillisecond);

void ListEvery(benchmark::State& state, PTANESHARE* share) {
  Json::Value params(Json::objectValue);
  params["name"] = (*share)->szName;
  for (const char* k : kKeys) params["additional"].append(k);
  const TANE::APITableRow* row = FindRow("TANE.Core.Share.Snapshot", 2, "list");
  Json::StreamWriterBuilder w;
  for (auto _ : state) {
    TANE::APIRequest request("TANE.Core.Share.Snapshot", 2, "list", params, "admin");
    TANE::APIResponse response;
    TANE::RunEntry(row->entry, &request, &response);
    if (!response.IsSuccess()) return state.SkipWithError("list failed");
    benchmark::DoNotOptimize(Json::writeString(w, response.ToJson()));
  }
}
BENCHMARK_CAPTURE(ListEvery, 500, &gHalf)->Name("ListEvery/500")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ListEvery, 1000, &gMany)->Name("ListEvery/1000")->Unit(benchmark::kMillisecond);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration) {
        std::string name = run.benchmark_name();
        times_[name.substr(0, name.find("/iterations:"))] = run.GetAdjustedRealTime();
      }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    Ratio("Create/10000files", "Create/empty");
    Ratio("Btrfs/10000files", "Btrfs/empty");
    Ratio("Create/empty", "Btrfs/empty");
    Ratio("Create/10000files", "Btrfs/10000files");
    Ratio("ListEvery/500", "PlainRead/500");
    Ratio("ListEvery/1000", "PlainRead/1000");
  }

 private:
  void Ratio(const std::string& a, const std::string& b) {
    if (times_.count(a) && times_.count(b) && times_[b] > 0)
      printf("%-20s / %-16s %6.2fx\n", a.c_str(), b.c_str(), times_[a] / times_[b]);
  }
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  const std::string out = tane_bench::TakeResultsPath(&argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::string vol = tane_test::BtrfsDir("bench-snap");
  gVol = vol;
  if (vol.empty()) {
    fprintf(stderr, "bench_snapshot: set TANE_TEST_BTRFS to a mounted btrfs folder\n");
    return 2;
  }
  int rc = 0;
  {
    tane_test::TestRoot root;
    gEmpty = tane_test::MakeSnapShare(vol, "empty");
    gFull = tane_test::MakeSnapShare(vol, "full");
    gEmptyK = tane_test::MakeSnapShare(vol, "emptyk");
    gFullK = tane_test::MakeSnapShare(vol, "fullk");
    gMany = tane_test::MakeSnapShare(vol, "many");
    gHalf = tane_test::MakeSnapShare(vol, "half");
    gFullM = tane_test::MakeSnapShare(vol, "fullm");
    if (!gEmpty || !gFull || !gEmptyK || !gFullK || !gMany || !gHalf || !gFullM) return 1;
    for (PTANESHARE s : {gFull, gFullK, gFullM}) {
      for (int d = 0; d < 100; ++d) {
        std::string dir = s->szPath + "/d" + std::to_string(d);
        mkdir(dir.c_str(), 0755);
        for (int f = 0; f < 100; ++f)
          std::ofstream(dir + "/f" + std::to_string(f)) << "file " << d << "/" << f << "\n";
      }
    }
    SyncVolume();
    benchmark::AddCustomContext("qgroups", tane_bench::QgroupState(vol));
    for (int i = 0; i < 1500; ++i) {
      PKLIBSZHASH attrs = KLIBCSzHashAlloc(4);
      KLIBCSzHashSetValue(&attrs, "desc", ("snapshot " + std::to_string(i)).c_str());
      KLIBCSzHashSetValue(&attrs, "lock", i % 2 ? "true" : "false");
      TakeSnapshot(i < 1000 ? gMany : gHalf, attrs);
      KLIBCSzHashFree(attrs);
    }
    tane_e2e::ModuleServer server;
    std::string error;
    if (server.Start(root.path(), &error)) {
      gServer = &server;
    } else {
      fprintf(stderr, "bench_snapshot: %s\n", error.c_str());
    }
    RatioReporter reporter;
    tane_bench::RunInterleaved(&reporter,
                               {{"Create/10000files", "Btrfs/10000files"},
                                {"Method/10000files", "Btrfs/10000files"},
                                {"Create/empty", "Btrfs/empty"},
                                {"ListEvery/500", "PlainRead/500"},
                                {"ListEvery/1000", "PlainRead/1000"}},
                               out);
    benchmark::Shutdown();
    gServer = nullptr;
    server.Stop();
    for (PTANESHARE s : {gEmptyK, gFullK}) RemoveBaseline(s);
    for (PTANESHARE s : {gEmpty, gFull, gEmptyK, gFullK, gMany, gHalf, gFullM}) {
      TANEShareSnapPurge(s, TANE_SNAP_PURGE_CONF);
      TANEShareFree(s);
    }
  }
  tane_test::RemoveTree(vol);
  return rc;
}
