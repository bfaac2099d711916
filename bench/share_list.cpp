// Share `list` of 1,000 and 5,000 shares, without extras and with every extra, in process
// and over HTTP, as ratios to a plain read of the same records from the store with the
// same JSON written.
//
//   PlainRead/N        SELECT every share row, build the share objects of the answer (the
//                      same keys and values: the fixed keys from the row, the extras
//                      copied from a precomputed object of that share), write the text
//   List/N             the module's list through gTable and the host's runner, text written
//   ListEvery/N        the same with every extra of "additional"
//   Http/N, HttpEvery/N  the same calls through tane-webapi and its worker on 127.0.0.1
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
#include "api/api_table.h"
#include "e2e/module_server.h"
#include "support/root_fixture.h"
#include <sqlite3.h>

#include "tane/root.h"
#include "tane/root_setup.h"
#include "tane/share.h"
#include "tane/volume.h"
#include "tane_webapi/api_request.h"
#include "tane_webapi/module_table.h"

namespace {

const char* const kEveryExtra[] = {"hidden",
                                   "advance_privilege",
                                   "recyclebin",
                                   "advance_setting",
                                   "encryption",
                                   "is_aclmode",
                                   "migrate",
                                   "is_service_share",
                                   "disable_list",
                                   "disable_modify",
                                   "disable_download",
                                   "unite_permission",
                                   "is_support_acl",
                                   "is_sync_share",
                                   "is_force_readonly",
                                   "force_readonly_reason",
                                   "force_readonly_subscriber",
                                   "is_share_moving",
                                   "enable_snapshot_browsing",
                                   "share_quota",
                                   "snapshot_info",
                                   "last_snapshot",
                                   "snapshot_count",
                                   "enable_share_cow",
                                   "enable_share_compress",
                                   "support_snapshot",
                                   "is_cluster_share",
                                   "is_exfat_share",
                                   "is_cold_storage_share"};

Json::Value ListParams(bool every) {
  Json::Value params(Json::objectValue);
  if (every) {
    for (const char* extra : kEveryExtra) params["additional"].append(extra);
  }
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

void PlainRead(benchmark::State& state, bool every) {
  Fixture* fx = Setup(static_cast<int>(state.range(0)));
  if (!fx) return state.SkipWithError("setup failed");
  for (auto _ : state) {
    sqlite3_stmt* q = nullptr;
    sqlite3_prepare_v2(fx->db, "SELECT name, comment, uuid, vol_path FROM shares ORDER BY key", -1,
                       &q, nullptr);
    Json::Value body(Json::objectValue);
    Json::Value& shares = body["shares"] = Json::Value(Json::arrayValue);
    int total = 0;
    auto text = [q](int col) {
      const unsigned char* t = sqlite3_column_text(q, col);
      return std::string(t ? reinterpret_cast<const char*>(t) : "");
    };
    while (sqlite3_step(q) == SQLITE_ROW) {
      const std::string name = text(0);
      Json::Value share = every ? fx->everyObject[name] : Json::Value(Json::objectValue);
      share["name"] = name;
      share["desc"] = text(1);
      share["is_usb_share"] = false;
      share["uuid"] = text(2);
      share["vol_path"] = text(3);
      shares.append(share);
      ++total;
    }
    sqlite3_finalize(q);
    body["total"] = total;
    Json::Value envelope(Json::objectValue);
    envelope["success"] = true;
    envelope["data"] = body;
    benchmark::DoNotOptimize(Text(envelope));
  }
}

void List(benchmark::State& state, bool every) {
  Fixture* fx = Setup(static_cast<int>(state.range(0)));
  if (!fx) return state.SkipWithError("setup failed");
  const Json::Value params = ListParams(every);
  for (auto _ : state) benchmark::DoNotOptimize(Text(CallList(params)));
}

void Http(benchmark::State& state, bool every) {
  Fixture* fx = Setup(static_cast<int>(state.range(0)));
  if (!fx || !fx->server) return state.SkipWithError("no server");
  const Json::Value params = ListParams(every);
  for (auto _ : state) {
    std::string text = fx->server->CallText("TANE.Core.Share", 1, "list", params);
    if (text.find("\"success\":true") == std::string::npos) {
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

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Each run beside the plain read of the same extras and size ("List/every/1000" beside
  // "PlainRead/every/1000").
  tane_bench::RatioReporter reporter(
      "ratio to PlainRead (same extras, same size)", [](const std::string& name) {
        const size_t slash = name.find('/');
        return slash == std::string::npos ? std::string() : "PlainRead" + name.substr(slash);
      });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  RemoveFixtures();
  return 0;
}
