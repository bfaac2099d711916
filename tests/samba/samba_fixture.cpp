// The real-smbd fixture: start and stop, accounts, the SMB client and the local process.
#include "samba/samba_fixture.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "support/free_port.h"
#include "tane/file_service/file_service.h"
#include "tane/share/record.h"
#include "tane/share/attr.h"
#include "tane/account/user.h"
#include "tane/account/user_enum.h"
#include "tane/fs/volume.h"

namespace tane_test {
namespace {

// Runs a real smbd on a scratch root and finds out by trying what an account may do there. SetUp
// registers a volume, writes the configuration and starts smbd; AddUser leaves a login file that
// each smbclient run reads; CreateShare and SetRight go through the module. SmbAnswers and
// LocalAnswers then try the files Seed put down, so accounts, folder, right and seed come before
// any question. TearDown stops smbd and its helpers.
void WriteFile(const std::string& path, const std::string& text, mode_t mode) {
  // mode counts only when the file is created, less the umask; an existing file keeps its own.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
  // A failed ASSERT leaves just this function: the failure is recorded and the caller runs on.
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(static_cast<ssize_t>(text.size()), write(fd, text.data(), text.size()));
  close(fd);
}

// Reaps pid, waiting at most ms; false when it still runs.
bool Reap(pid_t pid, int ms) {
  // 5000 ms gives 500 tries of 10 ms. A true result has collected the exit status, so the pid must
  // not be waited for again.
  for (int i = 0; i < ms / 10; ++i) {
    int status;
    if (waitpid(pid, &status, WNOHANG) == pid) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Starts smbd as the service runs it, its output to log.
pid_t StartSmbd(const std::string& log) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  // A group of its own: smbd signals its process group when it stops.
  setsid();
  // Ends smbd when the test process dies without reaching TearDown.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(fd, 1);
  dup2(fd, 2);
  const TANEFileServiceSmbdCommand smbdCommand;
  smbdCommand.Exec();
  // Reached only if Exec returns. SetUp then sees the child exit and can try again.
  _exit(127);
}

}  // namespace

// Keeps a failed comparison readable: {true, true, false, false} gives "list=yes read=yes write=no
// delete=no".
std::string ToString(const Answers& a) {
  return std::string("list=") + (a.list ? "yes" : "no") + " read=" + (a.read ? "yes" : "no") +
         " write=" + (a.write ? "yes" : "no") + " delete=" + (a.remove ? "yes" : "no");
}

// The child sends output and errors into one pipe, which the parent drains before reaping it. rc
// is the exit code, 127 when execv failed, and -1 after death by a signal or when no pipe could be
// made.
ProgramRun RunProgram(const std::vector<std::string>& argv, int timeoutMs) {
  ProgramRun r;
  int p[2];
  // Both ends close at exec, while the copies dup2 puts on 1 and 2 stay open.
  if (pipe2(p, O_CLOEXEC) != 0) return r;
  pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    dup2(p[1], 1);
    dup2(p[1], 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  // While the parent held this end, read would never report the end of the output.
  close(p[1]);
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  char buf[4096];
  for (;;) {
    // Worked out anew on each pass, so the limit covers the whole run and not each read.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    pollfd f{p[0], POLLIN, 0};
    if (left.count() <= 0 || poll(&f, 1, static_cast<int>(left.count())) <= 0) {
      // Out of time, or poll failed: the child is killed so that the waitpid below can return.
      kill(pid, SIGKILL);
      break;
    }
    ssize_t n = read(p[0], buf, sizeof(buf));
    if (n <= 0) break;
    r.out.append(buf, static_cast<size_t>(n));
  }
  close(p[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::string SambaMissing() {
  if (geteuid() != 0) return "the Samba tests run as root (smbd changes to each account)";
  for (const char* prog : {"/usr/sbin/smbd", "/usr/bin/smbclient", "/usr/bin/smbpasswd",
                           "/usr/bin/smbcontrol", "/usr/bin/testparm"}) {
    if (access(prog, X_OK) != 0) return std::string(prog) + " is missing (Debian samba, smbclient)";
  }
  void* lib = dlopen("libnss_wrapper.so", RTLD_LAZY | RTLD_LOCAL);
  if (!lib) return "libnss_wrapper.so is missing (Debian libnss-wrapper)";
  dlclose(lib);
  return "";
}

void SambaTest::SetUp() {
  // Returns from SetUp when something is missing; smbd_ is then still -1 and TearDown has nothing
  // to stop.
  TANE_REQUIRE_SAMBA();
  // smbd, acting as an account, walks down to the folders: the root and the folders above it
  // (a test run's scratch folder is 0700) let others pass.
  chmod(env_.root().path().c_str(), 0755);
  // "/tmp/a/root" gives "/tmp/a", then "/tmp", then an empty string, which ends the loop.
  for (std::string up = env_.root().path(); up.size() > 1;) {
    up = up.substr(0, up.find_last_of('/'));
    struct stat st;
    if (up.empty() || stat(up.c_str(), &st) != 0) break;
    // Adds the search bit for others and keeps the rest: 0700 becomes 0701.
    if (!(st.st_mode & S_IXOTH)) chmod(up.c_str(), (st.st_mode & 07777) | S_IXOTH);
  }
  TANEVOLUME v;
  v.path = env_.root().MakeDir("vol");
  chmod(v.path.c_str(), 0755);
  ASSERT_EQ(0, TANEVolumeAdd(v));
  vol_ = v.path;
  // A port found free may be taken before smbd binds it (the suite runs in parallel): smbd
  // then exits, and another port is tried.
  for (int attempt = 0; attempt < 3 && !Accepts(port_); ++attempt) {
    port_ = FreePort();
    ASSERT_GT(port_, 0);
    // Written again for each port tried, before smbd starts.
    ASSERT_EQ(0, TANEFileServiceWriteMainConf(port_));
    smbd_ = StartSmbd(env_.root().Path("/smbd.out"));
    ASSERT_GT(smbd_, 0);
    // Up to 500 rounds of 20 ms, about ten seconds. An early exit of smbd ends the wait, and -1
    // keeps TearDown from signalling a pid that was already reaped.
    for (int i = 0; i < 500 && !Accepts(port_); ++i) {
      int status;
      if (waitpid(smbd_, &status, WNOHANG) == smbd_) {
        smbd_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ASSERT_GT(smbd_, 0) << "smbd did not start (see " << env_.root().Path("/smbd.out") << ")";
  ASSERT_TRUE(Accepts(port_)) << "smbd did not start on port " << port_;
}

void SambaTest::TearDown() {
  if (smbd_ > 0) {
    // smbd gets about five seconds to end by itself before it is killed.
    kill(smbd_, SIGTERM);
    if (!Reap(smbd_, 5000)) {
      kill(smbd_, SIGKILL);
      Reap(smbd_, 5000);
    }
    // smbd's RPC helpers (share listings) would end only after idling.
    for (int pid : TANEFileServiceProcesses()) kill(pid, SIGTERM);
    // The helpers get about two seconds, watched through the process list; what is left is then
    // killed.
    for (int i = 0; i < 200 && !TANEFileServiceProcesses().empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (int pid : TANEFileServiceProcesses()) kill(pid, SIGKILL);
  }
}

void SambaTest::AddUser(const std::string& name, const std::string& password) {
  TANEUSERREC u;
  u.name = name;
  ASSERT_EQ(0, TANEUserAdd(u, password.c_str()));
  // The account store and Samba each hold the password, so it is set in both.
  ASSERT_EQ(0, TANEFileServiceUserPassword(name.c_str(), password.c_str()));
  passwords_.push_back({name, password});
  // Smb finds the login by this name, so an account needs its file before it can connect.
  const std::string auth = env_.root().Path("/auth." + name);
  WriteFile(auth, "username = " + name + "\npassword = " + password + "\n", 0600);
}

void SambaTest::AddGroup(const std::string& name, const std::vector<std::string>& members) {
  TANEGROUPREC g;
  g.name = name;
  ASSERT_EQ(0, TANEGroupAdd(g));
  for (const std::string& m : members) ASSERT_EQ(0, TANEGroupAddMember(name.c_str(), m.c_str()));
  // The group was changed through the library and not the module, so the service is brought up to
  // date here, once all members are in.
  ASSERT_EQ(0, TANEFileServiceApply());
}

Json::Value SambaTest::Call(const std::string& api, const std::string& method,
                            const Json::Value& params) {
  return env_.Call(api, 1, method, params);
}

// An empty vol means vol_. SharePath builds on vol_ too, so it does not lead to a folder made on
// another volume.
void SambaTest::CreateShare(const std::string& name, const std::string& vol) {
  Json::Value info(Json::objectValue);
  info["name"] = name;
  info["vol_path"] = vol.empty() ? vol_ : vol;
  info["desc"] = "folder " + name;
  Json::Value p(Json::objectValue);
  p["name"] = name;
  p["shareinfo"] = info;
  Json::Value a = Call("TANE.Core.Share", "create", p);
  ASSERT_TRUE(a["success"].asBool()) << a.toStyledString();
}

// The setters change the loaded record, and TANEShareUpdate stores it. Call this before SetRight,
// since the three lists are emptied here.
void SambaTest::MakeAclMode(const std::string& name) {
  tane::ShareOwner s;
  ASSERT_EQ(0, TANEShareGet(name.c_str(), s.addr()));
  ASSERT_EQ(0, KLIBShareIsWinShareSet(s.get(), 1));
  ASSERT_EQ(0, KLIBShareACLStatusSet(s.get(), 1));
  ASSERT_EQ(0, KLIBSharePrivListSet(s.get(), "", "", ""));
  ASSERT_EQ(0, TANEShareUpdate(s.get()));
  ASSERT_EQ(0, TANEFileServiceApply());
}

void SambaTest::SetRight(const std::string& share, const std::string& account, bool group,
                         const char* flag) {
  Json::Value e(Json::objectValue);
  e["name"] = account;
  // "is_readonly" sends that field true and the other two false. For "is_custom" all three are
  // false and a fourth field is added.
  for (const char* f : {"is_deny", "is_writable", "is_readonly"}) e[f] = std::string(f) == flag;
  if (std::string(flag) == "is_custom") e["is_custom"] = true;
  Json::Value p(Json::objectValue);
  p["name"] = share;
  p["user_group_type"] = group ? "local_group" : "local_user";
  p["permissions"].append(e);
  Json::Value a = Call("TANE.Core.Share.Permission", "set", p);
  ASSERT_TRUE(a["success"].asBool()) << a.toStyledString();
}

// SMB and local tries have a victim each, so one delete cannot pass for the other. Seeding again
// restores files that were deleted.
void SambaTest::Seed(const std::string& share) {
  const std::string dir = SharePath(share);
  for (const char* f : {"seed.txt", "victim_smb.txt", "victim_local.txt"}) {
    WriteFile(dir + "/" + f, "seed data\n", 0666);
  }
}

ProgramRun SambaTest::Smb(const std::string& user, const std::string& share,
                          const std::string& command) {
  return RunProgram({"/usr/bin/smbclient", "//127.0.0.1/" + share, "-p", std::to_string(port_),
                     "-A", env_.root().Path("/auth." + user), "-c", command});
}

bool SambaTest::SmbOk(const std::string& user, const std::string& share,
                      const std::string& command) {
  ProgramRun r = Smb(user, share, command);
  // Both must hold, so an error printed by a run that still ended with 0 counts as a failure.
  return r.rc == 0 && r.out.find("NT_STATUS_") == std::string::npos;
}

// Except for the listing, each answer is confirmed on disk as well. The tries change the folder:
// an allowed delete uses up the victim, so seed before asking again.
Answers SambaTest::SmbAnswers(const std::string& user, const std::string& share) {
  Answers a;
  const std::string dir = SharePath(share);
  const std::string got = env_.root().Path("/got." + user);
  const std::string put = env_.root().Path("/put.txt");
  // A copy left by an earlier call would satisfy the check after the download.
  unlink(got.c_str());
  WriteFile(put, "written over SMB\n", 0644);
  a.list = SmbOk(user, share, "ls");
  a.read = SmbOk(user, share, "get seed.txt " + got) && access(got.c_str(), F_OK) == 0;
  a.write = SmbOk(user, share, "put " + put + " new_smb.txt") &&
            access((dir + "/new_smb.txt").c_str(), F_OK) == 0;
  a.remove = SmbOk(user, share, "del victim_smb.txt") &&
             access((dir + "/victim_smb.txt").c_str(), F_OK) != 0;
  return a;
}

// A child takes on the user's identity and returns its answers as bits of the exit code: 1 list, 2
// read, 4 write, 8 delete. A read-only folder gives 1 + 2 = 3. The highest sum is 15, so 255 is
// free to mean that the identity could not be taken.
Answers SambaTest::LocalAnswers(const std::string& user, const std::string& share) {
  Answers a;
  unsigned int uid = 0;
  EXPECT_EQ(0, TANEUserGet(user.c_str(), &uid));
  std::vector<gid_t> gids = {100};
  PKLIBSZHASH groups = KLIBGroupInfoHashGet(user.c_str(), 1, 1);
  if (groups) {
    for (const auto& g : groups->map) {
      unsigned int gid = 0;
      if (TANEGroupGet(g.second.c_str(), &gid) == 0) gids.push_back(gid);
    }
    KLIBCSzHashFree(groups);
  }
  const std::string dir = SharePath(share);
  pid_t pid = fork();
  if (pid == 0) {
    // Groups go first: once setresuid has given up root, the process may no longer set them.
    if (setgroups(gids.size(), gids.data()) != 0 || setresgid(100, 100, 100) != 0 ||
        setresuid(uid, uid, uid) != 0) {
      _exit(255);
    }
    int bits = 0;
    if (DIR* d = opendir(dir.c_str())) {
      if (readdir(d)) bits |= 1;
      closedir(d);
    }
    int fd = open((dir + "/seed.txt").c_str(), O_RDONLY);
    char c;
    if (fd >= 0 && read(fd, &c, 1) == 1) bits |= 2;
    if (fd >= 0) close(fd);
    // O_EXCL makes this bit mean a file created by this very try; one left from an earlier call
    // gives "no".
    fd = open((dir + "/new_local.txt").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd >= 0 && write(fd, "x", 1) == 1) bits |= 4;
    if (fd >= 0) close(fd);
    if (unlink((dir + "/victim_local.txt").c_str()) == 0) bits |= 8;
    // _exit skips the exit handlers and buffered output the child inherited from the test process.
    _exit(bits);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 255) << "could not become " << user;
  const int bits = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
  a.list = bits & 1;
  a.read = bits & 2;
  a.write = bits & 4;
  a.remove = bits & 8;
  return a;
}

}  // namespace tane_test
