// The system check: each kind of leftover a crash can make, reported, then mended by the
// repair only where nothing of value goes (a folder holding data is left and reported).
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/root_fixture.h"
#include "tane/share/automount.h"
#include "tane/check/check.h"
#include "tane/crypto/crypto.h"
#include "tane/base/error.h"
#include "tane/base/file_lock.h"
#include "tane/fs/fs.h"
#include "tane/base/list.h"
#include "tane/share/record.h"
#include "tane/share/attr.h"
#include "tane/folder/create.h"
#include "tane/fs/volume.h"

namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

class SystemCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TANEVOLUME v;
    v.path = root_.MakeDir("vol");
    ASSERT_EQ(0, TANEVolumeAdd(v));
    vol_ = v.path;
  }

  void Create(const std::string& name) {
    std::string path = vol_ + "/" + name;
    TANESHAREDEFARG def = {name.c_str(), path.c_str(), 0, 0};
    PTANESHARE share = nullptr;
    ASSERT_EQ(0, TANEShareDefaultGet(&def, &share));
    ASSERT_EQ(0, TANEShareCreate(share, nullptr));
    TANEShareFree(share);
  }

  // An encrypted record with its two folders made by hand, the cipher folder uninitialised.
  void InsertEncrypted(const std::string& name) {
    TANESHARE s;
    s.szName = name;
    s.szPath = vol_ + "/" + name;
    s.szVolPath = vol_;
    s.fStatus = TANE_SHARE_ST_ENCRYPTED | TANE_SHARE_ST_UNMOUNTED;
    ASSERT_EQ(0, mkdir(s.szPath.c_str(), 0755));
    ASSERT_EQ(0, mkdir((vol_ + "/@" + name + "@").c_str(), 0755));
    ASSERT_EQ(0, TANEShareInsert(&s));
  }

  bool HasRecord(const std::string& name) {
    int exists = -1;
    EXPECT_EQ(0, KLIBShareIsExist(name.c_str(), &exists));
    return exists == 1;
  }

  // The findings by "kind name" -> repaired; the number left in *left.
  std::map<std::string, bool> Check(int repair, int* left) {
    std::vector<TANECHECKFINDING> found;
    *left = TANESystemCheck(repair, &found);
    std::map<std::string, bool> out;
    for (const auto& f : found)
      out[std::string(TANESystemCheckKindName(f.kind)) + " " + f.name] = f.repaired;
    return out;
  }

  tane_test::TestRoot root_;
  std::string vol_;
};

TEST_F(SystemCheckTest, CleanSystemHasNoFindings) {
  Create("docs");
  int left = -1;
  EXPECT_TRUE(Check(0, &left).empty());
  EXPECT_EQ(0, left);
}

TEST_F(SystemCheckTest, ReportsThenRepairsWhatACrashLeft) {
  // A deletion stopped after its mark, with part of the data gone.
  Create("halfgone");
  std::ofstream(vol_ + "/halfgone/file") << "x";
  PTANESHARE share = nullptr;
  ASSERT_EQ(0, TANEShareGet("halfgone", &share));
  share->fStatus |= TANE_SHARE_ST_DELETING;
  ASSERT_EQ(0, TANEShareUpdate(share));
  TANEShareFree(share);
  // A record whose folder is gone.
  Create("nofolder");
  ASSERT_EQ(0, rmdir((vol_ + "/nofolder").c_str()));
  // An encrypted record whose cipher folder was never initialised.
  InsertEncrypted("uninit");
  // Folders without records: empty ones (a create killed before its record) and one with data.
  ASSERT_EQ(0, mkdir((vol_ + "/orphan").c_str(), 0755));
  ASSERT_EQ(0, mkdir((vol_ + "/@ghost@").c_str(), 0755));
  std::ofstream(vol_ + "/@ghost@/gocryptfs.conf") << "{}";
  ASSERT_EQ(0, mkdir((vol_ + "/userdata").c_str(), 0755));
  std::ofstream(vol_ + "/userdata/keep") << "x";
  ASSERT_EQ(0, mkdir((vol_ + "/@full@").c_str(), 0755));
  std::ofstream(vol_ + "/@full@/gocryptfs.conf") << "{}";
  std::ofstream(vol_ + "/@full@/XyZcipherName") << "x";

  const std::map<std::string, bool> kReported = {
      {"deleting halfgone", false},           {"record-without-folder nofolder", false},
      {"cipher-uninitialised uninit", false}, {"folder-without-record orphan", false},
      {"cipher-without-record ghost", false}, {"folder-without-record userdata", false},
      {"cipher-without-record full", false}};
  int left = -1;
  EXPECT_EQ(kReported, Check(0, &left));
  EXPECT_EQ(7, left);
  EXPECT_TRUE(HasRecord("nofolder"));  // a report changes nothing
  EXPECT_TRUE(Exists(vol_ + "/orphan"));

  // The start-up's repair mends what a crash leaves; a record without its folder is not
  // that, and waits for the full repair.
  std::map<std::string, bool> repaired = kReported;
  for (auto& kv : repaired) kv.second = true;
  repaired["folder-without-record userdata"] = false;
  repaired["cipher-without-record full"] = false;
  repaired["record-without-folder nofolder"] = false;
  EXPECT_EQ(repaired, Check(TANE_CHECK_REPAIR_CRASH, &left));
  EXPECT_EQ(3, left);
  EXPECT_TRUE(HasRecord("nofolder"));
  const std::map<std::string, bool> kFull = {{"folder-without-record userdata", false},
                                             {"cipher-without-record full", false},
                                             {"record-without-folder nofolder", true}};
  EXPECT_EQ(kFull, Check(TANE_CHECK_REPAIR_ALL, &left));
  EXPECT_EQ(2, left);
  for (const char* name : {"halfgone", "nofolder", "uninit"}) EXPECT_FALSE(HasRecord(name)) << name;
  for (const char* dir : {"halfgone", "uninit", "@uninit@", "orphan", "@ghost@"})
    EXPECT_FALSE(Exists(vol_ + "/" + dir)) << dir;
  EXPECT_TRUE(Exists(vol_ + "/userdata/keep"));
  EXPECT_TRUE(Exists(vol_ + "/@full@/XyZcipherName"));

  const std::map<std::string, bool> kLeft = {{"folder-without-record userdata", false},
                                             {"cipher-without-record full", false}};
  EXPECT_EQ(kLeft, Check(TANE_CHECK_REPAIR_ALL, &left));
  EXPECT_EQ(2, left);
}

// An encrypted view that outlived its record (a gocryptfs left running by a killed request):
// reported, kept by the start-up's repair, unmounted by the full one, after which its empty
// folders go as well.
TEST_F(SystemCheckTest, StrayEncryptedViewIsUnmountedByTheFullRepair) {
  TANE_REQUIRE_FUSE();
  const std::string path = vol_ + "/vault";
  TANESHAREDEFARG def = {"vault", path.c_str(), 0, 0};
  PTANESHARE share = nullptr;
  ASSERT_EQ(0, TANEShareDefaultGet(&def, &share));
  ASSERT_EQ(0, KLIBShareIsEncryptionSet(share, 1));
  PTANESHAREARGS args = TANEShareArgsAlloc();
  ASSERT_EQ(0, TANEShareArgsSetEncryptPassword(args, "stray view 1"));
  ASSERT_EQ(0, TANEShareCreate(share, args));
  TANEShareArgsFree(args);
  TANEShareFree(share);
  ASSERT_EQ(0, TANEShareEncShareMount("vault", "stray view 1"));
  ASSERT_EQ(0, TANEShareRecordRemove("vault"));
  int left = -1;
  const std::map<std::string, bool> kStray = {{"stray-mount vault", false}};
  EXPECT_EQ(kStray, Check(TANE_CHECK_REPAIR_CRASH, &left));
  EXPECT_EQ(TANE_FS_FUSE, TANEFSIsInMountTable(path.c_str()));
  const std::map<std::string, bool> kMended = {{"stray-mount vault", true},
                                               {"folder-without-record vault", true},
                                               {"cipher-without-record vault", true}};
  EXPECT_EQ(kMended, Check(TANE_CHECK_REPAIR_ALL, &left));
  EXPECT_EQ(0, left);
  EXPECT_EQ(0, TANEFSIsInMountTable(path.c_str()));
  EXPECT_FALSE(Exists(path));
  EXPECT_FALSE(Exists(vol_ + "/@vault@"));
}

// An automatic-mount key goes with its share's record; one left by an earlier deletion is
// reported and removed by the start-up's repair.
TEST_F(SystemCheckTest, AutomaticMountKeysGoWithTheirRecords) {
  ASSERT_EQ(0, TANEShareMachineKeyInit());
  InsertEncrypted("vault");
  PTANESHARE share = nullptr;
  ASSERT_EQ(0, TANEShareGet("vault", &share));
  TANESHARE vault = *share;
  TANEShareFree(share);
  ASSERT_FALSE(vault.szUuid.empty());
  ASSERT_EQ(0, TANEShareEncKeySave(&vault, "Key-Pass-5512"));
  TANESHARE ghost;
  ghost.szName = "ghost";
  ghost.szUuid = "0f5a9c1e-orphaned-key";
  ASSERT_EQ(0, TANEShareEncKeySave(&ghost, "Key-Pass-5512"));

  PKLIBSZLIST list = KLIBCSzListAlloc(1);
  ASSERT_GT(KLIBCSzListPush(&list, "vault"), 0);
  PKLIBCMRESULT result = nullptr;
  ASSERT_EQ(0, TANEShareDelete(list, 0, &result));
  EXPECT_EQ(0, KLIBCMResultGetCoreErrorByIndex(result, 0));
  KLIBCMResultFree(result);
  KLIBCSzListFree(list);
  EXPECT_FALSE(HasRecord("vault"));
  std::string password;
  EXPECT_EQ(0, TANEShareEncAutoMountKeyGet(&vault, &password));
  EXPECT_TRUE(password.empty());

  const std::map<std::string, bool> kOrphan = {{"key-without-record " + ghost.szUuid, false}};
  int left = -1;
  EXPECT_EQ(kOrphan, Check(TANE_CHECK_REPORT, &left));
  EXPECT_EQ(1, left);
  EXPECT_EQ(1, TANEShareEncAutoMountKeyGet(&ghost, &password));
  const std::map<std::string, bool> kRemoved = {{"key-without-record " + ghost.szUuid, true}};
  EXPECT_EQ(kRemoved, Check(TANE_CHECK_REPAIR_CRASH, &left));
  EXPECT_EQ(0, left);
  EXPECT_EQ(0, TANEShareEncAutoMountKeyGet(&ghost, &password));
  EXPECT_TRUE(Check(TANE_CHECK_REPORT, &left).empty());
}

// What killed tasks leave beside the shares (a clone's and a restore's temporaries, a tree
// renamed aside for removal, a key store's temporary file) is reported, then removed by the
// start-up repair; a clone that still runs keeps its temporary.
TEST_F(SystemCheckTest, LeftoversOfKilledTasksAreRemoved) {
  Create("docs");
  const std::vector<std::string> left = {vol_ + "/@clone.copy", vol_ + "/@clonesrc.copy",
                                         vol_ + "/@restore.1234", vol_ + "/@tane-removing.1234.99"};
  for (const std::string& dir : left) {
    ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
    std::ofstream(dir + "/data") << "half a copy";
  }
  const std::string temp = vol_ + "/docs/.keystore.tmp.AbCdEf";
  std::ofstream(temp) << "half a store";
  ASSERT_EQ(0, mkdir((vol_ + "/@clone.running").c_str(), 0755));
  const std::string lockDir = root_.Path("/var/run/tane/shareclone");
  ASSERT_EQ(0, system(("mkdir -p '" + lockDir + "'").c_str()));
  tane::FileLock running;
  ASSERT_EQ(0, running.Lock(lockDir + "/running.lock", true, 0, 0600));

  std::vector<TANECHECKFINDING> findings;
  EXPECT_EQ(5, TANESystemCheck(TANE_CHECK_REPORT, &findings));
  std::set<std::string> reported;
  for (const TANECHECKFINDING& f : findings) {
    EXPECT_STREQ("task-leftover", TANESystemCheckKindName(f.kind)) << f.path;
    EXPECT_FALSE(f.repaired);
    reported.insert(f.path);
  }
  std::set<std::string> expected(left.begin(), left.end());
  expected.insert(temp);
  EXPECT_EQ(expected, reported);
  findings.clear();
  EXPECT_EQ(0, TANESystemCheck(TANE_CHECK_REPAIR_CRASH, &findings));
  EXPECT_EQ(5u, findings.size());
  for (const std::string& path : expected) EXPECT_FALSE(Exists(path)) << path;
  EXPECT_TRUE(Exists(vol_ + "/@clone.running"));
  EXPECT_TRUE(Exists(vol_ + "/docs"));
}

}  // namespace
