// What the in-process benchmark programs share: the module's table as the host looks rows up
// in it, a call of one row, compact JSON text, a file system's sync and quota state, and a
// reporter that prints each run's time as a ratio to its baseline run.
#pragma once

#include <benchmark/benchmark.h>
#include <json/json.h>

#include <dirent.h>
#include <fcntl.h>
#include <linux/btrfs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "api/api_table.h"
#include "tane/base/json.h"
#include "tane/base/root.h"
#include "tane/system/root_setup.h"
#include "tane_webapi/api_request.h"
#include "tane_webapi/module_table.h"

namespace tane_bench {

// The host's own lookup (a scan of the rows) over the module's table; null when absent.
inline const TANE::APITableRow* FindRow(const char* api, int version, const char* method) {
  static const TANE::LoadedModule table = [] {
    TANE::LoadedModule m;
    m.rows = gTable;
    while (gTable[m.count].api) ++m.count;
    return m;
  }();
  return table.Find(api, version, method);
}

// Runs api/version/method for "admin" through the host's runner into *response.
inline void RunRow(const char* api, int version, const char* method, const Json::Value& params,
                   TANE::APIResponse* response) {
  const TANE::APITableRow* row = FindRow(api, version, method);
  TANE::APIRequest request(api, version, method, params, "admin");
  TANE::RunEntry(row->entry, &request, response);
}

// The same; the answer's envelope.
inline Json::Value CallRow(const char* api, int version, const char* method,
                           const Json::Value& params) {
  TANE::APIResponse response;
  RunRow(api, version, method, params, &response);
  return response.ToJson();
}

// The same, as the text a worker answers (the envelope's compact text).
inline std::string CallRowText(const char* api, int version, const char* method,
                               const Json::Value& params) {
  TANE::APIResponse response;
  RunRow(api, version, method, params, &response);
  return response.ToCompactText();
}

// Points the module and the store, which follow TANE_ROOT, at root.
inline void UseRoot(const std::string& root) {
  setenv("TANE_ROOT", root.c_str(), 1);
  tane::ResetRoot();
}

// A fresh system root, made and in use, in TANE_TEST_TMP (else /tmp) under a name that starts
// with prefix and holds the process id; "" when it cannot be made.
inline std::string MakeBenchRoot(const std::string& prefix) {
  const char* tmp = getenv("TANE_TEST_TMP");
  char dir[4096];
  snprintf(dir, sizeof(dir), "%s/%s-%d-XXXXXX", tmp ? tmp : "/tmp", prefix.c_str(), getpid());
  if (!mkdtemp(dir)) return "";
  UseRoot(dir);
  if (tane::MakeRoot(dir) < 0) return "";
  return dir;
}

// Writes out the dirty data of the file system holding dir and commits it (syncfs: that file
// system only); false (errno kept) when it cannot.
inline bool SyncFs(const std::string& dir) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = syncfs(fd) == 0;
  const int err = errno;
  close(fd);
  errno = err;
  return ok;
}

// Waits (up to a minute) until no folder of dir starts with prefix: what a call left to a
// removal in the background then no longer runs into the next timed run. False when some
// were still there after the wait.
inline bool WaitRemoved(const std::string& dir, const std::string& prefix) {
  for (int i = 0; i < 1200; ++i) {
    bool pending = false;
    if (DIR* d = opendir(dir.c_str())) {
      while (struct dirent* e = readdir(d))
        pending = pending || std::string(e->d_name).compare(0, prefix.size(), prefix) == 0;
      closedir(d);
    }
    if (!pending) return true;
    usleep(50 * 1000);
  }
  return false;
}

// "on" when the btrfs file system holding vol keeps quota groups, "off" when not, "unknown"
// when it cannot be asked.
inline std::string QgroupState(const std::string& vol) {
  int fd = open(vol.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct btrfs_ioctl_fs_info_args info {};
  bool ok = fd >= 0 && ioctl(fd, BTRFS_IOC_FS_INFO, &info) == 0;
  if (fd >= 0) close(fd);
  if (!ok) return "unknown";
  char uuid[40];
  const unsigned char* u = info.fsid;
  snprintf(uuid, sizeof(uuid),
           "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", u[0], u[1], u[2],
           u[3], u[4], u[5], u[6], u[7], u[8], u[9], u[10], u[11], u[12], u[13], u[14], u[15]);
  struct stat st;
  return stat(("/sys/fs/btrfs/" + std::string(uuid) + "/qgroups").c_str(), &st) == 0 ? "on" : "off";
}

// Every extra a share's object can carry ("additional" of share list and get).
inline Json::Value EveryExtra() {
  static const char* const kEvery[] = {"hidden",
                                       "advance_privilege",
                                       "recyclebin",
                                       "advance_setting",
                                       "encryption",
                                       "is_aclmode",
                                       "migrate",
                                       "is_service_share",
                                       "disable_list",
                                       "disable_modify",
                                       "disable_download",
                                       "unite_permission",
                                       "is_support_acl",
                                       "is_sync_share",
                                       "is_force_readonly",
                                       "force_readonly_reason",
                                       "force_readonly_subscriber",
                                       "is_share_moving",
                                       "enable_snapshot_browsing",
                                       "share_quota",
                                       "snapshot_info",
                                       "last_snapshot",
                                       "snapshot_count",
                                       "enable_share_cow",
                                       "enable_share_compress",
                                       "support_snapshot",
                                       "is_cluster_share",
                                       "is_exfat_share",
                                       "is_cold_storage_share"};
  Json::Value list(Json::arrayValue);
  for (const char* extra : kEvery) list.append(extra);
  return list;
}

// Whether an answer's compact text is a success (its envelope ends with the success member).
inline bool Succeeded(const std::string& text) {
  static const std::string kEnd = "\"success\":true}";
  const size_t end = text.find_last_not_of("\r\n");
  return end != std::string::npos && end + 1 >= kEnd.size() &&
         text.compare(end + 1 - kEnd.size(), kEnd.size(), kEnd) == 0;
}

// Runs a program (found on PATH) with its output read into *output; true when it exited with 0.
inline bool RunTool(const std::vector<std::string>& args, std::string* output) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return false;
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  char buf[65536];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof(buf))) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) output->append(buf, static_cast<size_t>(n));
  }
  close(out[0]);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// JSON without indentation, as the host writes an answer.
inline std::string Text(const Json::Value& v) { return tane::CompactJson(v); }

// The console table, then under `title` each run's time as a ratio to the run that baseOf
// names for it (runs without a baseline, or whose baseline did not run, are left out).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter(std::string title, std::function<std::string(const std::string&)> baseOf)
      : title_(std::move(title)), baseOf_(std::move(baseOf)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      const std::string name = r.benchmark_name();
      times_[name] = r.GetAdjustedRealTime();
      order_.push_back(name);
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    printf("\n%s:\n", title_.c_str());
    for (const std::string& name : order_) {
      const std::string base = baseOf_(name);
      if (!base.empty() && times_.count(base) && times_[base] > 0) {
        printf("  %-28s %8.2f\n", name.c_str(), times_[name] / times_[base]);
      }
    }
  }

 private:
  std::string title_;
  std::function<std::string(const std::string&)> baseOf_;
  std::map<std::string, double> times_;
  std::vector<std::string> order_;
};

}  // namespace tane_bench
