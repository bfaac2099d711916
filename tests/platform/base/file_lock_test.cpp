// The file lock: shared and exclusive holders, conversion, waiting with a limit, folders only
// when they are there, and what a closed descriptor or an inherited hold leaves; the
// descriptor owner's checked close.
#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "support/root_fixture.h"
#include "tane/base/file_lock.h"
#include "tane/base/unique_fd.h"

namespace {

// Whether another open file description could take the lock on path now (as another
// process would).
bool Free(const std::string& path, bool exclusive) {
  tane::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  return fd && flock(fd.get(), (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0;
}

long MsSince(std::chrono::steady_clock::time_point start) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - start)
                               .count());
}

class FileLockTest : public ::testing::Test {
 protected:
  tane_test::TestRoot root_;
  std::string path_ = root_.Path("/tmp/test.lock");
};

TEST_F(FileLockTest, SharedAndExclusiveHoldersAndConversion) {
  tane::FileLock a;
  ASSERT_EQ(0, a.Lock(path_, false, 0));
  EXPECT_TRUE(a.held());
  EXPECT_TRUE(Free(path_, false));  // shared beside shared
  EXPECT_FALSE(Free(path_, true));  // no exclusive beside it
  ASSERT_EQ(0, a.Take(true, 0));    // converted on the same descriptor
  EXPECT_FALSE(Free(path_, false));
  a.Unlock();
  EXPECT_FALSE(a.held());
  EXPECT_TRUE(Free(path_, true));
  EXPECT_EQ(-1, a.Take(true, 0));  // nothing open
  EXPECT_EQ(EBADF, errno);
  // A folder is locked as well (the configuration writers lock theirs).
  tane::FileLock dir;
  EXPECT_EQ(0, dir.Lock(root_.Path("/etc"), true, 0));
}

TEST_F(FileLockTest, WaitEndsAtTheLimitOrWhenTheHolderLetsGo) {
  tane::FileLock holder;
  ASSERT_EQ(0, holder.Lock(path_, true, 0));
  tane::FileLock waiter;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(-1, waiter.Lock(path_, true, 150));
  EXPECT_EQ(EWOULDBLOCK, errno);
  EXPECT_GE(MsSince(start), 150);
  EXPECT_LT(MsSince(start), 2000);
  EXPECT_FALSE(waiter.held());

  std::thread release([&holder] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    holder.Unlock();
  });
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(0, waiter.Lock(path_, false, 10000));
  release.join();
  EXPECT_GE(MsSince(start), 90);
  EXPECT_LT(MsSince(start), 5000);
}

// LockFolder locks only a folder that is there: a missing one is not made, a link or a file
// is refused; its wait is Lock's, shared with holders of the same folder through Lock.
TEST_F(FileLockTest, LockFolderTakesOnlyAFolderThatIsThere) {
  const std::string dir = root_.Path("/tmp/held");
  struct stat st;
  tane::FileLock lock;
  EXPECT_EQ(-1, lock.LockFolder(dir, true, 0));
  EXPECT_EQ(ENOENT, errno);
  EXPECT_NE(0, lstat(dir.c_str(), &st)) << "nothing is made";
  ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
  ASSERT_EQ(0, symlink(dir.c_str(), (dir + ".link").c_str()));
  EXPECT_EQ(-1, lock.LockFolder(dir + ".link", true, 0));
  EXPECT_EQ(ENOTDIR, errno);
  EXPECT_EQ(-1, lock.LockFolder(path_ + ".file", true, 0));  // missing: no file made either
  EXPECT_EQ(ENOENT, errno);
  ASSERT_EQ(0, lock.Lock(path_, true, 0));
  EXPECT_EQ(-1, tane::FileLock().LockFolder(path_, true, 0));
  EXPECT_EQ(ENOTDIR, errno);
  lock.Unlock();

  ASSERT_EQ(0, lock.LockFolder(dir, true, 0));
  EXPECT_TRUE(lock.held());
  EXPECT_FALSE(Free(dir, false));
  tane::FileLock other;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(-1, other.Lock(dir, false, 100));  // Lock on the folder meets the same hold
  EXPECT_EQ(EWOULDBLOCK, errno);
  EXPECT_GE(MsSince(start), 100);
  lock.Unlock();
  EXPECT_EQ(0, other.LockFolder(dir, false, 0));
}

// Closing drops only this descriptor's hold: a child that inherited it keeps the lock.
// Unlock drops it for every holder.
TEST_F(FileLockTest, CloseLeavesAnInheritedHoldUnlockEndsIt) {
  for (bool unlock : {false, true}) {
    SCOPED_TRACE(unlock ? "Unlock" : "close");
    tane::FileLock lock;
    ASSERT_EQ(0, lock.Lock(path_, true, 0));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      sleep(30);
      _exit(0);
    }
    if (unlock) {
      lock.Unlock();
    } else {
      lock = tane::FileLock();
    }
    EXPECT_EQ(unlock, Free(path_, true));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_TRUE(Free(path_, true));
  }
}

// Close() reports what close(2) said (a written file's last error shows there) and leaves
// nothing held either way.
TEST(UniqueFd, CloseReportsTheResultAndLetsGo) {
  tane::UniqueFd fd(open("/dev/null", O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(fd);
  EXPECT_EQ(0, fd.Close());
  EXPECT_FALSE(fd);
  errno = 0;
  EXPECT_EQ(-1, fd.Close());  // nothing held
  EXPECT_EQ(EBADF, errno);
  int pipeFds[2];
  ASSERT_EQ(0, pipe2(pipeFds, O_CLOEXEC));
  tane::UniqueFd reader(pipeFds[0]);
  tane::UniqueFd gone(dup(pipeFds[1]));
  ASSERT_EQ(0, close(pipeFds[1]));
  ASSERT_EQ(0, close(gone.get()));  // closed behind the owner's back: close(2) fails
  errno = 0;
  EXPECT_EQ(-1, gone.Close());
  EXPECT_EQ(EBADF, errno);
  EXPECT_FALSE(gone);
}

}  // namespace
