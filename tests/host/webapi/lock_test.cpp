// ServerFormHandler locks across processes: a holder process takes a lock on the handler's
// lock file; this process then tries to take one, with a short configured wait.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "support/root_fixture.h"
#include "tane/base/exec.h"
#include "tane_webapi/form_handler.h"

namespace {

class TrivialHandler : public ServerFormHandler {
 public:
  TrivialHandler() : ServerFormHandler("/tmp/sharelock") {}
};

enum class Mode { kEx, kSh, kLockFileEx };

bool Take(TrivialHandler& h, Mode mode, int* fd) {
  switch (mode) {
    case Mode::kEx:
      return h.ExLock();
    case Mode::kSh:
      return h.ShLock();
    case Mode::kLockFileEx:
      return h.LockFile("/tmp/sharelock", true, fd) != 0;
  }
  return false;
}

// A process that holds a lock of the given mode until released (or for holdMs when set).
class Holder {
 public:
  Holder(Mode mode, int holdMs = -1) {
    int ready[2], release[2];
    EXPECT_EQ(pipe(ready), 0);
    EXPECT_EQ(pipe(release), 0);
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(release[1]);
      TrivialHandler h;
      int fd = -1;
      char ok = Take(h, mode, &fd) ? 'y' : 'n';
      if (write(ready[1], &ok, 1) != 1) _exit(2);
      if (holdMs >= 0) {
        usleep(holdMs * 1000);
      } else {
        char c;
        (void)!read(release[0], &c, 1);
      }
      _exit(0);  // the lock goes with the process
    }
    close(ready[1]);
    close(release[0]);
    release_ = release[1];
    char ok = 0;
    EXPECT_EQ(read(ready[0], &ok, 1), 1);
    close(ready[0]);
    locked_ = ok == 'y';
  }
  ~Holder() { Release(); }
  bool locked() const { return locked_; }
  void Release() {
    if (pid_ <= 0) return;
    close(release_);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool locked_ = false;
};

class LockTest : public ::testing::Test {
 protected:
  void SetTimeout(int ms) {
    std::ofstream(root_.Path("/etc/taneinfo.conf")) << "webapi_lock_timeout_ms=" << ms << "\n";
  }
  tane_test::TestRoot root_;
};

TEST_F(LockTest, ExclusiveAndSharedAcrossProcesses) {
  static const struct {
    Mode held;
    Mode wanted;
    bool admitted;
  } kCases[] = {
      {Mode::kEx, Mode::kEx, false},         {Mode::kEx, Mode::kSh, false},
      {Mode::kSh, Mode::kEx, false},         {Mode::kSh, Mode::kSh, true},
      {Mode::kLockFileEx, Mode::kSh, false}, {Mode::kSh, Mode::kLockFileEx, false},
  };
  SetTimeout(150);
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << "held " << static_cast<int>(c.held) << " wanted "
                                    << static_cast<int>(c.wanted));
    Holder holder(c.held);
    ASSERT_TRUE(holder.locked());
    TrivialHandler h;
    int fd = -1;
    EXPECT_EQ(Take(h, c.wanted, &fd), c.admitted);
    if (fd >= 0) h.UnlockFile(fd);
  }
}

TEST_F(LockTest, WaiterGivesUpAfterTheConfiguredTime) {
  SetTimeout(300);
  Holder holder(Mode::kEx);
  ASSERT_TRUE(holder.locked());
  TrivialHandler h;
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(h.ExLock());
  auto waited = std::chrono::steady_clock::now() - start;
  // It waited the configured time, not the default ten seconds.
  EXPECT_GE(waited, std::chrono::milliseconds(300));
  EXPECT_LT(waited, std::chrono::milliseconds(5000));
}

TEST_F(LockTest, WaiterGetsTheLockWhenItIsReleasedInTime) {
  SetTimeout(5000);
  Holder holder(Mode::kEx, 100);
  ASSERT_TRUE(holder.locked());
  TrivialHandler h;
  EXPECT_TRUE(h.ExLock());
}

TEST_F(LockTest, LockIsReleasedWithTheHandlerAndWithUnlockFile) {
  SetTimeout(100);
  {
    TrivialHandler h;
    ASSERT_TRUE(h.ExLock());
    Holder blocked(Mode::kSh);
    EXPECT_FALSE(blocked.locked());
  }
  Holder afterHandler(Mode::kEx);
  EXPECT_TRUE(afterHandler.locked());
  afterHandler.Release();

  TrivialHandler h;
  int fd = -1;
  ASSERT_NE(h.LockFile("/tmp/sharelock", true, &fd), 0);
  {
    Holder blocked(Mode::kSh);
    EXPECT_FALSE(blocked.locked());
  }
  h.UnlockFile(fd);
  Holder afterUnlock(Mode::kEx);
  EXPECT_TRUE(afterUnlock.locked());
}

TEST_F(LockTest, LockFileIsUnderTheRoot) {
  TrivialHandler h;
  ASSERT_TRUE(h.ShLock());
  EXPECT_EQ(access(root_.Path("/tmp/sharelock").c_str(), F_OK), 0);
}

// A lock file that another user could hold, or a link that would make root create a file
// elsewhere, is refused; the lock is then not taken.
TEST_F(LockTest, LinksAndFilesOfOtherUsersAreRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  SetTimeout(100);
  const std::string elsewhere = root_.Path("/etc/planted");
  for (const char* lock : {"/tmp/sharelock", "/tmp/enc.share.lock"}) {
    SCOPED_TRACE(lock);
    const std::string path = root_.Path(lock);
    ASSERT_EQ(symlink(elsewhere.c_str(), path.c_str()), 0);
    TrivialHandler h;
    int fd = -1;
    EXPECT_EQ(h.LockFile(lock, true, &fd), 0);
    EXPECT_NE(access(elsewhere.c_str(), F_OK), 0) << "the link was followed";
    ASSERT_EQ(unlink(path.c_str()), 0);

    int made = open(path.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(made, 0);
    ASSERT_EQ(fchown(made, 1000, 1000), 0);
    close(made);
    EXPECT_EQ(h.LockFile(lock, true, &fd), 0);
    ASSERT_EQ(unlink(path.c_str()), 0);

    // A file of root's left readable by all is taken, and made root's alone.
    made = open(path.c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(made, 0);
    ASSERT_EQ(fchmod(made, 0644), 0);
    close(made);
    ASSERT_NE(h.LockFile(lock, true, &fd), 0);
    h.UnlockFile(fd);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(unlink(path.c_str()), 0);
  }
  TrivialHandler h;
  ASSERT_EQ(symlink(elsewhere.c_str(), root_.Path("/tmp/sharelock").c_str()), 0);
  EXPECT_FALSE(h.ExLock());
  EXPECT_NE(access(elsewhere.c_str(), F_OK), 0);
}

// `tanectl system init` makes the folder of the lock files root's own, writable by root only.
TEST_F(LockTest, SystemInitMakesTmpRootsOwn) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  const std::string fresh = root_.MakeDir("fresh");
  std::string out;
  ASSERT_EQ(KLIBCExecIO({TANE_CTL_PATH, "system", "--root", fresh, "init"}, "", &out), 0);
  struct stat st;
  ASSERT_EQ(stat((fresh + "/tmp").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_gid, 0u);
}

}  // namespace
