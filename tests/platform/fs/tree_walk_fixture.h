// Fixture of the tree walker's tests: a share on a directory volume holding one entry of
// every kind, a picture of a tree to compare a copy with its source, the swaps of the race
// tests, and a watchdog that ends a walk stuck on a FIFO.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/snapshot_share.h"
#include "support/root_fixture.h"
#include "tane/base/error.h"
#include "tane/share/record.h"
#include "tane/folder/create.h"
#include "tane/folder/move.h"
#include "tane/base/testing.h"
#include "tane/fs/volume.h"

namespace tane_test {

inline bool IsRoot() { return geteuid() == 0; }

// Each entry below root: "type mode uid:gid" and its bytes, link target or device number;
// hard links get the same "#n" of their inode.
inline std::map<std::string, std::string> Picture(const std::string& root) {
  std::map<std::string, std::string> out;
  std::map<ino_t, int> inodes;
  std::vector<std::string> dirs{""};
  while (!dirs.empty()) {
    const std::string rel = dirs.back();
    dirs.pop_back();
    const std::string dir = rel.empty() ? root : root + "/" + rel;
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
      while (struct dirent* e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
      closedir(d);
    }
    for (const std::string& n : names) {
      const std::string r = rel.empty() ? n : rel + "/" + n;
      const std::string p = root + "/" + r;
      struct stat st;
      if (lstat(p.c_str(), &st) != 0) continue;
      char head[64];
      snprintf(head, sizeof(head), "%c %o %u:%u",
               S_ISDIR(st.st_mode)    ? 'd'
               : S_ISREG(st.st_mode)  ? 'f'
               : S_ISLNK(st.st_mode)  ? 'l'
               : S_ISFIFO(st.st_mode) ? 'p'
               : S_ISCHR(st.st_mode)  ? 'c'
                                      : 's',
               static_cast<unsigned>(st.st_mode & 07777), st.st_uid, st.st_gid);
      std::string d = head;
      if (S_ISDIR(st.st_mode)) {
        dirs.push_back(r);
      } else if (S_ISREG(st.st_mode)) {
        d += " " + ReadFile(p);
        if (st.st_nlink > 1) {
          auto it = inodes.emplace(st.st_ino, static_cast<int>(inodes.size())).first;
          d += " #" + std::to_string(it->second);
        }
      } else if (S_ISLNK(st.st_mode)) {
        char buf[4096];
        ssize_t k = readlink(p.c_str(), buf, sizeof(buf));
        d += " -> " + std::string(buf, k > 0 ? static_cast<size_t>(k) : 0);
      } else if (S_ISCHR(st.st_mode)) {
        d += " " + std::to_string(major(st.st_rdev)) + "," + std::to_string(minor(st.st_rdev));
      }
      out[r] = d;
    }
  }
  return out;
}

// One entry of every kind below dir: hard links, links pointing inside and outside, the
// set-id and sticky bits, a FIFO, a device (as root), a socket, an unreadable folder. outside
// holds "secret" and "dir/secret" ("SECRET"); as root with mounts they are bound inside as
// "boundfile" and "bounddir" (each mount point added to bound).
inline void MakeEveryKind(const std::string& dir, const std::string& outside, bool mounts,
                          std::vector<std::string>* bound) {
  ASSERT_EQ(0, mkdir((dir + "/d").c_str(), 0750));
  WriteFile(dir + "/d/f", "data");
  ASSERT_EQ(0, link((dir + "/d/f").c_str(), (dir + "/d/hard").c_str()));
  ASSERT_EQ(0, link((dir + "/d/f").c_str(), (dir + "/hard2").c_str()));
  WriteFile(dir + "/setuid", "x");
  ASSERT_EQ(0, chmod((dir + "/setuid").c_str(), 04755));
  ASSERT_EQ(0, mkdir((dir + "/setgid").c_str(), 0755));
  ASSERT_EQ(0, chmod((dir + "/setgid").c_str(), 02775));
  ASSERT_EQ(0, mkdir((dir + "/sticky").c_str(), 0755));
  ASSERT_EQ(0, chmod((dir + "/sticky").c_str(), 01777));
  WriteFile(dir + "/sticky/own", "mine");
  ASSERT_EQ(0, symlink("d/f", (dir + "/inside").c_str()));
  ASSERT_EQ(0, symlink((outside + "/secret").c_str(), (dir + "/outside").c_str()));
  ASSERT_EQ(0, mkfifo((dir + "/fifo").c_str(), 0640));
  if (IsRoot()) {
    ASSERT_EQ(0, mknod((dir + "/null").c_str(), S_IFCHR | 0666, makedev(1, 3)));
    ASSERT_EQ(0, chown((dir + "/d/f").c_str(), 1234, 5678));
  }
  int s = socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un addr {};
  addr.sun_family = AF_UNIX;
  const std::string sock = dir + "/sock";
  if (sock.size() < sizeof(addr.sun_path)) {
    memcpy(addr.sun_path, sock.c_str(), sock.size() + 1);
    EXPECT_EQ(0, bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));
  }
  close(s);
  ASSERT_EQ(0, mkdir((dir + "/closed").c_str(), 0755));
  WriteFile(dir + "/closed/inner", "hidden");
  ASSERT_EQ(0, chmod((dir + "/closed").c_str(), 0));
  if (mounts && IsRoot()) {
    WriteFile(dir + "/boundfile", "");
    ASSERT_EQ(0, mount((outside + "/secret").c_str(), (dir + "/boundfile").c_str(), nullptr,
                       MS_BIND, nullptr));
    bound->push_back(dir + "/boundfile");
    ASSERT_EQ(0, mkdir((dir + "/bounddir").c_str(), 0755));
    ASSERT_EQ(0, mount((outside + "/dir").c_str(), (dir + "/bounddir").c_str(), nullptr, MS_BIND,
                       nullptr));
    bound->push_back(dir + "/bounddir");
  }
}
// A share on a directory volume (vol_), another volume (other_), a folder outside both.
class TreeFixture : public ::testing::Test {
 public:  // the callers of the tests' tables use them
  void SetUp() override { Fresh("src"); }
  void TearDown() override {
    Unmount();
    TANEShareFree(share_);
    share_ = nullptr;
    TANETestReset();
  }
  // New folders and a new share `name` on vol_ (what an earlier one left stays aside).
  void Fresh(const std::string& name) {
    TearDown();
    vol_ = root_.MakeDir("vol");
    other_ = root_.MakeDir("other");
    outside_ = root_.MakeDir("outside");
    WriteFile(outside_ + "/secret", "SECRET");
    ASSERT_EQ(0, mkdir((outside_ + "/dir").c_str(), 0755));
    WriteFile(outside_ + "/dir/secret", "SECRET");
    TANEVOLUME v;
    v.path = other_;
    ASSERT_EQ(0, TANEVolumeAdd(v));
    share_ = MakeSnapShare(vol_, name);
    ASSERT_NE(nullptr, share_);
    src_ = share_->szPath;
  }
  // Moves the share into other_. 0 or the error state.
  int Move() {
    return TANEShareMove(share_->szName.c_str(), other_.c_str(), nullptr, 0, nullptr) == 0
               ? 0
               : KLIBCErrGet();
  }
  void Unmount() {
    for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) umount2(it->c_str(), MNT_DETACH);
    mounts_.clear();
  }
  void Bind(const std::string& from, const std::string& at) {
    ASSERT_EQ(0, mount(from.c_str(), at.c_str(), nullptr, MS_BIND, nullptr)) << at;
    mounts_.push_back(at);
  }

  void MakeEveryKind(const std::string& dir, bool mounts) {
    ASSERT_NO_FATAL_FAILURE(tane_test::MakeEveryKind(dir, outside_, mounts, &mounts_));
  }
  // What a copy of MakeEveryKind(dir) keeps: everything but the socket and the mounts.
  static std::map<std::string, std::string> Kept(std::map<std::string, std::string> p) {
    for (const char* gone : {"sock", "boundfile", "bounddir", "bounddir/secret"}) p.erase(gone);
    return p;
  }
  // No file below dir holds what is outside the tree.
  static bool HoldsSecret(const std::string& dir) {
    for (const auto& e : Picture(dir))
      if (e.second.find("SECRET") != std::string::npos) return true;
    return false;
  }

  // Clones the share into "<other_>/name" (a copy: another volume). 0 or the error state.
  int Clone(const std::string& name) {
    const std::string path = other_ + "/" + name;
    TANESHAREDEFARG def = {name.c_str(), path.c_str(), 0, 0};
    tane::ShareOwner made;
    if (TANEShareDefaultGet(&def, made.addr()) < 0) return KLIBCErrGet();
    return TANEShareClone(share_, made.get(), nullptr, nullptr) == 0 ? 0 : KLIBCErrGet();
  }

  TestRoot root_;
  std::string vol_, other_, outside_, src_;
  PTANESHARE share_ = nullptr;
  std::vector<std::string> mounts_;
};

// Swaps two entries of one folder with renameat2(RENAME_EXCHANGE) until stopped.
class Swapper {
 public:
  Swapper(const std::string& a, const std::string& b) : a_(a), b_(b) {
    thread_ = std::thread([this] {
      while (!stop_)
        if (renameat2(AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), RENAME_EXCHANGE) == 0) ++swaps_;
    });
  }
  ~Swapper() { Stop(); }
  long Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return swaps_;
  }

 private:
  std::string a_, b_;
  std::atomic<bool> stop_{false};
  std::atomic<long> swaps_{0};
  std::thread thread_;
};

// After `seconds`, opens the FIFOs named for writing again and again, which lets a reader
// stuck in open(2) go on: the walk that waited is reported as hung instead of hanging.
class FifoWatchdog {
 public:
  FifoWatchdog(std::vector<std::string> fifos, int seconds) : fifos_(std::move(fifos)) {
    thread_ = std::thread([this, seconds] {
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
      while (!done_ && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      while (!done_) {
        hung_ = true;
        for (const std::string& f : fifos_) {
          int fd = open(f.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
          if (fd >= 0) close(fd);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  ~FifoWatchdog() { Done(); }
  // True when the walk had to be woken.
  bool Done() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    return hung_;
  }

 private:
  std::vector<std::string> fifos_;
  std::atomic<bool> done_{false}, hung_{false};
  std::thread thread_;
};

}  // namespace tane_test
