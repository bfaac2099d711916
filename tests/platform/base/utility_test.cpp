// The platform's shared utilities: the file lock and its waiting, mkdir -p, the platform
// error of an errno, JSON text, UUID text and trimming.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/dirs.h"
#include "base/uuid.h"
#include "support/root_fixture.h"
#include "tane/base/error.h"
#include "tane/base/file_lock.h"
#include "tane/base/json.h"
#include "tane/base/list.h"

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

TEST(MakeDirs, MakesEveryMissingFolderAndRefusesAFileInTheWay) {
  tane_test::TestRoot root;
  const std::string deep = root.Path("/a/b/c");
  EXPECT_TRUE(tane::MakeDirs(deep));
  struct stat st;
  EXPECT_TRUE(stat(deep.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
  EXPECT_TRUE(tane::MakeDirs(deep));  // already there
  std::ofstream(root.Path("/a/file")) << "x";
  EXPECT_FALSE(tane::MakeDirs(root.Path("/a/file")));
  EXPECT_EQ(ENOTDIR, errno);
  EXPECT_FALSE(tane::MakeDirs(root.Path("/a/file/d")));
}

TEST(ErrOfErrno, ReadAndWriteMappings) {
  const struct {
    int e, read, write;
  } cases[] = {
      {ENOENT, TANE_ERR_NOT_FOUND, TANE_ERR_WRITE}, {ENOTDIR, TANE_ERR_NOT_FOUND, TANE_ERR_WRITE},
      {EEXIST, TANE_ERR_IO, TANE_ERR_DEST_EXISTS},  {EACCES, TANE_ERR_IO, TANE_ERR_WRITE},
      {ENOSPC, TANE_ERR_IO, TANE_ERR_WRITE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.e);
    EXPECT_EQ(c.read, tane::ErrOfErrno(c.e));
    EXPECT_EQ(c.write, tane::WriteErrOfErrno(c.e));
  }
}

TEST(JsonText, CompactWritingAndReading) {
  Json::Value v;
  v["a"].append(1);
  v["a"].append("x\u00e9");
  v["b"] = Json::Value(Json::objectValue);
  const std::string text = tane::CompactJson(v);
  EXPECT_EQ(R"({"a":[1,"x\u00e9"],"b":{}})", text);
  Json::Value back;
  ASSERT_TRUE(tane::ParseJson(text, &back));
  EXPECT_EQ(v, back);
  back = 7;
  EXPECT_FALSE(tane::ParseJson("{\"a\":", &back));
  EXPECT_TRUE(back.isNull());
}

// The compact text is JsonCpp's stream writer's, byte for byte, for every kind of value:
// texts to escape (control bytes, quotes, DEL, non-ASCII, four-byte and damaged UTF-8, NUL),
// member names to escape, numbers at their limits, reals, holes in arrays, comments.
TEST(JsonText, CompactTextIsTheStreamWritersText) {
  Json::StreamWriterBuilder b;
  b["indentation"] = "";
  std::string every;
  for (int c = 1; c < 256; ++c) every.push_back(static_cast<char>(c));
  const std::string texts[] = {"",
                               "plain text /path",
                               "q\"b\\s\b\f\n\r\t\x01\x1f\x7f",
                               "x\u00e9\u4e2d\U0001F600",
                               "bad \xff\xfe utf8 \xc3",
                               std::string("nul\0inside", 10),
                               every};
  Json::Value holes(Json::arrayValue);
  holes[4] = 1;
  Json::Value withComments;
  ASSERT_TRUE(
      tane::ParseJson("// head\n{\"a\": 1 /* one */, \"b\": [2, // two\n 3]}", &withComments));
  Json::Value statics(Json::objectValue);
  statics[Json::StaticString("k")] = Json::StaticString("v");
  std::vector<Json::Value> values = {Json::Value(),
                                     true,
                                     false,
                                     0,
                                     Json::Value::minLargestInt,
                                     Json::Value::maxLargestUInt,
                                     0.1,
                                     -0.0,
                                     3.0,
                                     1.5e-7,
                                     1e300,
                                     std::numeric_limits<double>::infinity(),
                                     std::nan(""),
                                     Json::Value(Json::arrayValue),
                                     Json::Value(Json::objectValue),
                                     Json::Value(Json::stringValue),
                                     holes,
                                     withComments,
                                     statics};
  Json::Value all(Json::objectValue);
  for (const std::string& t : texts) {
    values.emplace_back(t);
    Json::Value keyed(Json::objectValue);
    keyed[t] = t;
    values.push_back(keyed);
    all[t].append(t);
  }
  values.push_back(all);
  Json::Value nested(Json::arrayValue);
  for (const Json::Value& v : values) nested.append(v);
  values.push_back(nested);
  for (size_t i = 0; i < values.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Json::writeString(b, values[i]), tane::CompactJson(values[i]));
  }
}

TEST(UuidText, FormOfGivenAndNewUuids) {
  const uint8_t bytes[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                             0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  EXPECT_EQ("00112233-4455-6677-8899-aabbccddeeff", tane::UuidText(bytes));
  const std::string a = tane::NewUuid(), b = tane::NewUuid();
  const std::regex v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  EXPECT_TRUE(std::regex_match(a, v4)) << a;
  EXPECT_TRUE(std::regex_match(b, v4)) << b;
  EXPECT_NE(a, b);
}

TEST(Trim, BlanksAtBothEndsGo) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"  a b\t\r", "a b"}, {"\r\tx", "x"}, {"x", "x"}, {" \t\r ", ""}, {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(c.out, tane::Trim(c.in)) << c.in;
}

}  // namespace
