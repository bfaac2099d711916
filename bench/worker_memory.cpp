// The worker's memory against the size of its answer: `list` with every extra of 1,000, 5,000
// and 20,000 folders, each answered by the worker program started for the one request (as
// `--workers exec` does), its peak resident size read from the kernel when it ends (wait4).
// The floor is the same worker answering `get` of one folder. Printed and written (under
// "memory", to the file of --benchmark_out) per size: the answer's bytes, the peak, the
// floor and (peak - floor) / answer, whose goal is at most 3.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "interleave.h"
#include "support/root_fixture.h"
#include "tane/share/record.h"
#include "tane/base/store.h"
#include "tane/fs/volume.h"
#include "tane_webapi/worker_protocol.h"

namespace {

struct Served {
  bool ok = false;
  size_t bytes = 0;  // the answer's body (after the CGI header)
  long peakKb = 0;
};

// Runs the worker program on one request in root; its answer's size and its peak.
Served Serve(const std::string& root, const std::string& method, const Json::Value& params) {
  Served served;
  tane::host::WorkerRequest request;
  request.api = "TANE.Core.Share";
  request.version = 1;
  request.method = method;
  request.params = params;
  request.user = "admin";
  request.module = TANE_MODULE_PATH;
  const std::string input = tane::host::WorkerRequestText(request);
  const std::string in = root + "/memory-request.json", out = root + "/memory-answer.txt";
  std::ofstream(in) << input;
  const pid_t pid = fork();
  if (pid == 0) {
    const int i = open(in.c_str(), O_RDONLY),
              o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (i < 0 || o < 0) _exit(127);
    dup2(i, STDIN_FILENO);
    dup2(o, STDOUT_FILENO);
    setenv("TANE_ROOT", root.c_str(), 1);
    execl(TANE_WORKER_PATH, TANE_WORKER_PATH, static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    return served;
  }
  std::ifstream answer(out, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(answer)), std::istreambuf_iterator<char>());
  const size_t body = text.find("\n\n");
  if (body == std::string::npos || !tane_bench::Succeeded(text)) return served;
  served.ok = true;
  served.bytes = text.size() - body - 2;
  served.peakKb = usage.ru_maxrss;
  unlink(out.c_str());
  return served;
}

// n folders on a directory volume of root, in one commit.
bool MakeShares(tane_test::TestRoot& root, int n) {
  TANEVOLUME vol;
  vol.path = root.MakeDir("volume1");
  if (TANEVolumeAdd(vol) < 0) return false;
  tane::store::WriteScope one;
  for (int i = 0; i < n; ++i) {
    TANESHARE share;
    share.szName = "share" + std::to_string(i);
    share.szPath = vol.path + "/" + share.szName;
    share.szVolPath = vol.path;
    share.szComment = "shared folder " + std::to_string(i);
    if (mkdir(share.szPath.c_str(), 0755) != 0 || TANEShareInsert(&share) < 0) return false;
  }
  return one.Commit();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string out = tane_bench::TakeResultsPath(&argc, argv);
  Json::Value results(Json::objectValue);
  Json::Value& memory = results["memory"] = Json::Value(Json::arrayValue);
  std::printf("%-8s %12s %10s %10s %24s\n", "folders", "answer", "peak", "floor",
              "(peak - floor) / answer");
  int rc = 0;
  for (int n : {1000, 5000, 20000}) {
    tane_test::TestRoot root;
    if (!MakeShares(root, n)) {
      std::fprintf(stderr, "bench_worker_memory: cannot make %d folders\n", n);
      return 1;
    }
    Json::Value every(Json::objectValue);
    every["additional"] = tane_bench::EveryExtra();
    Json::Value one(Json::objectValue);
    one["name"] = "share0";
    const Served floor = Serve(root.path(), "get", one);
    const Served list = Serve(root.path(), "list", every);
    Json::Value row(Json::objectValue);
    row["folders"] = n;
    if (!floor.ok || !list.ok) {
      std::printf("%-8d the worker failed\n", n);
      row["error"] = "the worker failed";
      rc = 1;
    } else {
      const double ratio = static_cast<double>(list.peakKb - floor.peakKb) * 1024.0 /
                           static_cast<double>(list.bytes);
      std::printf("%-8d %10.2f MB %7.1f MB %7.1f MB %24.2f\n", n, list.bytes / 1e6,
                  list.peakKb / 1024.0, floor.peakKb / 1024.0, ratio);
      row["answer_bytes"] = static_cast<Json::UInt64>(list.bytes);
      row["peak_kb"] = static_cast<Json::Int64>(list.peakKb);
      row["floor_kb"] = static_cast<Json::Int64>(floor.peakKb);
      row["ratio"] = ratio;
    }
    memory.append(row);
  }
  if (!out.empty()) std::ofstream(out) << tane::CompactJson(results) << "\n";
  return rc;
}
