// The file service's calls: turning it on (a configuration of the project's own, for tests
// and the demo), applying the records to Samba, and Samba's password store.
#include "tane/file_service/file_service.h"

#include <dirent.h>
#include <sodium.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "base/dirs.h"
#include "file_service/file_service.h"
#include "base/store.h"
#include "tane/base/error.h"
#include "tane/base/exec.h"
#include "tane/base/file_lock.h"
#include "tane/base/root.h"
#include "tane/base/store.h"
#include "tane/base/testing.h"
#include "tane/base/unique_fd.h"

namespace fsvc = tane::file_service;

namespace {

const char kMainConf[] = "/etc/samba/smb.conf";
const char kLock[] = "/var/run/tane/file_service.lock";

// Writes the account files; their users and groups are left in *users.
// REQUIRES: the file service's lock (kLock) held, so that two writers never mix files.
bool WriteAccounts(std::vector<fsvc::Account>* users) {
  std::vector<fsvc::Account> groups;
  if (!fsvc::ReadAccounts(users, &groups)) return false;
  return fsvc::WriteIfChanged(tane::RootPath(fsvc::kPasswd), fsvc::PasswdText(*users), 0644) &&
         fsvc::WriteIfChanged(tane::RootPath(fsvc::kGroup), fsvc::GroupText(groups), 0644);
}

// The process id in the smbd pid file of the service's pid folder, 0 when none runs.
int SmbdPid() {
  FILE* f = fopen(tane::RootPath(std::string(fsvc::kPidDir) + "/smbd.pid").c_str(), "re");
  if (!f) return 0;
  int pid = 0;
  if (fscanf(f, "%d", &pid) != 1) pid = 0;
  fclose(f);
  return pid > 0 && KLIBCProcAlive(pid) ? pid : 0;
}

// Asks the running smbd to read its configuration again. One that does not run is no error:
// it reads the files when it starts.
void Reload() {
  if (!SmbdPid()) return;
  const std::string conf = TANEFileServiceMainConfPath();
  std::string out;
  KLIBCExecIO({"/usr/bin/smbcontrol", "--configfile=" + conf, "smbd", "reload-config"}, "", &out);
}

// The file service as a service of the store, so that it can be paused and resumed.
bool RegisterService() {
  tane::store::Stmt q("SELECT 1 FROM services WHERE id = ?1");
  q.Bind(1, fsvc::kServiceId);
  if (q.Step()) return true;
  if (!q.ok()) return false;
  tane::store::Stmt add(
      "INSERT OR IGNORE INTO services(id, display_name, enabled, user_controllable)"
      " VALUES(?1, 'SMB file service', 1, 0)");
  add.Bind(1, fsvc::kServiceId);
  return add.Run();
}

bool HasControl(const char* text) {
  for (const char* p = text; *p; ++p) {
    if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7F) return true;
  }
  return false;
}

}  // namespace

int TANEFileServiceActive() {
  struct stat st;
  return stat(tane::RootPath(fsvc::kDir).c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
}

std::string TANEFileServiceMainConfPath() { return tane::RootPath(kMainConf); }

std::vector<std::string> TANEFileServiceEnv() {
  return {"LD_PRELOAD=libnss_wrapper.so", "NSS_WRAPPER_PASSWD=" + tane::RootPath(fsvc::kPasswd),
          "NSS_WRAPPER_GROUP=" + tane::RootPath(fsvc::kGroup)};
}

std::vector<std::string> TANEFileServiceSmbdArgv() {
  return {"/usr/sbin/smbd", "--foreground", "--no-process-group",
          "--configfile=" + TANEFileServiceMainConfPath()};
}

TANEFileServiceSmbdCommand::TANEFileServiceSmbdCommand()
    : argv_(TANEFileServiceSmbdArgv()), env_(TANEFileServiceEnv()) {
  for (std::string& a : argv_) args_.push_back(&a[0]);
  args_.push_back(nullptr);
  for (std::string& e : env_) envp_.push_back(&e[0]);
  for (char** e = environ; *e; ++e) envp_.push_back(*e);
  envp_.push_back(nullptr);
}

void TANEFileServiceSmbdCommand::Exec() const {
  execve(args_[0], args_.data(), const_cast<char* const*>(envp_.data()));
}

std::vector<int> TANEFileServiceProcesses() {
  std::vector<int> pids;
  const std::string mark = "--configfile=" + TANEFileServiceMainConfPath();
  tane::UniqueDir proc(opendir("/proc"));
  if (!proc) return pids;
  while (dirent* e = readdir(proc.get())) {
    const int pid = atoi(e->d_name);
    if (pid <= 0 || pid == getpid()) continue;
    std::ifstream in(std::string("/proc/") + e->d_name + "/cmdline", std::ios::binary);
    std::string arg;
    while (std::getline(in, arg, '\0')) {
      if (arg == mark) {
        pids.push_back(pid);
        break;
      }
    }
  }
  return pids;
}

int TANEFileServiceApply() {
  TANE_FAULT_POINT("TANEFileServiceApply");
  if (!TANEFileServiceActive()) return 0;
  // One apply at a time, each reading the records under the lock: the last one written is
  // made from the latest records.
  tane::FileLock lock;
  if (lock.Lock(tane::RootPath(kLock), true, tane::kLockWaitMs) != 0) {
    KLIBCErrSet(TANE_ERR_LOCKED);
    return -1;
  }
  if (!RegisterService()) return -1;
  tane::store::ReadScope scope;
  std::vector<fsvc::Account> users;
  if (!WriteAccounts(&users)) return -1;
  bool mirrored = true;
  int mirrorError = 0;
  std::string text;
  const bool built = fsvc::BuildConf(&text, [&](TANESHARE* share) {
    if (fsvc::MirrorRights(share, users)) return;
    mirrored = false;
    mirrorError = KLIBCErrGet();
  });
  if (!built || !fsvc::WriteIfChanged(tane::RootPath(fsvc::kSharesConf), text, 0644)) return -1;
  Reload();
  if (!mirrored) {
    KLIBCErrSet(mirrorError);
    return -1;
  }
  return 0;
}

int TANEFileServiceUserPassword(const char* name, const char* password) {
  TANE_FAULT_POINT("TANEFileServiceUserPassword");
  if (!name || !password || HasControl(password)) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  if (!TANEFileServiceActive()) return 0;
  std::vector<fsvc::Account> users;
  {
    tane::FileLock lock;
    if (lock.Lock(tane::RootPath(kLock), true, tane::kLockWaitMs) != 0) {
      KLIBCErrSet(TANE_ERR_LOCKED);
      return -1;
    }
    if (!WriteAccounts(&users)) return -1;
  }
  const fsvc::Account* account = nullptr;
  for (const fsvc::Account& u : users) {
    if (strcasecmp(u.name.c_str(), name) == 0) account = &u;
  }
  if (!account) {
    KLIBCErrSet(TANE_ERR_NOT_FOUND);
    return -1;
  }
  // smbpasswd -s reads the new password twice from standard input; "--" ends its options.
  // Made in one buffer of its full size, so that no copy of the password is left unwiped.
  const size_t length = strlen(password);
  std::string input;
  input.reserve(2 * length + 2);
  input.append(password, length).append(1, '\n').append(password, length).append(1, '\n');
  std::string out;
  int rc = KLIBCExecIOEnv(
      {"/usr/bin/smbpasswd", "-c", TANEFileServiceMainConfPath(), "-s", "-a", "--", account->name},
      TANEFileServiceEnv(), input, &out);
  sodium_memzero(&input[0], input.size());
  if (rc != 0) {
    KLIBCErrSet(TANE_ERR_IO);
    return -1;
  }
  return 0;
}

int TANEFileServiceWriteMainConf(int port) {
  TANE_FAULT_POINT("TANEFileServiceWriteMainConf");
  const std::string root = tane::Root();
  if (port <= 0 || port > 65535 || root.empty() || !fsvc::ConfSafe(root)) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  const std::string state = tane::RootPath(fsvc::kStateDir);
  const std::string pid = tane::RootPath(fsvc::kPidDir);
  const std::string priv = tane::RootPath(fsvc::kPrivateDir);
  for (const std::string& dir :
       {tane::RootPath(fsvc::kDir), state + "/lock", state + "/state", state + "/cache", pid,
        tane::RootPath(fsvc::kLogDir), tane::RootPath("/etc/samba"), priv}) {
    if (!tane::MakeDirs(dir)) {
      KLIBCErrSet(TANE_ERR_WRITE);
      return -1;
    }
  }
  // Samba's private folder holds the password store.
  if (chmod(priv.c_str(), 0700) != 0) {
    KLIBCErrSet(TANE_ERR_WRITE);
    return -1;
  }
  const std::string text =
      "# Samba as the shared-folder service runs it under its own root.\n"
      "[global]\n"
      "\tserver role = standalone server\n"
      "\tsmb ports = " +
      std::to_string(port) +
      "\n"
      "\tinterfaces = 127.0.0.1\n"
      "\tbind interfaces only = yes\n"
      "\tdisable netbios = yes\n"
      "\tlock directory = " +
      state +
      "/lock\n"
      "\tstate directory = " +
      state +
      "/state\n"
      "\tcache directory = " +
      state +
      "/cache\n"
      "\tpid directory = " +
      pid +
      "\n"
      "\tncalrpc dir = " +
      pid +
      "/ncalrpc\n"
      "\tprivate dir = " +
      priv +
      "\n"
      "\tpassdb backend = tdbsam:" +
      priv +
      "/passdb.tdb\n"
      "\tlog file = " +
      tane::RootPath(fsvc::kLogDir) +
      "/log.%m\n"
      "\tmax log size = 1000\n"
      "\tmap to guest = Bad User\n"
      "\tguest account = nobody\n"
      "\tload printers = no\n"
      "\tprinting = bsd\n"
      "\tprintcap name = /dev/null\n"
      "\tdisable spoolss = yes\n"
      "\tinclude = " +
      tane::RootPath(fsvc::kSharesConf) + "\n";
  if (!fsvc::WriteIfChanged(TANEFileServiceMainConfPath(), text, 0644)) return -1;
  return TANEFileServiceApply();
}
