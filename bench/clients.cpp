// Many clients at once: 1, 8 and 32 clients, each on a connection of its own, calling
// tane-webapi (the share module, 100 folders) as fast as answers come, against as many
// threads spawning /bin/true at once, in the same run and interleaved: a slice of calls, a
// slice of spawns, again, TANE_BENCH_ROUNDS times (default 3) of TANE_BENCH_SLICE_S seconds
// (default 1). Per call and number of clients: calls/s, spawns/s, their ratio and the
// calls' p50 and p99 latency. Printed, and written (under "clients") to the file of
// --benchmark_out.
//
//   get           `get` of one folder, no extras
//   list100       `list` of the 100 folders, no extras
//   list100every  the same with every extra
#include <httplib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "e2e/module_server.h"
#include "interleave.h"
#include "support/root_fixture.h"
#include "tane/share/record.h"
#include "tane/fs/volume.h"

namespace {

using Clock = std::chrono::steady_clock;

int EnvInt(const char* name, int def) {
  const char* v = getenv(name);
  return v && atoi(v) > 0 ? atoi(v) : def;
}

struct Slice {
  long done = 0;
  bool failed = false;
  std::vector<double> latencyMs;  // of the calls
};

// n threads each running one() until the slice's time is up; what they did.
template <typename One>
Slice RunSlice(int n, double seconds, One one) {
  std::vector<Slice> each(static_cast<size_t>(n));
  std::vector<std::thread> threads;
  const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(seconds));
  for (int t = 0; t < n; ++t) {
    threads.emplace_back([&, t] {
      Slice& mine = each[static_cast<size_t>(t)];
      auto state = one.Begin();
      while (Clock::now() < end) {
        const auto start = Clock::now();
        if (!one.Do(state)) {
          mine.failed = true;
          return;
        }
        mine.latencyMs.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        ++mine.done;
      }
    });
  }
  for (auto& th : threads) th.join();
  Slice all;
  for (Slice& s : each) {
    all.done += s.done;
    all.failed = all.failed || s.failed;
    all.latencyMs.insert(all.latencyMs.end(), s.latencyMs.begin(), s.latencyMs.end());
  }
  return all;
}

struct Spawn {
  int Begin() const { return 0; }
  bool Do(int) const {
    const pid_t pid = fork();
    if (pid == 0) {
      execl("/bin/true", "true", static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
  }
};

struct Call {
  int port;
  std::string cookie, token;  // the session's cookie and the token its calls carry
  httplib::Params form;
  std::unique_ptr<httplib::Client> Begin() const {
    auto c = std::make_unique<httplib::Client>("127.0.0.1", port);
    c->set_keep_alive(true);
    c->set_read_timeout(60, 0);
    return c;
  }
  bool Do(std::unique_ptr<httplib::Client>& c) const {
    auto res = c->Post("/webapi/entry.cgi",
                       httplib::Headers{{"Cookie", cookie}, {"X-Session-Token", token}}, form);
    return res && res->status == 200 && tane_bench::Succeeded(res->body);
  }
};

double Percentile(std::vector<double>& v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
  return v[i];
}

}  // namespace

int main(int argc, char** argv) {
  const std::string out = tane_bench::TakeResultsPath(&argc, argv);
  const int rounds = EnvInt("TANE_BENCH_ROUNDS", 3);
  const double slice = EnvInt("TANE_BENCH_SLICE_S", 1);
  tane_test::TestRoot root;
  TANEVOLUME vol;
  vol.path = root.MakeDir("volume1");
  if (TANEVolumeAdd(vol) < 0) return 1;
  for (int i = 0; i < 100; ++i) {
    TANESHARE share;
    share.szName = "share" + std::to_string(i);
    share.szVolPath = vol.path;
    share.szPath = vol.path + "/" + share.szName;
    if (mkdir(share.szPath.c_str(), 0755) != 0 || TANEShareInsert(&share) < 0) return 1;
  }
  tane_e2e::ModuleServer server;
  std::string error;
  if (!server.Start(root.path(), &error)) {
    std::fprintf(stderr, "bench_clients: %s\n", error.c_str());
    return 1;
  }
  const std::string every = tane::CompactJson(tane_bench::EveryExtra());
  struct Kind {
    const char* name;
    httplib::Params form;
    const char* goal;
  };
  const Kind kinds[] = {
      {"get", {{"method", "get"}, {"name", "\"share0\""}}, ">= 1.0 at 32"},
      {"list100", {{"method", "list"}}, ">= 1.0 at 32"},
      {"list100every", {{"method", "list"}, {"additional", every}}, ">= 0.5 at 32"}};
  Json::Value results(Json::objectValue);
  Json::Value& rows = results["clients"] = Json::Value(Json::arrayValue);
  std::printf("%-14s %7s %9s %9s %7s %8s %8s\n", "call", "clients", "calls/s", "spawns/s", "ratio",
              "p50 ms", "p99 ms");
  int rc = 0;
  for (const Kind& k : kinds) {
    Call call{server.port(), server.cookie(), server.token(), k.form};
    call.form.emplace("api", "TANE.Core.Share");
    call.form.emplace("version", "1");
    for (int n : {1, 8, 32}) {
      Slice calls, spawns;
      for (int r = 0; r < rounds && !calls.failed && !spawns.failed; ++r) {
        Slice c = RunSlice(n, slice, call);
        Slice s = RunSlice(n, slice, Spawn());
        calls.done += c.done;
        calls.failed = calls.failed || c.failed;
        calls.latencyMs.insert(calls.latencyMs.end(), c.latencyMs.begin(), c.latencyMs.end());
        spawns.done += s.done;
        spawns.failed = spawns.failed || s.failed;
      }
      Json::Value row(Json::objectValue);
      row["call"] = k.name;
      row["clients"] = n;
      row["goal"] = n == 32 ? k.goal : "";
      if (calls.failed || spawns.failed || spawns.done == 0) {
        row["error"] = calls.failed ? "a call failed" : "a spawn failed";
        std::printf("%-14s %7d %s\n", k.name, n, row["error"].asCString());
        rc = 1;
      } else {
        const double total = rounds * slice;
        row["calls_per_s"] = static_cast<double>(calls.done) / total;
        row["spawns_per_s"] = static_cast<double>(spawns.done) / total;
        row["ratio"] = static_cast<double>(calls.done) / static_cast<double>(spawns.done);
        row["p50_ms"] = Percentile(calls.latencyMs, 0.50);
        row["p99_ms"] = Percentile(calls.latencyMs, 0.99);
        std::printf("%-14s %7d %9.0f %9.0f %7.2f %8.2f %8.2f\n", k.name, n,
                    row["calls_per_s"].asDouble(), row["spawns_per_s"].asDouble(),
                    row["ratio"].asDouble(), row["p50_ms"].asDouble(), row["p99_ms"].asDouble());
      }
      rows.append(row);
    }
  }
  if (!out.empty()) std::ofstream(out) << tane::CompactJson(results) << "\n";
  server.Stop();
  return rc;
}
