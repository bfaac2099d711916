// Crashes during create and delete: the worker running the request, or the server, is
// killed with SIGKILL at a random point of a plain, a btrfs and an encrypted create and
// delete; and the background tasks (restore, clone, move, the key store's change of
// location) killed at random points, mended by `tanectl system start`. After each kill the start-up
// repair (tanectl system check --repair, which the server also runs when it starts) leaves a system
// whose check finds nothing, with the store intact; a retry of the same request then ends in the
// state it asked for; a share that no request touched keeps its file throughout.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "e2e/module_server.h"
#include "support/root_fixture.h"
#include "support/shell.h"
#include "tane/keystore/keystore.h"
#include "tane/share/record.h"
#include "tane/folder/create.h"
#include "tane/system/task.h"
#include "tane/fs/volume.h"

namespace {

const char kPassword[] = "crash test secret 1";
const int kKillsPerCase = 6;

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::string Text(const Json::Value& v) {
  Json::StreamWriterBuilder w;
  w["indentation"] = "";
  return Json::writeString(w, v);
}

struct Kind {
  const char* label;
  bool btrfs;
  bool encrypted;
};
const Kind kKinds[] = {{"plain", false, false}, {"btrfs", true, false}, {"encrypted", false, true}};

// Waits (up to 10 s) until no living process is left in the process group pgid: a killed
// process keeps its locks until it has exited, and a restart comes only after that.
void WaitGroupGone(pid_t pgid) {
  for (int i = 0; i < 1000; ++i) {
    bool alive = false;
    if (DIR* d = opendir("/proc")) {
      while (dirent* e = readdir(d)) {
        std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // pid (comm) state ppid pgrp ...: comm may hold blanks, so read after its ')'.
        std::istringstream rest(line.substr(line.rfind(')') + 1));
        char state = 0;
        long ppid = 0, pgrp = 0;
        if (rest >> state >> ppid >> pgrp && pgrp == pgid && state != 'Z') alive = true;
      }
      closedir(d);
    }
    if (!alive) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// A request of api (the worker's form of it).
std::string RequestOf(const std::string& api, const std::string& method,
                      const Json::Value& params) {
  Json::Value r(Json::objectValue);
  r["api"] = api;
  r["version"] = 1;
  r["method"] = method;
  r["params"] = params;
  r["user"] = "admin";
  r["module"] = TANE_MODULE_PATH;
  return Text(r);
}

class CrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plainVol_ = AddVolume(root_.MakeDir("vol"));
    btrfsDir_ = tane_test::BtrfsDir("crashvol");
    if (!btrfsDir_.empty()) AddVolume(btrfsDir_);
    std::mt19937::result_type seed = std::random_device()();
    rng_.seed(seed);
    RecordProperty("seed", std::to_string(seed));
    ASSERT_TRUE(Run(Request("create", CreateParams("keep", plainVol_, false)))["success"].asBool());
    std::ofstream(plainVol_ + "/keep/kept") << "kept data";
  }
  void TearDown() override {
    if (!btrfsDir_.empty()) tane_test::RemoveTree(btrfsDir_);
  }

  std::string AddVolume(const std::string& dir) {
    TANEVOLUME v;
    v.path = dir;
    EXPECT_EQ(0, TANEVolumeAdd(v));
    return dir;
  }

  // The volume of a kind, or "" when this machine lacks what it needs.
  std::string VolumeOf(const Kind& k) {
    if (k.btrfs) return btrfsDir_;
    if (k.encrypted && (!tane_test::HaveFuse() || access("/usr/bin/gocryptfs", X_OK) != 0))
      return "";
    return plainVol_;
  }

  static Json::Value CreateParams(const std::string& name, const std::string& vol, bool enc) {
    Json::Value p(Json::objectValue);
    p["name"] = name;
    p["shareinfo"]["name"] = name;
    p["shareinfo"]["vol_path"] = vol;
    if (enc) {
      p["shareinfo"]["encryption"] = true;
      p["shareinfo"]["enc_passwd"] = kPassword;
    }
    return p;
  }
  static Json::Value DeleteParams(const std::string& name) {
    Json::Value p(Json::objectValue);
    p["name"] = name;
    return p;
  }

  static std::string Request(const std::string& method, const Json::Value& params) {
    return RequestOf("TANE.Core.Share", method, params);
  }

  // A worker running request, its answer going to out.
  pid_t Spawn(const std::string& request, const std::string& out) {
    int in[2];
    if (pipe(in) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
      setpgid(0, 0);  // a group of its own, as the server runs each worker
      dup2(in[0], STDIN_FILENO);
      int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd, STDOUT_FILENO);
      int log = open((out + ".log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(log, STDERR_FILENO);
      close(in[1]);
      execl(TANE_WORKER_PATH, TANE_WORKER_PATH, static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    if (write(in[1], request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
      ADD_FAILURE() << "cannot write the request";
    }
    close(in[1]);
    return pid;
  }

  // Runs request to its end; the answer's envelope.
  Json::Value Run(const std::string& request) {
    std::string out = root_.path() + "/answer";
    pid_t pid = Spawn(request, out);
    waitpid(pid, nullptr, 0);
    std::ifstream in(out);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t body = text.find("\n\n");
    Json::Value v;
    Json::CharReaderBuilder rb;
    std::istringstream s(body == std::string::npos ? "" : text.substr(body + 2));
    std::string err;
    Json::parseFromStream(rb, s, &v, &err);
    return v;
  }

  // tanectl system check [--repair]: its exit code, its output in *out.
  int Check(bool repair, std::string* out) {
    std::string cmd = std::string(TANE_CTL_PATH) + " system --root '" + root_.path() + "' check" +
                      (repair ? " --repair" : "") + " 2>&1";
    tane_test::ShellRun r = tane_test::RunShell(cmd);
    *out = r.output;
    return r.exitCode;
  }

  // After a crash: the repair, then a clean check; the untouched share keeps its file.
  void ExpectRepaired(const std::string& what) {
    std::string out;
    EXPECT_EQ(0, Check(true, &out)) << what << "\n" << out << Views(plainVol_);
    EXPECT_EQ(0, Check(false, &out)) << what << "\n" << out;
    std::ifstream kept(plainVol_ + "/keep/kept");
    std::string data((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
    EXPECT_EQ("kept data", data) << what;
  }

  static std::string ReadLog(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  // The encrypted views mounted and the gocryptfs processes running, for a failure's message.
  static std::string Views(const std::string& vol = "") {
    std::string cmd =
        "grep gocryptfs /proc/mounts; for m in $(awk '$3==\"fuse.gocryptfs\"{print $2}' "
        "/proc/mounts); do stat -c '%n live' \"$m\" 2>&1; done; "
        "ps -wweo pid,ppid,stat,etimes,args | grep '[g]ocryptfs'";
    if (!vol.empty()) cmd += "; ls -la '" + vol + "'/@*@";
    return tane_test::RunShell(cmd).output;
  }

  static bool HasRecord(const std::string& name) {
    int exists = -1;
    EXPECT_EQ(0, KLIBShareIsExist(name.c_str(), &exists));
    return exists == 1;
  }

  // The state a create or delete of name asked for.
  void ExpectState(const std::string& name, const std::string& vol, const Kind& k, bool made,
                   const std::string& what) {
    const std::string data = k.encrypted ? vol + "/@" + name + "@" : vol + "/" + name;
    EXPECT_EQ(made, HasRecord(name)) << what;
    EXPECT_EQ(made, Exists(data)) << what;
    if (k.encrypted) {
      EXPECT_EQ(made, Exists(data + "/gocryptfs.conf")) << what;
    }
  }

  // Microseconds a request takes from start to end (the span the kills fall in).
  long Time(const std::string& request, bool* ok) {
    auto start = std::chrono::steady_clock::now();
    *ok = Run(request)["success"].asBool();
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
  }

  tane_test::TestRoot root_;
  std::string plainVol_, btrfsDir_;
  std::mt19937 rng_;
  int kills_ = 0;
};

TEST_F(CrashTest, WorkerKilledDuringCreateAndDelete) {
  for (const Kind& k : kKinds) {
    const std::string vol = VolumeOf(k);
    if (vol.empty()) {
      if (tane_test::InCi()) {
        ADD_FAILURE() << k.label << ": btrfs or FUSE missing";
      }
      continue;
    }
    const std::string name = std::string("crash-") + k.label;
    const std::string create = Request("create", CreateParams(name, vol, k.encrypted));
    const std::string del = Request("delete", DeleteParams(name));
    bool ok = false;
    long createUs = Time(create, &ok);
    ASSERT_TRUE(ok) << k.label;
    long deleteUs = Time(del, &ok);
    ASSERT_TRUE(ok) << k.label;
    for (int op = 0; op < 2; ++op) {
      const bool creating = op == 0;
      for (int i = 0; i < kKillsPerCase; ++i) {
        if (!creating) {
          const Json::Value made = Run(create);
          ASSERT_TRUE(made["success"].asBool()) << k.label << ": " << Text(made) << "\n"
                                                << ReadLog(root_.path() + "/answer.log") << Views();
          std::ofstream(vol + "/" + name + "/file") << "data";
        }
        std::uniform_int_distribution<long> at(0, (creating ? createUs : deleteUs) * 11 / 10);
        const long us = at(rng_);
        const std::string what = std::string(k.label) + (creating ? " create" : " delete") +
                                 " killed at " + std::to_string(us) + " us";
        pid_t pid = Spawn(creating ? create : del, root_.path() + "/killed-answer");
        std::this_thread::sleep_for(std::chrono::microseconds(us));
        // The server kills a worker with its process group (what it started goes too).
        kill(-pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        ++kills_;
        ExpectRepaired(what);
        const bool before = HasRecord(name);
        Json::Value retry = Run(creating ? create : del);
        const int code = retry["error"]["code"].asInt();
        EXPECT_TRUE(retry["success"].asBool() || (creating && before && code == 3301) ||
                    (!creating && !before && code == 402))
            << what << ": " << Text(retry) << "\n"
            << ReadLog(root_.path() + "/answer.log");
        ExpectState(name, vol, k, creating, what);
        std::string out;
        EXPECT_EQ(0, Check(false, &out)) << what << "\n" << out;
        if (creating) {
          Json::Value removed = Run(del);
          ASSERT_TRUE(removed["success"].asBool())
              << what << ": " << Text(removed) << "\n"
              << ReadLog(root_.path() + "/answer.log") << Views();
        }
      }
    }
  }
  printf("crash test: %d worker kills\n", kills_);
  RecordProperty("worker_kills", kills_);
}

TEST_F(CrashTest, ServerKilledDuringCreateAndDelete) {
  signal(SIGPIPE, SIG_IGN);  // the call in flight writes to a server that is gone
  int restarts = 0;
  for (const Kind& k : kKinds) {
    const std::string vol = VolumeOf(k);
    if (vol.empty()) continue;
    const std::string name = std::string("srv-") + k.label;
    for (int op = 0; op < 2; ++op) {
      const bool creating = op == 0;
      if (!creating) {
        ASSERT_TRUE(
            Run(Request("create", CreateParams(name, vol, k.encrypted)))["success"].asBool());
      }
      tane_e2e::ModuleServer server;
      std::string error;
      ASSERT_TRUE(server.Start(root_.path(), &error, "admin" + std::to_string(restarts++)))
          << error;
      const Json::Value params =
          creating ? CreateParams(name, vol, k.encrypted) : DeleteParams(name);
      std::thread call(
          [&] { server.CallText("TANE.Core.Share", 1, creating ? "create" : "delete", params); });
      std::uniform_int_distribution<long> at(0, 300000);
      std::this_thread::sleep_for(std::chrono::microseconds(at(rng_)));
      server.Kill();
      call.join();
      ++kills_;
      // The next server's start-up repair runs before it serves (it waits for a worker that
      // still holds the share lock).
      tane_e2e::ModuleServer next;
      ASSERT_TRUE(next.Start(root_.path(), &error, "admin" + std::to_string(restarts++))) << error;
      const std::string what =
          std::string(k.label) + (creating ? " create" : " delete") + " server killed";
      std::string out;
      EXPECT_EQ(0, Check(false, &out)) << what << "\n" << out << next.ReadLog();
      const bool before = HasRecord(name);
      Json::Value retry = next.Call("TANE.Core.Share", 1, creating ? "create" : "delete", params);
      const int code = retry["error"]["code"].asInt();
      EXPECT_TRUE(retry["success"].asBool() || (creating && before && code == 3301) ||
                  (!creating && !before && code == 402))
          << what << ": " << Text(retry);
      ExpectState(name, vol, k, creating, what);
      if (creating) {
        EXPECT_TRUE(
            next.Call("TANE.Core.Share", 1, "delete", DeleteParams(name))["success"].asBool());
      }
      next.Stop();
    }
  }
  printf("crash test: %d server kills\n", kills_);
  RecordProperty("server_kills", kills_);
}

// Every file below root with its data, as one text (a checksum of the tree's data).
std::string Checksum(const std::string& root) {
  std::string cmd = "cd '" + root +
                    "' 2>/dev/null && find . -path ./#snapshot -prune -o -type f -print0 | "
                    "sort -z | xargs -0 -r sha256sum";
  return tane_test::RunShell(cmd).output;
}

// The background tasks killed at random points: a restore and a clone (the worker running
// them), a move (its background child), and the key store's change of location (the worker).
// After each kill `tanectl system start` runs, as a restart would; then the check finds
// nothing, the data is what it was before (or what the request asked for, whole), and the
// retry ends in the state asked for.
TEST_F(CrashTest, TasksKilledAtRandomPointsAreMendedByTheStart) {
  ASSERT_EQ(0, TANEShareMachineIdentityInit());
  const std::string other = AddVolume(root_.MakeDir("vol2"));
  auto start = [&](const std::string& what) {
    std::string cmd =
        std::string(TANE_CTL_PATH) + " system --root '" + root_.path() + "' start 2>&1";
    tane_test::ShellRun run = tane_test::RunShell(cmd);
    std::string out = run.output;
    EXPECT_EQ(0, run.exitCode) << what << "\n" << out;
    EXPECT_EQ(0, Check(false, &out)) << what << "\n" << out;
  };
  auto fill = [](const std::string& dir, const std::string& tag) {
    mkdir((dir + "/sub").c_str(), 0755);
    for (int i = 0; i < 40; ++i)
      std::ofstream(dir + "/sub/f" + std::to_string(i)) << tag << std::string(20000, 'a' + i % 26);
  };
  auto kill = [&](pid_t pid, long us) {
    std::this_thread::sleep_for(std::chrono::microseconds(us));
    ::kill(-pid, SIGKILL);
    WaitGroupGone(pid);
    ++kills_;
  };
  // A worker running request, killed with its group (kill) at a random moment up to maxUs,
  // then the start.
  auto killWorker = [&](const std::string& request, long maxUs, const std::string& what) {
    std::uniform_int_distribution<long> at(0, maxUs);
    pid_t pid = Spawn(request, root_.path() + "/killed-answer");
    kill(pid, at(rng_));
    waitpid(pid, nullptr, 0);
    start(what);
  };

  // The move: plain volume to plain volume, its child killed while it copies or switches.
  ASSERT_TRUE(
      Run(Request("create", CreateParams("crash-move", plainVol_, false)))["success"].asBool());
  fill(plainVol_ + "/crash-move", "move");
  const std::string moveData = Checksum(plainVol_ + "/crash-move");
  for (int i = 0; i < kKillsPerCase; ++i) {
    PTANESHARE rec = nullptr;
    ASSERT_EQ(0, TANEShareGet("crash-move", &rec));
    const std::string from = rec->szVolPath;
    TANEShareFree(rec);
    const std::string to = from == plainVol_ ? other : plainVol_;
    Json::Value p(Json::objectValue);
    p["name"] = "crash-move";
    p["shareinfo"]["name"] = "crash-move";
    p["shareinfo"]["vol_path"] = to;
    const Json::Value started = Run(Request("set", p));
    ASSERT_TRUE(started["success"].asBool()) << Text(started);
    VUK::TaskMgr mgr("admin");
    auto task = mgr.getTask(started["data"]["bg_taskid"].asString());
    const std::string what = "move kill " + std::to_string(i);
    if (task && task->waitForDataReady("pid", 30)) {
      std::uniform_int_distribution<long> at(0, 60000);
      kill(task->getProperty("pid").asInt(), at(rng_));
    }
    start(what);
    ASSERT_EQ(0, TANEShareGet("crash-move", &rec));
    const std::string now = rec->szPath;
    TANEShareFree(rec);
    EXPECT_EQ(moveData, Checksum(now)) << what;
  }

  // The restore: a btrfs share rolled back to its snapshot.
  if (!btrfsDir_.empty()) {
    ASSERT_TRUE(Run(Request("create", CreateParams("crash-restore", btrfsDir_, false)))["success"]
                    .asBool());
    const std::string path = btrfsDir_ + "/crash-restore";
    fill(path, "snapshot");
    const std::string snapData = Checksum(path);
    Json::Value snap(Json::objectValue);
    snap["name"] = "crash-restore";
    const Json::Value made = Run(RequestOf("TANE.Core.Share.Snapshot", "create", snap));
    ASSERT_TRUE(made["success"].asBool()) << Text(made);
    Json::Value r(Json::objectValue);
    r["name"] = "crash-restore";
    r["snapshot"] = made["data"];
    const std::string restore = RequestOf("TANE.Core.Share", "restore", r);
    for (int i = 0; i < kKillsPerCase; ++i) {
      fill(path, "live" + std::to_string(i));
      const std::string liveData = Checksum(path);
      bool ok = false;
      const long us = Time(restore, &ok);
      ASSERT_TRUE(ok);
      fill(path, "live" + std::to_string(i));
      const std::string what = "restore kill " + std::to_string(i);
      killWorker(restore, us * 11 / 10, what);
      const std::string data = Checksum(path);
      EXPECT_TRUE(data == liveData || data == snapData) << what;
      EXPECT_TRUE(Run(restore)["success"].asBool()) << what;
      EXPECT_EQ(snapData, Checksum(path)) << what;
    }
  }

  // The clone of a plain share.
  const std::string cloneData = Checksum(plainVol_ + "/keep");
  Json::Value c(Json::objectValue);
  c["name"] = "crash-clone";
  c["shareinfo"]["name"] = "crash-clone";
  c["shareinfo"]["name_org"] = "keep";
  c["shareinfo"]["vol_path"] = plainVol_;
  const std::string clone = Request("clone", c);
  for (int i = 0; i < kKillsPerCase; ++i) {
    bool ok = false;
    const long us = Time(clone, &ok);
    ASSERT_TRUE(ok);
    ASSERT_TRUE(Run(Request("delete", DeleteParams("crash-clone")))["success"].asBool());
    const std::string what = "clone kill " + std::to_string(i);
    killWorker(clone, us * 11 / 10, what);
    EXPECT_EQ(cloneData, Checksum(plainVol_ + "/keep")) << what;
    if (HasRecord("crash-clone")) {
      EXPECT_EQ(cloneData, Checksum(plainVol_ + "/crash-clone")) << what;
    }
    const Json::Value retry = Run(clone);
    EXPECT_TRUE(retry["success"].asBool() || retry["error"]["code"].asInt() == 3301)
        << what << ": " << Text(retry);
    EXPECT_EQ(cloneData, Checksum(plainVol_ + "/crash-clone")) << what;
    ASSERT_TRUE(Run(Request("delete", DeleteParams("crash-clone")))["success"].asBool());
  }

  // The key store moved from a share to the system location and back.
  const std::string shareStore = plainVol_ + "/keep";
  const std::string system = root_.path() + "/usr/tane/etc/.encrypt";
  for (int i = 0; i < kKillsPerCase; ++i) {
    unlink((shareStore + "/.keystore").c_str());
    unlink((system + "/.keystore").c_str());
    ASSERT_EQ(0, TANEShareKeyStoreInit("old pass", shareStore));
    {
      std::unique_ptr<KeyStore> store(KeyStore::load_instance(shareStore));
      ASSERT_TRUE(store &&
                  Key::create_instance("uuid-k", "key password", "old pass", store.get()) &&
                  store->write_cfg());
    }
    Json::Value m(Json::objectValue);
    m["new_location"] = "/usr/tane/etc/.encrypt";
    m["old_passphrase"] = "old pass";
    m["new_passphrase"] = "new pass";
    const std::string change = RequestOf("TANE.Core.Share.KeyManager.Store", "change_location", m);
    const std::string what = "change_location kill " + std::to_string(i);
    killWorker(change, 1500000, what);
    const bool inShare = Exists(shareStore + "/.keystore");
    ASSERT_NE(inShare, Exists(system + "/.keystore")) << what << ": exactly one store";
    std::unique_ptr<KeyStore> store(
        KeyStore::load_instance(inShare ? shareStore : "/usr/tane/etc/.encrypt"));
    ASSERT_TRUE(store) << what;
    std::unique_ptr<Key> key(store->find_key("uuid-k"));
    ASSERT_TRUE(key) << what;
    std::string password;
    if (key->get_cypher_type() == 0) {
      key->decrypt("old pass", password);
    } else {
      MACHINEKEY* machine = TANEShareMachineKeyGet(true);
      key->decrypt(machine, password);
      free(machine);
    }
    EXPECT_EQ("key password", password) << what;
    if (inShare) {
      EXPECT_TRUE(Run(change)["success"].asBool()) << what;
    }
    EXPECT_TRUE(Exists(system + "/.keystore")) << what;
  }
  printf("crash test: %d task kills\n", kills_);
  RecordProperty("task_kills", kills_);
}

}  // namespace
