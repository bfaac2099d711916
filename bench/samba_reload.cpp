// A permission change through the module until an SMB client meets it, against Samba's
// reload alone, measured in one run with the two interleaved:
//
//   SetUntilSeen   module `set` of a user's right on a folder (read-only <-> read-write in
//                  turn), then smbclient connections until one finds the new right (a write
//                  refused or accepted)
//   ReloadAlone    `smbcontrol smbd reload-config` of the same smbd
//
// Prints the median of each and their ratio (goal: the change is seen within a few client
// connections, each of which costs far more than the reload). Needs root, Samba and
// libnss-wrapper; says so and exits 0 without them.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "support/free_port.h"
#include "tane/base/exec.h"
#include "tane/file_service/file_service.h"
#include "tane/account/user.h"
#include "tane/fs/volume.h"

namespace {

using Clock = std::chrono::steady_clock;
using tane_test::Accepts;
using tane_test::FreePort;

pid_t StartSmbd() {
  pid_t pid = fork();
  if (pid != 0) return pid;
  setsid();  // smbd signals its process group when it stops
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  const TANEFileServiceSmbdCommand smbdCommand;
  smbdCommand.Exec();
  _exit(127);
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main() {
  if (geteuid() != 0 || access("/usr/sbin/smbd", X_OK) != 0 ||
      access("/usr/bin/smbclient", X_OK) != 0) {
    printf("samba_reload: needs root, smbd and smbclient; left out\n");
    return 0;
  }
  const std::string root = tane_bench::MakeBenchRoot("bench-samba");
  if (root.empty()) return 1;
  // smbd, acting as the account, walks down to the folder: the root and the folders above it
  // (the bench run's scratch folder is 0700) let others pass.
  chmod(root.c_str(), 0755);
  for (std::string up = root; up.size() > 1;) {
    up = up.substr(0, up.find_last_of('/'));
    struct stat st;
    if (up.empty() || stat(up.c_str(), &st) != 0) break;
    if (!(st.st_mode & S_IXOTH)) chmod(up.c_str(), (st.st_mode & 07777) | S_IXOTH);
  }
  TANEVOLUME vol;
  vol.path = root + "/volume1";
  mkdir(vol.path.c_str(), 0755);
  const int port = FreePort();
  TANEUSERREC user;
  user.name = "bench";
  if (TANEVolumeAdd(vol) < 0 || TANEFileServiceWriteMainConf(port) < 0 ||
      TANEUserAdd(user, "Bench-pass1") < 0 ||
      TANEFileServiceUserPassword("bench", "Bench-pass1") < 0) {
    fprintf(stderr, "samba_reload: setting up failed\n");
    return 1;
  }
  std::ofstream(root + "/auth") << "username = bench\npassword = Bench-pass1\n";
  std::ofstream(root + "/put.txt") << "x\n";
  const pid_t smbd = StartSmbd();
  for (int i = 0; i < 500 && !Accepts(port); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  Json::Value info(Json::objectValue);
  info["name"] = "bench";
  info["vol_path"] = vol.path;
  Json::Value create(Json::objectValue);
  create["name"] = "bench";
  create["shareinfo"] = info;
  bool ok = Accepts(port) &&
            tane_bench::CallRow("TANE.Core.Share", 1, "create", create)["success"].asBool();
  const auto canWrite = [&] {
    std::string out;
    int rc = KLIBCExecIO({"/usr/bin/smbclient", "//127.0.0.1/bench", "-p", std::to_string(port),
                          "-A", root + "/auth", "-c", "put " + root + "/put.txt w.txt"},
                         "", &out);
    return rc == 0 && out.find("NT_STATUS_") == std::string::npos;
  };
  const auto setRight = [&](bool writable) {
    Json::Value e(Json::objectValue);
    e["name"] = "bench";
    e["is_writable"] = writable;
    e["is_readonly"] = !writable;
    e["is_deny"] = false;
    Json::Value p(Json::objectValue);
    p["name"] = "bench";
    p["user_group_type"] = "local_user";
    p["permissions"].append(e);
    return tane_bench::CallRow("TANE.Core.Share.Permission", 1, "set", p)["success"].asBool();
  };
  std::vector<double> set, reload;
  int connections = 0;
  const int rounds = 30;
  for (int i = 0; ok && i < rounds; ++i) {
    auto t0 = Clock::now();
    std::string out;
    KLIBCExecIO({"/usr/bin/smbcontrol", "--configfile=" + TANEFileServiceMainConfPath(), "smbd",
                 "reload-config"},
                "", &out);
    reload.push_back(Ms(Clock::now() - t0));
    const bool writable = i % 2 == 0;
    t0 = Clock::now();
    ok = setRight(writable);
    for (int tries = 0; ok && canWrite() != writable; ++tries) {
      ++connections;
      if (tries > 100) ok = false;
    }
    ++connections;
    set.push_back(Ms(Clock::now() - t0));
  }
  kill(smbd, SIGTERM);
  waitpid(smbd, nullptr, 0);
  if (!ok) {
    fprintf(stderr, "samba_reload: a round failed\n");
    return 1;
  }
  const double s = Median(set), r = Median(reload);
  printf("samba_reload, %d interleaved rounds (medians):\n", rounds);
  printf("  SetUntilSeen   %8.2f ms  (%.2f client connections per round)\n", s,
         static_cast<double>(connections) / rounds);
  printf("  ReloadAlone    %8.2f ms\n", r);
  printf("  ratio SetUntilSeen / ReloadAlone: %.2f\n", r > 0 ? s / r : 0.0);
  return 0;
}
