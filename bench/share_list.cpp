// Share `list` of 1,000 and 5,000 shares, without extras and with every extra, in process
// and over HTTP, as ratios to a lean read of the same records from the store with the
// same JSON written, interleaved (bench/interleave.h).
//
//   PlainRead/X/N      SELECT every share row, make the share objects of the answer in place
//                      (the same keys and values: the fixed keys from the row, the extras
//                      from a precomputed object of that share), write the text
//   List/X/N           the module's list through gTable and the host's runner, the text a
//                      worker answers written (X: plain, no extras; every: every extra)
//   Http/X/N           the same calls through tane-webapi and its worker on 127.0.0.1
//   BtrfsTools/N       `btrfs subvolume list` and `btrfs qgroup show` of the volume (btrfs
//                      only): what the file system's own tools take to list the folders
//
// The shares are btrfs subvolumes (with a qgroup each) when TANE_TEST_BTRFS is set, plain
// folders otherwise. After the table, each time as a ratio to PlainRead of the same size.
#include <benchmark/benchmark.h>
#include <btrfsutil.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "bench_support.h"
#include "interleave.h"
#include "api/api_table.h"
#include "e2e/module_server.h"
#include "support/root_fixture.h"
#include <sqlite3.h>

#include "tane/base/root.h"
#include "tane/system/root_setup.h"
#include "tane/share/record.h"
#include "tane/fs/volume.h"
#include "tane_webapi/api_request.h"
#include "tane_webapi/module_table.h"

namespace {

Json::Value ListParams(bool every) {
  Json::Value params(Json::objectValue);
  if (every) params["additional"] = tane_bench::EveryExtra();
  return params;
}

using tane_bench::Text;

// One system root per size, made once: a volume and n shares.
struct Fixture {
  std::string root;
  std::unique_ptr<tane_e2e::ModuleServer> server;
  std::string volume;                              // the volume folder of the shares
  std::map<std::string, Json::Value> everyObject;  // share name -> its object with every extra
  sqlite3* db = nullptr;                           // the baseline's own connection to the store
};

Json::Value CallList(const Json::Value& params) {
  return tane_bench::CallRow("TANE.Core.Share", 1, "list", params);
}

// One fixture per size; removed at the end of the program.
std::map<int, std::unique_ptr<Fixture>>& Fixtures() {
  static std::map<int, std::unique_ptr<Fixture>> fixtures;
  return fixtures;
}

// Stops the servers and removes every root and volume folder (subvolumes included).
void RemoveFixtures() {
  for (auto& entry : Fixtures()) {
    Fixture& fx = *entry.second;
    fx.server.reset();
    if (fx.db) sqlite3_close(fx.db);
    if (!fx.volume.empty() && fx.volume.compare(0, fx.root.size(), fx.root) != 0)
      tane_test::RemoveTree(fx.volume);
    tane_test::RemoveTree(fx.root);
  }
  Fixtures().clear();
}

Fixture* Setup(int n) {
  auto& fixtures = Fixtures();
  auto it = fixtures.find(n);
  if (it != fixtures.end()) {
    // Back to this size's root: the module and the store follow TANE_ROOT.
    setenv("TANE_ROOT", it->second->root.c_str(), 1);
    tane::ResetRoot();
    return it->second.get();
  }
  auto fx = std::make_unique<Fixture>();
  const char* tmp = getenv("TANE_TEST_TMP");
  char dir[4096];
  snprintf(dir, sizeof(dir), "%s/bench-list-%d-%d-XXXXXX", tmp ? tmp : "/tmp", n, getpid());
  if (!mkdtemp(dir)) return nullptr;
  fx->root = dir;
  setenv("TANE_ROOT", dir, 1);
  tane::ResetRoot();
  if (tane::MakeRoot(dir) < 0) return nullptr;
  const char* btrfs = getenv("TANE_TEST_BTRFS");
  TANEVOLUME vol;
  vol.path = btrfs ? std::string(btrfs) + "/" + basename(dir) : fx->root + "/volume1";
  mkdir(vol.path.c_str(), 0755);
  fx->volume = vol.path;
  if (TANEVolumeAdd(vol) < 0) return nullptr;
  for (int i = 0; i < n; ++i) {
    TANESHARE share;
    share.szName = "share" + std::to_string(i);
    share.szPath = vol.path + "/" + share.szName;
    share.szVolPath = vol.path;
    share.szComment = "shared folder " + std::to_string(i);
    if (btrfs) {
      btrfs_util_create_subvolume(share.szPath.c_str(), 0, nullptr, nullptr);
    } else {
      mkdir(share.szPath.c_str(), 0755);
    }
    if (TANEShareInsert(&share) < 0) return nullptr;
  }
  // The answer is held while its shares are read (a range over a member of the temporary
  // would read it after it is gone).
  const Json::Value every = CallList(ListParams(true));
  for (const auto& s : every["data"]["shares"]) {
    fx->everyObject[s["name"].asString()] = s;
  }
  if (fx->everyObject.size() != static_cast<size_t>(n)) return nullptr;
  if (sqlite3_open_v2(tane::RootPath("/var/lib/tane/tane.db").c_str(), &fx->db,
                      SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    return nullptr;
  }
  std::string error;
  fx->server.reset(new tane_e2e::ModuleServer);
  if (!fx->server->Start(fx->root, &error)) {
    fprintf(stderr, "bench_share_list: %s\n", error.c_str());
    fx->server.reset();
  }
  Fixture* raw = fx.get();
  fixtures[n] = std::move(fx);
  return raw;
}

// The same query, the same keys, the same writer, no copy but the one of each share's extras
// into the answer (the module makes those objects too).
void PlainRead(benchmark::State& state, bool every) {
  const int n = static_cast<int>(state.range(0));
  Fixture* fx = Setup(n);
  if (!fx) return state.SkipWithError("setup failed");
  for (auto _ : state) {
    sqlite3_stmt* q = nullptr;
    if (sqlite3_prepare_v2(fx->db, "SELECT name, comment, uuid, vol_path FROM shares ORDER BY key",
                           -1, &q, nullptr) != SQLITE_OK) {
      return state.SkipWithError("the query failed");
    }
    Json::Value envelope(Json::objectValue);
    envelope["success"] = true;
    Json::Value& body = envelope["data"];
    Json::Value& shares = body["shares"] = Json::Value(Json::arrayValue);
    int total = 0;
    auto text = [q](int col) {
      const unsigned char* t = sqlite3_column_text(q, col);
      return Json::Value(t ? reinterpret_cast<const char*>(t) : "");
    };
    while (sqlite3_step(q) == SQLITE_ROW) {
      const char* name = reinterpret_cast<const char*>(sqlite3_column_text(q, 0));
      auto extras = every ? fx->everyObject.find(name ? name : "") : fx->everyObject.end();
      Json::Value& share = shares.append(
          extras != fx->everyObject.end() ? extras->second : Json::Value(Json::objectValue));
      share["name"] = text(0);
      share["desc"] = text(1);
      share["is_usb_share"] = false;
      share["uuid"] = text(2);
      share["vol_path"] = text(3);
      ++total;
    }
    sqlite3_finalize(q);
    if (total != n) return state.SkipWithError("the query missed shares");
    body["total"] = total;
    benchmark::DoNotOptimize(Text(envelope));
  }
}

// The file system's own listing of the same folders: `btrfs subvolume list` and `btrfs
// qgroup show` of the volume, their output read.
void BtrfsTools(benchmark::State& state) {
  Fixture* fx = Setup(static_cast<int>(state.range(0)));
  if (!fx) return state.SkipWithError("setup failed");
  if (!getenv("TANE_TEST_BTRFS")) return state.SkipWithError("TANE_TEST_BTRFS is not set");
  const std::vector<std::string> subvols = {"btrfs", "subvolume", "list", fx->volume};
  const std::vector<std::string> qgroups = {"btrfs", "qgroup", "show", fx->volume};
  for (auto _ : state) {
    std::string a, b;
    if (!tane_bench::RunTool(subvols, &a) || !tane_bench::RunTool(qgroups, &b) ||
        a.size() < static_cast<size_t>(state.range(0))) {
      return state.SkipWithError("a btrfs tool failed");
    }
  }
}

void List(benchmark::State& state, bool every) {
  Fixture* fx = Setup(static_cast<int>(state.range(0)));
  if (!fx) return state.SkipWithError("setup failed");
  const Json::Value params = ListParams(every);
  for (auto _ : state) {
    std::string text = tane_bench::CallRowText("TANE.Core.Share", 1, "list", params);
    if (!tane_bench::Succeeded(text)) {
      return state.SkipWithError("list failed");
    }
    benchmark::DoNotOptimize(text);
  }
}

void Http(benchmark::State& state, bool every) {
  Fixture* fx = Setup(static_cast<int>(state.range(0)));
  if (!fx || !fx->server) return state.SkipWithError("no server");
  const Json::Value params = ListParams(every);
  for (auto _ : state) {
    std::string text = fx->server->CallText("TANE.Core.Share", 1, "list", params);
    if (!tane_bench::Succeeded(text)) {
      state.SkipWithError("list failed over HTTP");
      break;
    }
    benchmark::DoNotOptimize(text);
  }
}

BENCHMARK_CAPTURE(PlainRead, plain, false)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PlainRead, every, true)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(List, plain, false)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(List, every, true)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Http, plain, false)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Http, every, true)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BtrfsTools)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const std::string out = tane_bench::TakeResultsPath(&argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::ConsoleReporter console;
  std::vector<tane_bench::Pair> pairs;
  for (const char* n : {"1000", "5000"}) {
    for (const char* extras : {"plain", "every"}) {
      const std::string tail = std::string("/") + extras + "/" + n;
      pairs.push_back({"List" + tail, "PlainRead" + tail});
      pairs.push_back({"Http" + tail, "PlainRead" + tail});
    }
    pairs.push_back({std::string("Http/every/") + n, std::string("BtrfsTools/") + n});
  }
  tane_bench::RunInterleaved(&console, pairs, out);
  benchmark::Shutdown();
  RemoveFixtures();
  return 0;
}
