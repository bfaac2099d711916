// tane-webapi: the web-API server. Loads the modules, serves login, calls and the API
// listing over HTTP or HTTPS, and runs every call in a process of its own: a child forked from the
// worker parent (tane-webapi-worker --parent), or with --workers exec a tane-webapi-worker
// started for the call (also the fallback when no parent can be started).
// Usage() below lists the options (README.md shows the same; a test keeps them together).
// With --tls-cert and --tls-key (PEM) it serves HTTPS only. Plain HTTP is served on a
// loopback address only, unless --insecure-http says otherwise: a password sent from
// another machine would cross the network in the clear.
// A request's Host must name the listening address (or, for a wildcard one, one of the
// machine's), "localhost" for a loopback one, or a --server-name: others are answered 421.
// --port 0 picks a free port; the chosen one is logged ("listening on http[s]://ADDR:PORT").
#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <sodium.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "http_front.h"
#include "http_head.h"
#include "log.h"
#include "routes.h"
#include "tane/share/automount.h"
#include "tane/check/check.h"
#include "tane/crypto/crypto.h"
#include "tane/base/error.h"
#include "tane/folder/move.h"
#include "tane/base/root.h"

namespace {

struct Options {
  std::string root;
  std::string listen = "127.0.0.1";
  int port = 5000;
  std::vector<std::string> modules;
  std::string worker;
  bool forkWorkers = true;  // --workers fork (the default) or exec
  std::string web;          // the admin page's folder
  int workerTimeout = 120;
  size_t maxRequest = 16u << 20;
  int sessionIdle = 1800;  // seconds a session lives after its last use
  std::vector<std::string> serverNames;
  std::string tlsCert, tlsKey;
  bool insecureHttp = false;  // plain HTTP on an address other than the loopback
  bool help = false;
  tane::host::FrontOptions front;
};

void Usage(FILE* to) {
  std::fprintf(to,
               "usage: tane-webapi [--root DIR] [--listen ADDR] [--port N] [--module PATH]...\n"
               "                   [--worker PATH] [--workers fork|exec] [--web DIR]\n"
               "                   [--worker-timeout SEC] [--max-request-bytes N]\n"
               "                   [--session-idle SEC] [--threads N] [--request-timeout SEC]\n"
               "                   [--idle-timeout SEC] [--max-connections-per-address N]\n"
               "                   [--max-connections N] [--write-timeout SEC]\n"
               "                   [--server-name NAME]...\n"
               "                   [--tls-cert FILE --tls-key FILE] [--insecure-http]\n"
               "  --tls-cert, --tls-key  serve HTTPS with this PEM certificate (chain) and key\n"
               "  --insecure-http        serve plain HTTP on an address other than the\n"
               "                         loopback (by default refused: passwords in the clear)\n");
}

// 127.0.0.0/8 or ::1 (also as an IPv4-mapped address).
bool IsLoopback(const std::string& addr) {
  boost::system::error_code ec;
  boost::asio::ip::address a = boost::asio::ip::make_address(addr, ec);
  if (ec) return false;
  if (a.is_v6() && a.to_v6().is_v4_mapped()) a = a.to_v6().to_v4();
  return a.is_loopback();
}

bool ParseInt(const char* text, long min, long max, long* out) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < min || v > max) return false;
  *out = v;
  return true;
}

bool ParseOptions(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      o->help = true;
      return true;
    }
    if (a == "--insecure-http") {
      o->insecureHttp = true;
      continue;
    }
    if (i + 1 >= argc) return false;
    const char* v = argv[++i];
    long n = 0;
    if (a == "--root") {
      o->root = v;
    } else if (a == "--listen") {
      o->listen = v;
    } else if (a == "--port" && ParseInt(v, 0, 65535, &n)) {
      o->port = static_cast<int>(n);
    } else if (a == "--module") {
      o->modules.push_back(v);
    } else if (a == "--worker") {
      o->worker = v;
    } else if (a == "--workers" && (std::strcmp(v, "fork") == 0 || std::strcmp(v, "exec") == 0)) {
      o->forkWorkers = std::strcmp(v, "fork") == 0;
    } else if (a == "--web") {
      o->web = v;
    } else if (a == "--worker-timeout" && ParseInt(v, 1, 86400, &n)) {
      o->workerTimeout = static_cast<int>(n);
    } else if (a == "--max-request-bytes" && ParseInt(v, 1024, 1L << 32, &n)) {
      o->maxRequest = static_cast<size_t>(n);
    } else if (a == "--session-idle" && ParseInt(v, 1, 7 * 86400, &n)) {
      o->sessionIdle = static_cast<int>(n);
    } else if (a == "--threads" && ParseInt(v, 1, 1024, &n)) {
      o->front.threads = static_cast<int>(n);
    } else if (a == "--request-timeout" && ParseInt(v, 1, 3600, &n)) {
      o->front.requestTimeoutSec = static_cast<int>(n);
    } else if (a == "--idle-timeout" && ParseInt(v, 1, 3600, &n)) {
      o->front.idleTimeoutSec = static_cast<int>(n);
    } else if (a == "--max-connections-per-address" && ParseInt(v, 1, 65536, &n)) {
      o->front.maxPerAddress = static_cast<int>(n);
    } else if (a == "--max-connections" && ParseInt(v, 1, 1 << 20, &n)) {
      o->front.maxConnections = static_cast<int>(n);
    } else if (a == "--write-timeout" && ParseInt(v, 1, 3600, &n)) {
      o->front.writeTimeoutSec = static_cast<int>(n);
    } else if (a == "--server-name" && *v) {
      o->serverNames.push_back(v);
    } else if (a == "--tls-cert" && *v) {
      o->tlsCert = v;
    } else if (a == "--tls-key" && *v) {
      o->tlsKey = v;
    } else {
      return false;
    }
  }
  // A certificate without its key (or the other way round) is a mistake, not plain HTTP.
  return o->tlsCert.empty() == o->tlsKey.empty();
}

// The folder of this program ("" when unknown).
std::string SelfDir() {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (n <= 0) return "";
  self[n] = '\0';
  std::string dir(self);
  return dir.substr(0, dir.rfind('/'));
}

// The worker beside this program, when --worker is not given.
std::string DefaultWorker() {
  std::string dir = SelfDir();
  return dir.empty() ? "tane-webapi-worker" : dir + "/tane-webapi-worker";
}

// What a crash left (a deletion stopped half-way, a folder without a record, a cipher
// folder never initialised) is mended before the first request; what cannot be is logged.
void RepairAtStart() {
  std::vector<TANECHECKFINDING> findings;
  int left = TANESystemCheck(TANE_CHECK_REPAIR_CRASH, &findings);
  if (left < 0) {
    tane::host::Log("system check failed [0x%04X]", KLIBCErrGet());
    return;
  }
  for (const TANECHECKFINDING& f : findings) {
    tane::host::Log("system check: %s %s %s %s", TANESystemCheckKindName(f.kind), f.name.c_str(),
                    f.path.c_str(), f.repaired ? "repaired" : f.detail.c_str());
  }
}

// Plain HTTP only on a loopback address unless --insecure-http: false (said on stderr)
// when the options would send passwords across the network in the clear.
bool TransportAllowed(const Options& opt) {
  if (!opt.tlsCert.empty() || opt.insecureHttp || IsLoopback(opt.listen)) return true;
  std::fprintf(stderr,
               "tane-webapi: refusing to listen on %s without TLS (passwords would cross the "
               "network in the clear): give --tls-cert and --tls-key, listen on a loopback "
               "address, or say --insecure-http\n",
               opt.listen.c_str());
  return false;
}

// The process-wide settings, before any thread: the root, the log, SIGPIPE, the allocator
// and the descriptor limit. False when libsodium cannot start.
bool SetUpProcess(const Options& opt) {
  if (sodium_init() < 0) return false;
  if (!opt.root.empty()) setenv("TANE_ROOT", opt.root.c_str(), 1);
  tane::ResetRoot();
  openlog("tane-webapi", LOG_PID | LOG_PERROR, LOG_USER);
  signal(SIGPIPE, SIG_IGN);
  // Request bodies are large and short-lived: blocks this big are mapped on their own, so
  // that their memory goes back to the system when the request ends.
  // Few arenas: the pool's threads share them, so freed memory is found again rather than
  // spread over one arena per thread.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  mallopt(M_ARENA_MAX, 2);
  // Every connection is a descriptor: take what the hard limit allows.
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
  return true;
}

// The admin page: --web, else the folder "web" beside this program (the build's copy).
// Without it the API is served all the same, and "/" answers 404.
void LoadPage(const Options& opt, tane::host::Context* ctx) {
  std::string dir = opt.web.empty() ? SelfDir() + "/web" : opt.web, error;
  if (ctx->page.Load(dir, &error)) {
    tane::host::Log("page: %zu files from %s", ctx->page.Count(), dir.c_str());
  } else {
    tane::host::Log("page: not served (%s)", error.c_str());
  }
}

// Loads every --module into ctx; false (logged) at the first that cannot be.
bool LoadModules(const Options& opt, tane::host::Context* ctx) {
  for (const std::string& path : opt.modules) {
    std::string error;
    std::unique_ptr<TANE::LoadedModule> table = TANE::LoadModule(path, &error);
    if (!table) {
      tane::host::Log("cannot load module %s: %s", path.c_str(), error.c_str());
      return false;
    }
    const int methods = table->count;
    ctx->modules.push_back({path, std::move(table)});
    tane::host::Log("module %s: %d methods", path.c_str(), methods);
  }
  return true;
}

// As a system does at boot: what a killed share move left is finished or undone, then
// the encrypted folders with an automatic-mount key are unlocked; the upload folder is
// made. False (logged) when the upload folder cannot be.
bool PrepareRoot(tane::host::Context* ctx) {
  if (TANEShareMoveCleanup() < 0) tane::host::Log("share moves left unfinished");
  const int unlocked = TANEShareEncAutoMountAll();
  if (unlocked > 0) tane::host::Log("unlocked %d encrypted shared folders", unlocked);
  std::string tmp = tane::RootPath("/tmp");
  if (!ctx->uploads.Init(tmp)) {
    tane::host::Log("cannot make the upload folder under %s", tmp.c_str());
    return false;
  }
  return true;
}

// The worker parent loads the modules once; the calls are forked from it.
void StartWorkers(const Options& opt, tane::host::Context* ctx) {
  std::vector<std::string> paths;
  for (const tane::host::Module& m : ctx->modules) paths.push_back(m.path);
  ctx->workers.reset(new tane::host::Workers(ctx->worker, paths, opt.forkWorkers));
  if (opt.forkWorkers && !ctx->workers->Start()) {
    tane::host::Log("no worker parent: every call starts %s", ctx->worker.c_str());
  }
}

// SIGINT and SIGTERM are taken by one thread that stops the server (SIGUSR1 wakes it when
// the server ended by itself); every thread made later inherits the blocked mask.
sigset_t BlockStopSignals() {
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  return stopSignals;
}

// A few password checks at a time (each takes 64 MiB and tens of milliseconds); more
// logins wait in a queue, fair between addresses, or are turned away. A waiting login
// holds a thread of the pool: the queue takes at most half of them.
void StartHasher(const Options& opt, tane::host::Context* ctx) {
  int hashers = std::max(2, static_cast<int>(std::thread::hardware_concurrency() / 4));
  const size_t queued = std::max(2 * hashers, opt.front.threads / 2);
  ctx->hasher.reset(new tane::host::Hasher(hashers, queued));
}

// Binds and serves until a stop signal (or the loop fails); the exit status. A stop gives
// the running calls a moment, then kills their process groups.
int Serve(Options& opt, tane::host::Context& ctx, const sigset_t& stopSignals) {
  const bool tls = !opt.tlsCert.empty();
  ctx.tls = tls;
  opt.front.maxRequestBytes = opt.maxRequest;
  opt.front.spoolDir = ctx.uploads.dir();
  opt.front.hostNames = tane::host::ServerHostNames(opt.listen, opt.serverNames);
  tane::host::HttpFront server(
      opt.front,
      [&ctx](const httplib::Request& head, httplib::Response& res, tane::host::HeadVerdict* v) {
        return tane::host::CheckHead(ctx, head, res, v);
      },
      [&ctx](httplib::Request& req, std::string_view body, httplib::Response& res) {
        tane::host::Route(ctx, req, body, res);
      },
      tane::host::SendFrontError);
  std::string tlsError;
  if (tls && !server.UseTls(opt.tlsCert, opt.tlsKey, &tlsError)) {
    tane::host::Log("cannot serve TLS: %s", tlsError.c_str());
    return 1;
  }
  int port = server.Bind(opt.listen, opt.port);
  if (port <= 0) {
    tane::host::Log("cannot listen on %s:%d", opt.listen.c_str(), opt.port);
    return 1;
  }
  std::atomic<bool> serving{true};
  std::thread stopper([&server, &ctx, &serving, stopSignals]() {
    int sig = 0;
    sigwait(&stopSignals, &sig);
    if (sig == SIGUSR1) return;  // the server ended by itself
    tane::host::Log("stopping (signal %d)", sig);
    server.Stop();
    // Calls still running after a moment are stopped: their process groups are killed.
    for (int i = 0; i < 30 && serving; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (serving) ctx.workers->StopAll();
  });
  tane::host::Log("listening on %s://%s:%d", tls ? "https" : "http", opt.listen.c_str(), port);
  bool ok = server.Run();
  serving = false;
  if (!ok) {
    tane::host::Log("the server loop failed");
    kill(getpid(), SIGUSR1);
  }
  stopper.join();
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  if (!ParseOptions(argc, argv, &opt)) {
    Usage(stderr);
    return 2;
  }
  if (opt.help) {
    Usage(stdout);
    return 0;
  }
  if (!TransportAllowed(opt)) return 2;
  if (!SetUpProcess(opt)) return 1;

  tane::host::Context ctx;
  ctx.worker = opt.worker.empty() ? DefaultWorker() : opt.worker;
  ctx.workerTimeoutSec = opt.workerTimeout;
  ctx.sessions.SetIdleTimeout(std::chrono::seconds(opt.sessionIdle));
  if (access(ctx.worker.c_str(), X_OK) != 0) {
    tane::host::Log("worker %s is not executable", ctx.worker.c_str());
    return 1;
  }
  LoadPage(opt, &ctx);
  if (!LoadModules(opt, &ctx)) return 1;
  if (!PrepareRoot(&ctx)) return 1;
  RepairAtStart();
  StartWorkers(opt, &ctx);
  const sigset_t stopSignals = BlockStopSignals();
  StartHasher(opt, &ctx);

  const int status = Serve(opt, ctx, stopSignals);
  ctx.uploads.Cleanup();
  return status;
}
