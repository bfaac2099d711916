// The file lock: shared and exclusive holders, conversion, waiting with a limit, and what a
// closed descriptor or an inherited hold leaves.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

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

}  // namespace
