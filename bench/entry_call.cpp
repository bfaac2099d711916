// In-process cost of one entry-function call, as the host makes it: find the row in gTable,
// build the request and the response, run the entry with TANE::RunEntry, read the envelope.
//
//   Baseline        the same request, response and envelope, answered by a plain call
//                   (no table, no handler, no runner)
//   HandlerFrame    a handler built and destroyed around a method that only answers
//   TableRow/...    two real rows of the table (row lookup included: the host scans the
//                   table per request), called for a share that does not exist (an error
//                   answer and its log line)
//   GetEvery/share_get  `get` of an existing folder with every extra of "additional"
//
// The program first prints what each timed row answers, so the timed path is known. Each
// row is measured interleaved with Baseline (bench/interleave.h).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>

#include "bench_support.h"
#include "interleave.h"
#include "share/share_handler.h"
#include "support/root_fixture.h"
#include "tane/share/record.h"
#include "tane/fs/volume.h"
#include "tane_webapi/api_request.h"
#include "tane_webapi/module_table.h"

namespace {

using tane_bench::FindRow;

Json::Value Params(const char* name) {
  Json::Value params(Json::objectValue);
  params["name"] = name;
  return params;
}

void Baseline(benchmark::State& state) {
  const Json::Value params = Params("no-such-share");
  for (auto _ : state) {
    TANE::APIRequest request("TANE.Core.Share.Snapshot", 1, "get_share_conf", params, "admin");
    TANE::APIResponse response;
    response.SetError(3300, Json::Value());
    benchmark::DoNotOptimize(response.ToJson());
  }
}
// Two numbers of calls each, so that the cost per call is seen to stay the same.
BENCHMARK(Baseline)->Iterations(20000);
BENCHMARK(Baseline)->Iterations(40000);

class AnswerOnly : public ShareHandler {
 public:
  using ShareHandler::ShareHandler;
  void Answer(TANE::APIResponse* response) { response->SetError(3300, Json::Value()); }
};

void AnswerOnlyEntry(TANE::APIRequest* request, TANE::APIResponse* response) {
  AnswerOnly handler(request, response);
  handler.Answer(response);
}

void HandlerFrame(benchmark::State& state) {
  const Json::Value params = Params("no-such-share");
  for (auto _ : state) {
    TANE::APIRequest request("TANE.Core.Share", 1, "get", params, "admin");
    TANE::APIResponse response;
    TANE::RunEntry(AnswerOnlyEntry, &request, &response);
    benchmark::DoNotOptimize(response.ToJson());
  }
}
BENCHMARK(HandlerFrame);

void TableRow(benchmark::State& state, const char* api, const char* method) {
  const Json::Value params = Params("no-such-share");
  for (auto _ : state) {
    const TANE::APITableRow* row = FindRow(api, 1, method);
    TANE::APIRequest request(api, 1, method, params, "admin");
    TANE::APIResponse response;
    TANE::RunEntry(row->entry, &request, &response);
    benchmark::DoNotOptimize(response.ToJson());
  }
}
// `get` of the folder "bench" (made in main) with every extra; the answer must be a success.
void GetEvery(benchmark::State& state) {
  Json::Value params = Params("bench");
  params["additional"] = tane_bench::EveryExtra();
  for (auto _ : state) {
    const TANE::APITableRow* row = FindRow("TANE.Core.Share", 1, "get");
    TANE::APIRequest request("TANE.Core.Share", 1, "get", params, "admin");
    TANE::APIResponse response;
    TANE::RunEntry(row->entry, &request, &response);
    if (!response.IsSuccess()) return state.SkipWithError("get failed");
    benchmark::DoNotOptimize(response.ToJson());
  }
}
BENCHMARK(GetEvery)->Name("GetEvery/share_get");

const char* const kRows[][2] = {{"TANE.Core.Share.Snapshot", "get_share_conf"},
                                {"TANE.Core.Share", "get"}};
BENCHMARK_CAPTURE(TableRow, snapshot_get_share_conf, kRows[0][0], kRows[0][1]);
BENCHMARK_CAPTURE(TableRow, share_get, kRows[1][0], kRows[1][1])->Iterations(20000);
BENCHMARK_CAPTURE(TableRow, share_get, kRows[1][0], kRows[1][1])->Iterations(40000);

}  // namespace

int main(int argc, char** argv) {
  const std::string out = tane_bench::TakeResultsPath(&argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // The module's system paths (lock file, store) live under a root of the benchmark's own.
  tane_test::TestRoot root;
  TANEVOLUME vol;
  vol.path = root.MakeDir("volume1");
  TANESHARE share;
  share.szName = "bench";
  share.szVolPath = vol.path;
  share.szPath = root.MakeDir("volume1/bench");
  if (TANEVolumeAdd(vol) < 0 || TANEShareInsert(&share) < 0) {
    std::fprintf(stderr, "bench_entry_call: cannot make the folder\n");
    return 1;
  }
  // As on a running system, the configuration files were written more than a few seconds
  // ago: lookups keep the lines of a settled file (docs/platform.md) and read a fresh one.
  sleep(6);
  // What the measured rows answer, so that a reader knows which path was timed.
  for (const char* const* row : {kRows[0], kRows[1]}) {
    TANE::APIRequest request(row[0], 1, row[1], Params("no-such-share"), "admin");
    TANE::APIResponse response;
    TANE::RunEntry(FindRow(row[0], 1, row[1])->entry, &request, &response);
    std::printf("%s %s answers %s", row[0], row[1], response.ToJson().toStyledString().c_str());
  }
  Json::Value every = Params("bench");
  every["additional"] = tane_bench::EveryExtra();
  std::printf("TANE.Core.Share get of \"bench\" with every extra answers %s\n",
              tane_bench::CallRowText("TANE.Core.Share", 1, "get", every).c_str());
  benchmark::ConsoleReporter console;
  tane_bench::RunInterleaved(&console,
                             {{"TableRow/share_get/iterations:20000", "Baseline/iterations:20000"},
                              {"TableRow/share_get/iterations:40000", "Baseline/iterations:40000"},
                              {"GetEvery/share_get", "Baseline/iterations:40000"}},
                             out);
  benchmark::Shutdown();
  return 0;
}
