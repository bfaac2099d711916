// Key/value configuration files under the root and the system configuration reader.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/root_fixture.h"
#include "tane/base/conf.h"
#include "tane/base/error.h"
#include "tane/base/list.h"

namespace {

// Checks reading and writing of key/value files that lie below a test root while the calls name
// them by their system path. Write puts raw text there without the library, so the readers meet
// forms that the library's own writer would not produce, and the writer's result is compared as
// whole text. TaneConf is checked as a reader over two files, /etc before /etc.defaults. The last
// two tests fork, because writes must also hold up between processes.
class CoreConfTest : public ::testing::Test {
 protected:
  tane_test::TestRoot root_;

  // Replaces the whole file. The temporary stream is closed at the end of the statement, so the
  // next call reads the full text. It creates no directories; they must already exist below the
  // root.
  void Write(const std::string& system_path, const std::string& text) {
    std::ofstream(root_.Path(system_path)) << text;
  }
};

TEST_F(CoreConfTest, ReadsKeysInEitherForm) {
  Write("/etc/test.conf",
        "# comment\n"
        "plain=yes\n"
        "quoted=\"two words\"\n"
        "  spaced = value  \n"
        "empty=\"\"\n"
        "[section]\n"
        "dup=first\n"
        "dup=second\n");
  // len is the length without quotes and outer blanks, so "two words" gives 9. An absent key gives
  // 0 just as an empty value does. Of two equal keys the first wins, and dup is found although it
  // stands under a section.
  static const struct {
    const char* key;
    int len;
    const char* value;
  } kCases[] = {{"plain", 3, "yes"}, {"quoted", 9, "two words"}, {"spaced", 5, "value"},
                {"empty", 0, ""},    {"dup", 5, "first"},        {"absent", 0, ""},
                {"comment", 0, ""}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.key);
    // Starts with other text, so an absent key passes only if the call writes an empty string.
    char buf[32] = "junk";
    EXPECT_EQ(c.len, KLIBCFileGetKeyValue("/etc/test.conf", c.key, buf, sizeof(buf), 0));
    EXPECT_STREQ(c.value, buf);
  }
  char tiny[3];
  EXPECT_EQ(-1, KLIBCFileGetKeyValue("/etc/test.conf", "plain", tiny, sizeof(tiny), 0));
  char buf[8];
  // A missing file is an error here, unlike a missing key.
  EXPECT_EQ(-1, KLIBCFileGetKeyValue("/etc/missing.conf", "plain", buf, sizeof(buf), 0));
  EXPECT_NE(0, KLIBCErrGet());

  EXPECT_EQ(1, KLIBCFileCheckKeyValue("/etc/test.conf", "quoted", "two words"));
  EXPECT_EQ(0, KLIBCFileCheckKeyValue("/etc/test.conf", "plain", "YES"));
  // An absent key does not equal an empty value, although reading it gives "".
  EXPECT_EQ(0, KLIBCFileCheckKeyValue("/etc/test.conf", "absent", ""));
  EXPECT_EQ(0, KLIBCFileCheckKeyValue("/etc/missing.conf", "plain", "yes"));
  EXPECT_EQ(1, KLIBCFileExist("/etc/test.conf"));
  EXPECT_EQ(0, KLIBCFileExist("/etc/missing.conf"));
}

TEST_F(CoreConfTest, SetKeyValueReplacesOrAppendsAndRefusesLineBreaks) {
  Write("/etc/taneinfo.conf", "# keep me\nmaxshares=\"16\"\nother=1\n");
  ASSERT_EQ(0, KLIBCFileSetKeyValue("/etc/taneinfo.conf", "maxshares", "20"));
  ASSERT_EQ(0, KLIBCFileSetKeyValue("/etc/taneinfo.conf", "new", "ünï"));
  ASSERT_EQ(0, KLIBCFileSetKeyValue("/usr/tane/etc/fresh.conf", "a", "b"));
  // Written as it is, the value would start a second line and injected would become a key of its
  // own. In the next call the = would end the key early, so the line would be read as key a.
  EXPECT_EQ(-1, KLIBCFileSetKeyValue("/etc/taneinfo.conf", "evil", "x\ninjected=yes"));
  EXPECT_EQ(-1, KLIBCFileSetKeyValue("/etc/taneinfo.conf", "a=b", "x"));
  std::ifstream in(root_.Path("/etc/taneinfo.conf"));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Comparing the whole text shows that a replaced key keeps its place, a new one goes to the end,
  // and the two refused calls wrote nothing.
  EXPECT_EQ("# keep me\nmaxshares=\"20\"\nother=1\nnew=\"ünï\"\n", text);
  EXPECT_EQ(1, KLIBCFileCheckKeyValue("/usr/tane/etc/fresh.conf", "a", "b"));
}

TEST_F(CoreConfTest, EnumSectionsInFileOrder) {
  Write("/usr/tane/etc/mount.conf", "[general]\nx=1\n[/volume1/a]\n [ /volume1/b ] \nk=v\n");
  tane::ListOwner list(KLIBCSzListAlloc(1));
  // An entry already in the list must survive: the call returns the 3 sections it added, while the
  // list then counts 4.
  KLIBCSzListPush(list.addr(), "kept");
  EXPECT_EQ(3, KLIBCFileEnumSection("/usr/tane/etc/mount.conf", list.addr()));
  EXPECT_EQ((std::vector<std::string>{"kept", "general", "/volume1/a", "/volume1/b"}), list->items);
  EXPECT_EQ(4, list->nItem);
  KLIBCSzListClear(list.get());
  EXPECT_EQ(0, KLIBCFileEnumSection("/usr/tane/etc/none.conf", list.addr()));
}

TEST_F(CoreConfTest, TaneConfPrefersEtcOverDefaults) {
  Write("/etc/taneinfo.conf", "maxshares=\"20\"\nempty=\"\"\n");
  Write("/etc.defaults/taneinfo.conf", "maxshares=\"16\"\nsdcopy=\"yes\"\nempty=\"x\"\n");
  TaneConf conf;
  EXPECT_EQ("20", conf.Def("maxshares", "1"));
  EXPECT_EQ("yes", conf.Def("sdcopy", ""));
  // An empty value in /etc still wins over "x" from the defaults; the argument "d" is used only
  // when neither file has the key.
  EXPECT_EQ("", conf.Def("empty", "d"));
  EXPECT_EQ("d", conf.Def("absent", "d"));
}

}  // namespace

namespace {

TEST_F(CoreConfTest, ConcurrentWritersFromManyProcessesKeepEveryKey) {
  // 8 processes with 10 keys each make 80 keys in one file. If two writers started from the same
  // old text, the later one would wipe out the other's key.
  const int kProcs = 8;
  std::vector<pid_t> kids;
  for (int p = 0; p < kProcs; ++p) {
    pid_t pid = fork();
    if (pid == 0) {
      bool ok = true;
      for (int i = 0; i < 10; ++i) {
        std::string key = "k" + std::to_string(p) + "_" + std::to_string(i);
        // The call stands before "&& ok", so it is still made after an earlier failure.
        ok = KLIBCFileSetKeyValue("/etc/taneinfo.conf", key.c_str(), "v") == 0 && ok;
      }
      // _exit skips destructors and exit handlers, so the child cannot run the parent's test
      // clean-up.
      _exit(ok ? 0 : 1);
    }
    kids.push_back(pid);
  }
  for (pid_t k : kids) {
    int status = 0;
    ASSERT_EQ(k, waitpid(k, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  TaneConf conf;
  for (int p = 0; p < kProcs; ++p) {
    for (int i = 0; i < 10; ++i) {
      std::string key = "k" + std::to_string(p) + "_" + std::to_string(i);
      EXPECT_EQ("v", conf.Def(key, "")) << key;
    }
  }
}

// Lines kept between reads are given again only while the file is the same version: a
// change of the same size, by another process, right after a read of a settled file, and one
// made by replacing the file, are each seen by the next read.
TEST_F(CoreConfTest, KeptLinesFollowEveryChange) {
  const char kPath[] = "/etc/taneinfo.conf";
  auto Value = [] {
    char buf[64] = {0};
    return KLIBCFileGetKeyValue("/etc/taneinfo.conf", "speed_probe", buf, sizeof(buf), 0) < 0
               ? std::string("<error>")
               : std::string(buf);
  };
  Write(kPath, "speed_probe=aaa\n");
  EXPECT_EQ("aaa", Value());
  Write(kPath, "speed_probe=bbb\n");  // just changed: read again
  EXPECT_EQ("bbb", Value());
  // Without this wait the file would still count as just changed, and the kept lines would never
  // be put to the test.
  sleep(6);  // settled: kept from the next read on
  EXPECT_EQ("bbb", Value());
  EXPECT_EQ("bbb", TaneConf().Def("speed_probe", ""));
  // This process now holds kept lines, and a child's write can reach them only through the file.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::ofstream(root_.Path(kPath)) << "speed_probe=ccc\n";  // same size, in place
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  EXPECT_EQ("ccc", Value());
  EXPECT_EQ("ccc", TaneConf().Def("speed_probe", ""));
  const std::string next = root_.Path(kPath) + ".next";
  std::ofstream(next) << "speed_probe=ddd\n";
  ASSERT_EQ(0, rename(next.c_str(), root_.Path(kPath).c_str()));
  EXPECT_EQ("ddd", Value());
  // Kept lines must not outlive their file; with the key in neither file, Def falls back to "".
  ASSERT_EQ(0, unlink(root_.Path(kPath).c_str()));
  EXPECT_EQ("", TaneConf().Def("speed_probe", ""));
}

}  // namespace
