// One trivial call (the fixture module's "echo") through tane-webapi and a worker process
// (forked from the worker parent; and, for comparison, the worker program started per call),
// beside spawning /bin/true the same number of times, interleaved (bench/interleave.h): the
// ratio reads as "one call costs this many bare process spawns". And the same call over
// HTTPS beside plain HTTP, both on a kept-alive connection: what TLS adds to a call.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include "interleave.h"
#include "support/root_fixture.h"
#include "tane/account/user.h"

namespace {

const std::string kFixture = std::string(TANE_BUILD_DIR) + "/tests/TANE.Test.Fixture.so";
const char kPassword[] = "bench-password-not-secret";

// A server on a free port in a root of its own, logged in as an administrator; with tls,
// over HTTPS with a self-signed certificate made for it; with keepAlive, on one connection.
class Server {
 public:
  explicit Server(const char* workers, bool tls = false, bool keepAlive = false)
      : root_(new tane_test::TestRoot) {
    TANEUSERREC admin;
    admin.name = "admin";
    if (TANEUserAdd(admin, kPassword) < 0 || TANEGroupAddMember("administrators", "admin") < 0) {
      return;
    }
    std::string log = root_->path() + "/server.log";
    std::vector<std::string> args = {
        TANE_SERVER_PATH, "--root",   root_->path(),    "--port",    "0",    "--module",
        kFixture,         "--worker", TANE_WORKER_PATH, "--workers", workers};
    const std::string cert = root_->path() + "/server.crt", key = root_->path() + "/server.key";
    if (tls) {
      const std::string make =
          "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
          "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
          key + " -out " + cert + " 2>/dev/null";
      if (std::system(make.c_str()) != 0) return;
      args.insert(args.end(), {"--tls-cert", cert, "--tls-key", key});
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fd, STDERR_FILENO);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(fd);
    static const std::regex kListening("listening on https?://127\\.0\\.0\\.1:([0-9]+)");
    for (int i = 0; i < 500 && port_ == 0; ++i) {
      std::ifstream in(log);
      std::stringstream text;
      text << in.rdbuf();
      std::smatch m;
      std::string s = text.str();
      if (std::regex_search(s, m, kListening)) port_ = std::stoi(m[1]);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (port_ == 0) return;
    client_.reset(new httplib::Client(std::string(tls ? "https" : "http") +
                                      "://127.0.0.1:" + std::to_string(port_)));
    if (tls) client_->set_ca_cert_path(cert.c_str());
    client_->set_keep_alive(keepAlive);
    auto res = client_->Post("/webapi/auth.cgi",
                             httplib::Params{{"account", "admin"}, {"passwd", kPassword}});
    if (res && res->status == 200) {
      std::string c = res->get_header_value("Set-Cookie");
      cookie_ = c.substr(0, c.find(';'));
      size_t t = res->body.find("\"token\":\"");
      if (t != std::string::npos) token_ = res->body.substr(t + 9, 64);
    }
  }
  ~Server() {
    client_.reset();
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool ready() const { return !cookie_.empty(); }
  bool Echo() {
    auto res = client_->Post(
        "/webapi/entry.cgi", httplib::Headers{{"Cookie", cookie_}, {"X-Session-Token", token_}},
        httplib::Params{
            {"api", "TANE.Test.Fixture"}, {"version", "1"}, {"method", "echo"}, {"name", "photo"}});
    return res && res->status == 200 && res->body.find("\"success\":true") != std::string::npos;
  }

 private:
  std::unique_ptr<tane_test::TestRoot> root_;
  std::unique_ptr<httplib::Client> client_;
  std::string cookie_, token_;
  int port_ = 0;
  pid_t pid_ = -1;
};

// One /bin/true run to its end; false when it did not exit with 0.
bool SpawnTrue() {
  pid_t pid = fork();
  if (pid == 0) {
    char* const argv[] = {const_cast<char*>("/bin/true"), nullptr};
    execv(argv[0], argv);
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Calls through a server whose workers are made as named ("fork": children of the worker
// parent, the default; "exec": the worker program started for each call).
// Times the echo call through a started server; the run ends with an error if the server
// did not start or a call failed.
void EchoLoop(benchmark::State& state, Server& server) {
  if (!server.ready()) {
    state.SkipWithError("the server did not start");
    return;
  }
  for (auto _ : state) {
    if (!server.Echo()) {
      state.SkipWithError("a call failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void CallThroughServer(benchmark::State& state, const char* workers) {
  Server server(workers);
  EchoLoop(state, server);
}

void BM_CallThroughServerAndWorker(benchmark::State& state) { CallThroughServer(state, "fork"); }

// The same call on one kept-alive connection, over HTTPS and over plain HTTP.
void CallKeptAlive(benchmark::State& state, bool tls) {
  Server server("fork", tls, true);
  EchoLoop(state, server);
}
void BM_CallOverHttpsKeptAlive(benchmark::State& state) { CallKeptAlive(state, true); }
void BM_CallOverHttpKeptAlive(benchmark::State& state) { CallKeptAlive(state, false); }
BENCHMARK(BM_CallOverHttpsKeptAlive)->Iterations(400)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CallOverHttpKeptAlive)->Iterations(400)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_CallThroughServerExecWorker(benchmark::State& state) { CallThroughServer(state, "exec"); }
// Two numbers of calls, so that the cost per call is seen to stay the same.
BENCHMARK(BM_CallThroughServerAndWorker)
    ->Iterations(200)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_CallThroughServerAndWorker)
    ->Iterations(400)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK(BM_CallThroughServerExecWorker)
    ->Iterations(200)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_CallThroughServerExecWorker)
    ->Iterations(400)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_SpawnBinTrue(benchmark::State& state) {
  for (auto _ : state) {
    if (!SpawnTrue()) return state.SkipWithError("/bin/true failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SpawnBinTrue)->Iterations(200)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SpawnBinTrue)->Iterations(400)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  const std::string out = tane_bench::TakeResultsPath(&argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::ConsoleReporter console;
  std::vector<tane_bench::Pair> pairs;
  for (const char* n : {"200", "400"}) {
    const std::string spawn = std::string("BM_SpawnBinTrue/iterations:") + n;
    pairs.push_back({std::string("BM_CallThroughServerAndWorker/iterations:") + n, spawn});
    pairs.push_back({std::string("BM_CallThroughServerExecWorker/iterations:") + n, spawn});
  }
  pairs.push_back(
      {"BM_CallOverHttpsKeptAlive/iterations:400", "BM_CallOverHttpKeptAlive/iterations:400"});
  tane_bench::RunInterleaved(&console, pairs, out);
  benchmark::Shutdown();
  return 0;
}
