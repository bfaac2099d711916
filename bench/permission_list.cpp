// Permission listings, in process through gTable and the host's runner, as ratios to a plain
// enumeration of the same records from the store (its own read-only connection, one JSON
// object per row, the text written).
//
//   PlainUsers/N   SELECT the N local users in name order, an item each
//   ListAll/N      list, filter "all", of N local users (every one on the page) on a folder
//                  whose lists name 100 of them
//   ListAny/N      list, filter "any", on a folder whose lists name N users (read-only all
//                  of them, read-write half, no access a tenth)
//   PlainShares/F  SELECT the F folders in name order, a row each
//   ByUser/F       list_by_user of one user over F folders, each naming the user
//
// Sizes double, so a cost that grows faster than linearly shows as a growing ratio. After
// the table, each time as a ratio to the plain enumeration of the same size.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "bench_support.h"
#include "interleave.h"
#include "tane/base/root.h"
#include "tane/share/record.h"
#include "tane/account/user.h"
#include "tane/fs/volume.h"
#include "tane_webapi/api_request.h"
#include "tane_webapi/module_table.h"

namespace {

using tane_bench::Text;

Json::Value CallPermission(const char* method, const Json::Value& params) {
  return tane_bench::CallRow("TANE.Core.Share.Permission", 1, method, params);
}

std::string UserName(int i) { return "user" + std::to_string(100000 + i); }

struct Fixture {
  std::string root;
  sqlite3* db = nullptr;
};

// kind: 'a' (ListAll), 'n' (ListAny), 'f' (folders); one root per kind and size, made once.
Fixture* Setup(char kind, int n) {
  static std::map<std::pair<char, int>, std::unique_ptr<Fixture>> fixtures;
  auto it = fixtures.find({kind, n});
  if (it != fixtures.end()) {
    tane_bench::UseRoot(it->second->root);
    return it->second.get();
  }
  auto fx = std::make_unique<Fixture>();
  fx->root = tane_bench::MakeBenchRoot(std::string("bench-perm-") + kind + std::to_string(n));
  if (fx->root.empty()) return nullptr;
  TANEVOLUME vol;
  vol.path = fx->root + "/volume1";
  mkdir(vol.path.c_str(), 0755);
  if (TANEVolumeAdd(vol) < 0) return nullptr;
  int users = kind == 'f' ? 1 : n;
  for (int i = 0; i < users; ++i) {
    TANEUSERREC u;
    u.name = UserName(i);
    if (TANEUserAdd(u, nullptr) < 0) return nullptr;
  }
  int folders = kind == 'f' ? n : 1;
  for (int f = 0; f < folders; ++f) {
    TANESHARE share;
    share.szName = "share" + std::to_string(f);
    share.szPath = vol.path + "/" + share.szName;
    share.szVolPath = vol.path;
    mkdir(share.szPath.c_str(), 0755);
    int named = kind == 'a' ? 100 : kind == 'n' ? n : 1;
    for (int i = 0; i < named; ++i) {
      const std::string name = UserName(i);
      auto add = [&name](std::string* list) { *list += (list->empty() ? "" : ",") + name; };
      add(&share.szROList);
      if (kind == 'n' && i % 2 == 0) add(&share.szRWList);
      if (kind == 'n' && i % 10 == 0) add(&share.szNAList);
    }
    if (TANEShareInsert(&share) < 0) return nullptr;
  }
  if (sqlite3_open_v2(tane::RootPath("/var/lib/tane/tane.db").c_str(), &fx->db,
                      SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    return nullptr;
  }
  Fixture* raw = fx.get();
  fixtures[{kind, n}] = std::move(fx);
  return raw;
}

// A plain read of rows into JSON objects, one key per column.
void PlainRead(benchmark::State& state, char kind, const char* sql, const char* listKey) {
  Fixture* fx = Setup(kind, static_cast<int>(state.range(0)));
  if (!fx) return state.SkipWithError("setup failed");
  for (auto _ : state) {
    sqlite3_stmt* q = nullptr;
    if (sqlite3_prepare_v2(fx->db, sql, -1, &q, nullptr) != SQLITE_OK) {
      return state.SkipWithError("the query failed");
    }
    Json::Value body(Json::objectValue);
    Json::Value& items = body[listKey] = Json::Value(Json::arrayValue);
    while (sqlite3_step(q) == SQLITE_ROW) {
      Json::Value& item = items.append(Json::Value(Json::objectValue));
      for (int c = 0; c < sqlite3_column_count(q); ++c) {
        const unsigned char* t = sqlite3_column_text(q, c);
        item[sqlite3_column_name(q, c)] = t ? reinterpret_cast<const char*>(t) : "";
      }
    }
    sqlite3_finalize(q);
    if (items.empty()) return state.SkipWithError("the query read nothing");
    body["total"] = items.size();
    benchmark::DoNotOptimize(Text(body));
  }
}

void Listing(benchmark::State& state, char kind, const char* method, const char* filter) {
  Fixture* fx = Setup(kind, static_cast<int>(state.range(0)));
  if (!fx) return state.SkipWithError("setup failed");
  Json::Value params(Json::objectValue);
  if (kind == 'f') {
    params["name"] = UserName(0);
  } else {
    params["name"] = "share0";
    params["permission_type"] = filter;
  }
  params["user_group_type"] = "local_user";
  Json::Value first = CallPermission(method, params);
  if (!first["success"].asBool()) return state.SkipWithError(Text(first).c_str());
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        tane_bench::CallRowText("TANE.Core.Share.Permission", 1, method, params));
  }
}

const char kUsersSql[] =
    "SELECT name FROM users WHERE source = 1 AND internal = 0 ORDER BY key, name";
const char kSharesSql[] = "SELECT name, path FROM shares ORDER BY key";

BENCHMARK_CAPTURE(PlainRead, users_a, 'a', kUsersSql, "items")
    ->Arg(5000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Listing, ListAll, 'a', "list", "all")
    ->Arg(5000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PlainRead, users_n, 'n', kUsersSql, "items")
    ->Arg(2500)
    ->Arg(5000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Listing, ListAny, 'n', "list", "any")
    ->Arg(2500)
    ->Arg(5000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PlainRead, shares_f, 'f', kSharesSql, "shares")
    ->Arg(500)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Listing, ByUser, 'f', "list_by_user", "")
    ->Arg(500)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond);

// A listing's baseline: the plain read of the same fixture and size ("" for the plain reads).
std::string PlainReadOf(const std::string& name) {
  static const std::map<std::string, std::string> kBase = {
      {"Listing/ListAll", "PlainRead/users_a"},
      {"Listing/ListAny", "PlainRead/users_n"},
      {"Listing/ByUser", "PlainRead/shares_f"}};
  size_t slash = name.rfind('/');
  auto b = kBase.find(name.substr(0, slash));
  return b == kBase.end() ? std::string() : b->second + name.substr(slash);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string out = tane_bench::TakeResultsPath(&argc, argv);
  benchmark::Initialize(&argc, argv);
  tane_bench::RatioReporter reporter("ratio to the plain enumeration of the same size",
                                     PlainReadOf);
  std::vector<tane_bench::Pair> pairs;
  for (const char* n : {"/500", "/1000"})
    pairs.push_back({std::string("Listing/ByUser") + n, std::string("PlainRead/shares_f") + n});
  for (const char* n : {"/2500", "/5000"})
    pairs.push_back({std::string("Listing/ListAny") + n, std::string("PlainRead/users_n") + n});
  for (const char* n : {"/5000", "/10000"})
    pairs.push_back({std::string("Listing/ListAll") + n, std::string("PlainRead/users_a") + n});
  tane_bench::RunInterleaved(&reporter, pairs, out);
  benchmark::Shutdown();
  return 0;
}
