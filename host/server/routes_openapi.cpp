// GET /webapi/openapi.json: the API description (OpenAPI 3) of the loaded modules, for a
// logged-in administrator. `tanectl api describe` (beside the server) makes it for the
// modules' paths on the first request, in processes of its own (the methods are called on a
// scratch root to catch their rule sets); the text is then kept for the server's life.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <mutex>
#include <string>
#include <vector>

#include "log.h"
#include "routes.h"
#include "routes_common.h"
#include "tane/base/unique_fd.h"
#include "tane_webapi/host_errors.h"

extern char** environ;

namespace tane {
namespace host {

std::string SessionAccount(Context& ctx, const httplib::Request& req);

namespace {

constexpr size_t kMaxDocumentBytes = 16u << 20;

std::string Tanectl() {
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (n <= 0) return "tanectl";
  self[n] = '\0';
  std::string dir(self);
  return dir.substr(0, dir.rfind('/')) + "/tanectl";
}

// The document's text from `tanectl api describe`, or "" when it failed.
std::string MakeDocument(const Context& ctx) {
  std::vector<std::string> args = {Tanectl(), "api", "describe"};
  for (const Module& m : ctx.modules) {
    args.push_back("--module");
    args.push_back(m.path);
  }
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return "";
  UniqueFd in(fds[0]), out(fds[1]);
  // The describer keeps none of the server's descriptors (its listening socket and
  // connections, which the network library opens without close-on-exec), none of its blocked
  // stop signals, and a group of its own, as the worker parent does.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out.get(), STDOUT_FILENO);
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, pipe;
  sigemptyset(&none);
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &pipe);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  out.reset();
  if (rc != 0) return "";
  std::string text;
  char buf[65536];
  ssize_t n;
  while ((n = read(in.get(), buf, sizeof(buf))) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0 && text.size() < kMaxDocumentBytes) text.append(buf, static_cast<size_t>(n));
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || text.size() >= kMaxDocumentBytes) {
    Log("openapi: %s api describe failed", args[0].c_str());
    return "";
  }
  return text;
}

}  // namespace

void HandleOpenAPI(Context& ctx, const httplib::Request& req, httplib::Response& res) {
  if (SessionAccount(ctx, req).empty()) {
    SendHostError(res, 401, TANE::kHostErrNoSession);
    return;
  }
  static std::mutex mu;
  static std::string document;
  {
    std::lock_guard<std::mutex> lock(mu);
    if (document.empty()) document = MakeDocument(ctx);
    if (!document.empty()) {
      res.status = 200;
      res.set_content(document, "application/json; charset=utf-8");
      return;
    }
  }
  SendHostError(res, 500, TANE::kHostErrInternal);
}

}  // namespace host
}  // namespace tane
