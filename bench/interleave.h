// Runs a benchmark program's measured runs beside their baselines, interleaved: for each pair
// (run, baseline) the two are run alternately, run, baseline, run, baseline..., so that what
// the machine does meanwhile falls on both sides; every other benchmark runs once after. The
// results go to the file of --benchmark_out (taken off the command line before Google
// Benchmark reads it) as JSON: every run of every round under "benchmarks", and per pair its
// ratio (the run's total time over the baseline's, both from the same rounds) under "pairs".
//
//   std::string out = tane_bench::TakeResultsPath(&argc, argv);   // before Initialize
//   benchmark::Initialize(&argc, argv);
//   tane_bench::RunInterleaved(&reporter, {{"List/every/1000", "PlainRead/every/1000"}}, out);
//
// TANE_BENCH_ROUNDS sets the number of rounds (default 2); --benchmark_filter keeps the pairs
// whose run it matches (and then nothing else runs).
#pragma once

#include <benchmark/benchmark.h>
#include <json/json.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace tane_bench {

struct Pair {
  std::string run;   // the measured benchmark (its name without "/real_time")
  std::string base;  // its baseline
};

// The path of "--benchmark_out=PATH" (also "--benchmark_out PATH"), removed from argv with
// "--benchmark_out_format=..."; "" when not given.
inline std::string TakeResultsPath(int* argc, char** argv) {
  std::string path;
  int kept = 1;
  for (int i = 1; i < *argc; ++i) {
    const char* a = argv[i];
    if (std::strncmp(a, "--benchmark_out=", 16) == 0) {
      path = a + 16;
    } else if (std::strcmp(a, "--benchmark_out") == 0 && i + 1 < *argc) {
      path = argv[++i];
    } else if (std::strncmp(a, "--benchmark_out_format", 22) == 0) {
      if (std::strchr(a, '=') == nullptr && i + 1 < *argc) ++i;
    } else {
      argv[kept++] = argv[i];
    }
  }
  *argc = kept;
  argv[kept] = nullptr;
  return path;
}

namespace detail {

// A name as it is reported: the "/real_time" or "/manual_time" suffix dropped.
inline std::string ShortName(const std::string& name) {
  for (const char* suffix : {"/real_time", "/manual_time"}) {
    const size_t n = std::strlen(suffix);
    if (name.size() > n && name.compare(name.size() - n, n, suffix) == 0)
      return name.substr(0, name.size() - n);
  }
  return name;
}

// The filter that selects exactly that benchmark (a fixed "/iterations:N" of its own allowed).
inline std::string ExactFilter(const std::string& name) {
  std::string re = "^";
  for (char c : name) {
    if (std::strchr("\\^$.|?*+()[]{}", c)) re += '\\';
    re += c;
  }
  return re + "(/iterations:[0-9]+)?(/real_time|/manual_time)?$";
}

struct Measured {
  std::string name;
  double ms = 0;
  std::string error;  // "" when the run succeeded
  int round = 0;
};

// Passes every run on to the program's reporter (its context once, its end once, by the
// caller) and keeps each run's time.
class Collector : public benchmark::BenchmarkReporter {
 public:
  explicit Collector(benchmark::BenchmarkReporter* display) : display_(display) {}
  bool ReportContext(const Context& context) override {
    if (contextShown_) return true;
    contextShown_ = true;
    return display_->ReportContext(context);
  }
  void ReportRuns(const std::vector<Run>& runs) override {
    display_->ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration) continue;
      Measured m;
      m.name = ShortName(r.benchmark_name());
      const double toMs = r.time_unit == benchmark::kNanosecond    ? 1e-6
                          : r.time_unit == benchmark::kMicrosecond ? 1e-3
                          : r.time_unit == benchmark::kMillisecond ? 1.0
                                                                   : 1e3;
      m.ms = r.GetAdjustedRealTime() * toMs;
      if (r.error_occurred) m.error = r.error_message.empty() ? "failed" : r.error_message;
      m.round = round;
      runs_.push_back(m);
    }
  }
  void Finalize() override {}  // once, after every round (the caller)

  int round = 0;
  const std::vector<Measured>& runs() const { return runs_; }

 private:
  benchmark::BenchmarkReporter* display_;
  bool contextShown_ = false;
  std::vector<Measured> runs_;
};

// The runs of this round whose name is name or name + "/iterations:N".
inline const Measured* Find(const std::vector<Measured>& runs, const std::string& name, int round) {
  for (const Measured& m : runs) {
    if (m.round != round) continue;
    if (m.name == name || m.name.compare(0, name.size() + 12, name + "/iterations:") == 0)
      return &m;
  }
  return nullptr;
}

}  // namespace detail

// Runs the pairs interleaved, then the rest once; writes the results to out (when not "").
// The number of benchmark runs made.
inline size_t RunInterleaved(benchmark::BenchmarkReporter* display, const std::vector<Pair>& pairs,
                             const std::string& out) {
  const char* roundsText = std::getenv("TANE_BENCH_ROUNDS");
  const int rounds = roundsText && std::atoi(roundsText) > 0 ? std::atoi(roundsText) : 2;
  // A --benchmark_filter of the command line keeps the pairs whose run it names.
  const std::string asked = benchmark::GetBenchmarkFilter();
  const bool all = asked.empty() || asked == "." || asked == "all";
  std::vector<Pair> kept;
  for (const Pair& p : pairs) {
    if (all || std::regex_search(p.run, std::regex(asked, std::regex::extended))) kept.push_back(p);
  }
  detail::Collector collector(display);
  size_t made = 0;
  std::string paired;
  std::set<std::string> seen;
  for (int round = 0; round < rounds; ++round) {
    collector.round = round;
    for (const Pair& p : kept) {
      // A benchmark that is the baseline of several runs is measured once per round.
      for (const std::string* name : {&p.run, &p.base}) {
        if (round == 0 && seen.insert(*name).second)
          paired += (paired.empty() ? "" : "|") + detail::ExactFilter(*name);
        if (detail::Find(collector.runs(), *name, round)) continue;
        made += benchmark::RunSpecifiedBenchmarks(&collector, detail::ExactFilter(*name));
      }
    }
  }
  collector.round = 0;
  // Everything else, once (a negative filter: every benchmark not in a pair), unless the
  // command line asked for some.
  if (all && !paired.empty()) {
    made += benchmark::RunSpecifiedBenchmarks(&collector, "-" + paired);
  } else if (all) {
    made += benchmark::RunSpecifiedBenchmarks(&collector);
  }
  display->Finalize();

  Json::Value results(Json::objectValue);
  Json::Value& list = results["benchmarks"] = Json::Value(Json::arrayValue);
  for (const detail::Measured& m : collector.runs()) {
    Json::Value r(Json::objectValue);
    r["name"] = m.name;
    r["real_time"] = m.ms;
    r["time_unit"] = "ms";
    r["round"] = m.round;
    if (!m.error.empty()) {
      r["error_occurred"] = true;
      r["error_message"] = m.error;
    }
    list.append(r);
  }
  Json::Value& pairList = results["pairs"] = Json::Value(Json::arrayValue);
  std::printf("\ninterleaved pairs (%d rounds; ratio of the totals, then each round's):\n", rounds);
  for (const Pair& p : kept) {
    Json::Value e(Json::objectValue);
    e["run"] = p.run;
    e["base"] = p.base;
    double runMs = 0, baseMs = 0;
    std::string error;
    std::string each;
    for (int round = 0; round < rounds; ++round) {
      const detail::Measured* a = detail::Find(collector.runs(), p.run, round);
      const detail::Measured* b = detail::Find(collector.runs(), p.base, round);
      if (!a || !b) {
        error = "a run is missing";
        break;
      }
      if (!a->error.empty() || !b->error.empty()) {
        error = !a->error.empty() ? a->error : b->error;
        break;
      }
      runMs += a->ms;
      baseMs += b->ms;
      char one[32];
      std::snprintf(one, sizeof(one), " %.2f", b->ms > 0 ? a->ms / b->ms : 0);
      each += one;
      e["round_ratios"].append(b->ms > 0 ? a->ms / b->ms : 0);
    }
    if (error.empty() && baseMs <= 0) error = "the baseline took no time";
    if (!error.empty()) {
      e["error"] = error;
      std::printf("  %-40s / %-32s %s\n", p.run.c_str(), p.base.c_str(), error.c_str());
    } else {
      e["ratio"] = runMs / baseMs;
      e["run_ms"] = runMs / rounds;
      e["base_ms"] = baseMs / rounds;
      std::printf("  %-40s / %-32s %8.2f  (%s )\n", p.run.c_str(), p.base.c_str(), runMs / baseMs,
                  each.c_str());
    }
    pairList.append(e);
  }
  if (!out.empty()) {
    Json::StreamWriterBuilder w;
    w["indentation"] = " ";
    std::ofstream f(out);
    f << Json::writeString(w, results) << "\n";
  }
  return made;
}

}  // namespace tane_bench
