// `tanectl call --local`: the call runs in a tane-webapi-worker of this machine, as the
// server would run it, without a server, a session or a password. Only root may do this:
// the worker acts on the system root (TANE_ROOT, "/" when unset) with every right. The
// worker and, without --module, the module are found beside tanectl (the build's layout:
// host/tanectl, host/tane-webapi-worker, module/TANE.Core.Share.so). The module's table says
// which parameters are uploaded files.
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "call.h"
#include "tane_webapi/module_table.h"
#include "tane_webapi/worker_protocol.h"
#include "tane_webapi/worker_runner.h"

namespace tane {
namespace host {
namespace {

// A local call waits as long as the method runs. The worker leads a process group of its own,
// so an interrupt of tanectl does not cut a method short.
constexpr int kNoTimeLimitSec = 365 * 86400;
constexpr size_t kMaxAnswerBytes = size_t(4) << 30;

}  // namespace

int RunLocalCall(const CallArgs& a) {
  if (geteuid() != 0) {
    std::fprintf(stderr, "tanectl: a local call needs root; use --url to call a server\n");
    return 2;
  }
  int version = 0;
  if (!ParseVersion(a.version, &version)) {
    std::fprintf(stderr, "tanectl: bad --version %s\n", a.version.c_str());
    return 2;
  }
  const std::string dir = SelfDir();
  const std::string module = ModulePath(a);
  char realModule[PATH_MAX];
  if (!realpath(module.c_str(), realModule)) {
    std::fprintf(stderr, "tanectl: no module at %s (use --module PATH)\n", module.c_str());
    return 1;
  }

  // The module's upload parameters; a module that cannot be loaded here is the worker's to
  // report, as any call's.
  std::string loadError;
  const std::unique_ptr<TANE::LoadedModule> table = TANE::LoadModule(realModule, &loadError);
  auto isUpload = [&table](const std::string& name) { return table && table->IsUploadParam(name); };

  WorkerRequest request;
  Json::Value& params = request.params;
  for (const auto& v : a.values) {
    if (isUpload(v.first)) {
      std::fprintf(stderr, "tanectl: %s takes a file: %s=@FILE\n", v.first.c_str(),
                   v.first.c_str());
      return 2;
    }
    if (!params.isMember(v.first)) SetTextParam(&request, v.first, v.second);
  }
  for (const auto& f : a.files) {
    if (params.isMember(f.first)) continue;
    if (isUpload(f.first)) {
      // The module opens the file itself: it gets the file's path.
      char real[PATH_MAX];
      if (!realpath(f.second.c_str(), real) || access(real, R_OK) != 0) {
        std::fprintf(stderr, "tanectl: cannot read %s\n", f.second.c_str());
        return 1;
      }
      params[f.first] = real;
      continue;
    }
    std::string content;
    if (!ReadWholeFile(f.second, &content)) {
      std::fprintf(stderr, "tanectl: cannot read %s\n", f.second.c_str());
      return 1;
    }
    SetTextParam(&request, f.first, content);
  }

  request.api = a.api;
  request.version = version;
  request.method = a.method;
  const char* envAccount = std::getenv("TANECTL_ACCOUNT");
  request.user = !a.conn.account.empty() ? a.conn.account : envAccount ? envAccount : "root";
  request.module = realModule;
  // A worker that ends before reading its request must not kill tanectl with SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  WorkerResult run = RunWorker(dir + "/tane-webapi-worker", WorkerRequestText(request),
                               kNoTimeLimitSec, kMaxAnswerBytes);
  if (run.outcome == WorkerResult::kNotStarted) {
    std::fprintf(stderr, "tanectl: cannot start %s/tane-webapi-worker\n", dir.c_str());
    return 1;
  }
  CgiAnswer answer;
  if (run.outcome != WorkerResult::kDone || !ParseCgiAnswer(run.output, &answer)) {
    std::fprintf(stderr, "tanectl: the worker ended abnormally (%d)\n", run.status);
    return 1;
  }
  return PrintAnswer(answer.Status(), answer.Header("Content-Type"), answer.body, a.output);
}

}  // namespace host
}  // namespace tane
