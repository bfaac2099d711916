// Snapshots on real btrfs: creation (read-only, the data of that moment, names, attributes),
// the refusals real state produces, listing through selectors, multi-result delete, the
// settings, "#snapshot" browsing, retention, restore and the purge of a deleted share.
#include <btrfsutil.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

#include "platform/snapshot_share.h"
#include "support/root_fixture.h"
#include "tane/base/conf.h"
#include "tane/base/error.h"
#include "tane/base/list.h"
#include "tane/share/record.h"
#include "tane/base/root.h"
#include "tane/system/sched.h"
#include "tane/share/attr.h"
#include "tane/snapshot/snapshot.h"
#include "tane/base/testing.h"

namespace {

using tane_test::ReadFile;
using tane_test::WriteFile;

// Runs the share snapshot calls against a real btrfs volume and checks the outcome both through
// the calls themselves and on disk. The fixture registers a volume and makes a share named docs on
// it, whose snapshots appear as subvolumes under @sharesnap/docs. A test typically takes
// snapshots, acts on them by the names it got back, then compares the list, the attributes or the
// file system with what it expects. Snapshots, settings and the browse binding outlive the call
// that made them, so the fixture purges them before it removes the volume.
bool Exists(const std::string& path) {
  struct stat st;
  // lstat does not follow a final symbolic link, so a dangling link still counts as existing. Any
  // failure, not just a missing path, reads as absent.
  return lstat(path.c_str(), &st) == 0;
}

class SnapshotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // vol_ is still empty here and the next line builds the share's path from it, so this macro
    // has to come first and fill it.
    TANE_REQUIRE_BTRFS(vol_);
    share_ = tane_test::MakeSnapShare(vol_, "docs");
    ASSERT_NE(nullptr, share_);
  }
  void TearDown() override {
    // The purge needs the record that the next line frees, and it has to clear the snapshots and
    // the binding before the tree is deleted. GoogleTest calls TearDown even when SetUp failed or
    // skipped, so both share_ and vol_ may still be unset.
    if (share_) TANEShareSnapPurge(share_, TANE_SNAP_PURGE_CONF);
    TANEShareFree(share_);
    if (!vol_.empty()) tane_test::RemoveTree(vol_);
  }

  // Takes a snapshot with the given attributes ("key", "value", ...); its name.
  std::string Take(std::vector<std::string> kv = {}) {
    tane::HashOwner h(KLIBCSzHashAlloc(8));
    // Keys and values are taken in pairs, and a last key without a value is dropped: {"desc"} sets
    // nothing, {"desc", "first"} sets one attribute.
    for (size_t i = 0; i + 1 < kv.size(); i += 2)
      KLIBCSzHashSetValue(h.addr(), kv[i].c_str(), kv[i + 1].c_str());
    // Zeroed so that the return below has a terminated string to copy even if the create fails
    // without writing a name. The check is an EXPECT because GoogleTest's ASSERT macros cannot be
    // used in a function that returns a value.
    char buf[1024] = {0};
    EXPECT_EQ(0, TANEShareSnapCreate(share_, buf, sizeof(buf), h.addr()))
        << std::hex << KLIBCErrGet();
    return buf;
  }

  // Lists the snapshot names, narrowed by chain when one is given, and checks that the returned
  // count agrees with the items delivered. A refused list returns -1 and would fail that check, so
  // a test that expects a refusal calls TANEShareSnapList directly.
  std::vector<std::string> List(PTANESNAPCHAIN chain = nullptr) {
    tane::ListOwner list(KLIBCSzListAlloc(16));
    int n = TANEShareSnapList(share_, list.addr(), chain);
    std::vector<std::string> out(list->items.begin(), list->items.begin() + list->nItem);
    EXPECT_EQ(static_cast<int>(out.size()), n);
    return out;
  }

  std::string vol_;
  tane_test::TestRoot root_;
  // Owned by the fixture from SetUp to TearDown. Tests may change the record in place, as the
  // rename test does with szName, and the final purge then works on the changed record.
  PTANESHARE share_ = nullptr;
};

TEST_F(SnapshotTest, CreateIsReadOnlyWithTheDataOfThatMoment) {
  // The file is written on both sides of the snapshot, so "before" can come only from the snapshot
  // and not from the live share.
  WriteFile(share_->szPath + "/a.txt", "before");
  std::string name = Take({"desc", "first"});
  WriteFile(share_->szPath + "/a.txt", "after");

  std::string path = vol_ + "/@sharesnap/docs/" + name;
  EXPECT_EQ("before", ReadFile(path + "/a.txt"));
  bool ro = false;
  ASSERT_EQ(BTRFS_UTIL_OK, btrfs_util_get_subvolume_read_only(path.c_str(), &ro));
  EXPECT_TRUE(ro);
  // A name such as GMT+0000-2024.01.31-12.00.00 parses. strptime stops at the end of the format
  // and ignores what follows, so a suffix that keeps names distinct passes as well.
  struct tm tm = {};
  EXPECT_NE(nullptr, strptime(name.c_str(), "GMT%z-%Y.%m.%d-%H.%M.%S", &tm)) << name;

  tane::HashOwner attrs;
  ASSERT_EQ(0, TANEShareSnapAttrGet(share_, name.c_str(), attrs.addr()));
  EXPECT_STREQ("first", KLIBCSzHashGetValue(attrs.get(), "desc"));
  // A UUID in text form has 36 characters, 32 hex digits and 4 hyphens. A missing attribute is
  // turned into "" first, because building a std::string from null is undefined.
  EXPECT_EQ(36u, std::string(KLIBCSzHashGetValue(attrs.get(), "ruuid")
                                 ? KLIBCSzHashGetValue(attrs.get(), "ruuid")
                                 : "")
                     .size());
  // An attribute that was not given at creation is absent, not stored as "false".
  EXPECT_EQ(nullptr, KLIBCSzHashGetValue(attrs.get(), "lock"));
  EXPECT_EQ(1, TANEShareSnapHasShareInfoFile(share_, name.c_str()));
  // An unknown snapshot is an error with its own code, so callers have to tell -1 apart from an
  // answer about a snapshot that exists.
  EXPECT_EQ(-1, TANEShareSnapHasShareInfoFile(share_, "GMT+0000-1999.01.01-00.00.00"));
  EXPECT_EQ(TANE_ERR_SNAP_NOT_FOUND, KLIBCErrGet());
}

TEST_F(SnapshotTest, SnapshotsOfOneSecondGetDistinctNamesNewestFirst) {
  std::vector<std::string> names;
  // The time in a name has a resolution of one second, and creates in a row can fall within the
  // same one, so the time alone cannot keep the names apart.
  for (int i = 0; i < 3; ++i) names.push_back(Take());
  EXPECT_NE(names[0], names[1]);
  EXPECT_NE(names[1], names[2]);
  EXPECT_EQ((std::vector<std::string>{names[2], names[1], names[0]}), List());
  char latest[256];
  EXPECT_EQ(1, TANEShareSnapGetLatest(share_, latest, sizeof(latest)));
  EXPECT_EQ(names[2], latest);
  int count = 0;
  // The return value is just the status here; the number of snapshots comes back through the
  // pointer.
  EXPECT_EQ(0, TANEShareSnapGetSnapCount(share_, &count, 0));
  EXPECT_EQ(3, count);
}

TEST_F(SnapshotTest, LocalTimeFormatNamesInLocalTime) {
  // POSIX counts TZ offsets westwards, so "UTC-5" means five hours ahead of UTC and the name has
  // to begin with GMT+0500-. tzset makes the C library take up the new value.
  setenv("TZ", "UTC-5", 1);
  tzset();
  ASSERT_EQ(0, TANEShareSnapConfSet("docs", "local_time_format", "true"));
  std::string name = Take();
  // The zone is process-wide, so it is cleared before the result is checked and does not carry
  // over into later tests.
  unsetenv("TZ");
  tzset();
  EXPECT_EQ(0u, name.find("GMT+0500-")) << name;
}

TEST_F(SnapshotTest, RefusalsOfRealState) {
  // A share on a plain folder cannot have snapshots, and nothing is made for it.
  std::string plainVol = root_.MakeDir("plainvol");
  tane::ShareOwner plain(tane_test::MakeSnapShare(plainVol, "plain"));
  ASSERT_NE(nullptr, plain.get());
  char buf[1024];
  EXPECT_EQ(-1, TANEShareSnapCreate(plain.get(), buf, sizeof(buf), nullptr));
  EXPECT_EQ(TANE_ERR_SNAP_UNSUPPORTED, KLIBCErrGet());
  EXPECT_FALSE(Exists(plainVol + "/@sharesnap"));
  EXPECT_EQ(-1, TANEShareSnapBind(plain.get()));
  EXPECT_EQ(TANE_ERR_SNAP_UNSUPPORTED, KLIBCErrGet());

  // Another snapshot operation on the share holds its lock: busy.
  std::string lockPath = tane::RootPath("/var/run/tane/sharesnap/" + share_->szUuid + ".lock");
  Take();  // makes the lock folder
  // Opened without O_CREAT: the file must already be there from the snapshot just taken, and a
  // wrong path fails at the next check instead of making a file that no one else locks.
  int fd = open(lockPath.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  // An flock lock belongs to the open file description, so it conflicts with another open of the
  // same file even within one process. A create that waited without limit would hang here, since
  // the lock is released by the close further down.
  ASSERT_EQ(0, flock(fd, LOCK_EX));
  EXPECT_EQ(-1, TANEShareSnapCreate(share_, buf, sizeof(buf), nullptr));
  EXPECT_EQ(TANE_ERR_LOCKED, KLIBCErrGet());
  close(fd);
  // The one snapshot is the one taken to make the lock folder; the refused create added nothing.
  EXPECT_EQ(1u, List().size());
}

TEST_F(SnapshotTest, SelectorsNarrowTheList) {
  std::string plain = Take();
  std::string locked = Take({"lock", "true"});
  std::string hidden = Take({"hide", "true"});
  tane::HashOwner attrs;
  ASSERT_EQ(0, TANEShareSnapAttrGet(share_, plain.c_str(), attrs.addr()));
  // An entry of the common list has the form name=ruuid.
  std::string common = plain + "=" + KLIBCSzHashGetValue(attrs.get(), "ruuid");
  tane::ListOwner commonList(KLIBCSzListAlloc(4));
  KLIBCSzListPush(commonList.addr(), common.c_str());
  // This snapshot exists but the uuid is not its own. The common case expects plain alone, so a
  // match on the name is not enough.
  KLIBCSzListPush(commonList.addr(), (hidden + "=not-its-uuid").c_str());
  KLIBCSzListSortItems(commonList.get(), 1);
  // An hour ahead of now, so that none of the snapshots just taken can pass.
  const std::string future = ">=" + std::to_string(time(nullptr) + 3600);

  static const struct {
    const char* what;
    TANESNAPSELECTOR selector;
    int which;  // 0 attr/time expression in expr, 1 the common list
    // Null with which 0 selects the future expression, which is worked out at run time and so
    // cannot stand in this static table.
    const char* expr;
  } kCases[] = {
      {"hide==false", TANEShareSnapAttrSelector, 0, "hide==false"},
      {"lock==true", TANEShareSnapAttrSelector, 0, "lock==true"},
      {"lock!=true", TANEShareSnapAttrSelector, 0, "lock!=true"},
      {"time >= 0", TANEShareSnapTimeSelector, 0, ">=0"},
      {"time in an hour", TANEShareSnapTimeSelector, 0, nullptr},
      {"common", TANEShareSnapCommonSelector, 1, nullptr},
  };
  // Row i belongs to kCases[i], newest first. A missing attribute counts as not true: plain has
  // neither hide nor lock, yet it passes both hide==false and lock!=true.
  const std::vector<std::vector<std::string>> kWant = {
      {locked, plain}, {locked}, {hidden, plain}, {hidden, locked, plain}, {}, {plain}};
  for (size_t i = 0; i < sizeof(kCases) / sizeof(kCases[0]); ++i) {
    SCOPED_TRACE(kCases[i].what);
    // A fresh chain for each case, as selectors added to one chain would otherwise pile up from
    // case to case.
    tane::SnapChainOwner chain;
    void* arg = kCases[i].which == 1 ? static_cast<void*>(commonList.get())
                : kCases[i].expr     ? const_cast<char*>(kCases[i].expr)
                                     : const_cast<char*>(future.c_str());
    ASSERT_EQ(0, TANEShareSnapSelectorAdd(chain.addr(), kCases[i].selector, arg));
    EXPECT_EQ(kWant[i], List(chain.get()));
  }

  // The expression has a key but no operator. The refusal is expected from the list call, so the
  // result of adding the selector is not looked at.
  tane::SnapChainOwner bad;
  TANEShareSnapSelectorAdd(bad.addr(), TANEShareSnapAttrSelector, const_cast<char*>("lock"));
  tane::ListOwner out(KLIBCSzListAlloc(4));
  EXPECT_EQ(-1, TANEShareSnapList(share_, out.addr(), bad.get()));
  EXPECT_EQ(TANE_ERR_BAD_PARAM, KLIBCErrGet());
}

// The folder may hold more than the platform's snapshots: another tool's snapshot and a
// writable subvolume are listed, a plain folder, a file and a subvolume one level down are
// not; subvolumes made in between spread the ids over several searches of the root tree.
// The list read from the tree is the one of asking each entry.
TEST_F(SnapshotTest, ListReadsTheTreeAsEachEntryWouldAnswer) {
  const std::string dir = vol_ + "/@sharesnap/docs";
  std::vector<std::string> made = {Take()};
  const std::string others = vol_ + "/others";
  ASSERT_EQ(0, mkdir(others.c_str(), 0755));
  for (int i = 0; i < 70; ++i) {
    const std::string p = others + "/" + std::to_string(i);
    ASSERT_EQ(BTRFS_UTIL_OK, btrfs_util_create_subvolume(p.c_str(), 0, nullptr, nullptr));
  }
  made.push_back(Take());
  ASSERT_EQ(BTRFS_UTIL_OK,
            btrfs_util_create_snapshot(share_->szPath.c_str(), (dir + "/tool-snap").c_str(),
                                       BTRFS_UTIL_CREATE_SNAPSHOT_READ_ONLY, nullptr, nullptr));
  ASSERT_EQ(BTRFS_UTIL_OK,
            btrfs_util_create_subvolume((dir + "/writable").c_str(), 0, nullptr, nullptr));
  ASSERT_EQ(0, mkdir((dir + "/plain").c_str(), 0755));
  ASSERT_EQ(BTRFS_UTIL_OK,
            btrfs_util_create_subvolume((dir + "/plain/nested").c_str(), 0, nullptr, nullptr));
  WriteFile(dir + "/file", "x");

  const std::vector<std::string> fromTree = List();
  // Switches to asking each entry, so that both ways run over the same unchanged folder. The reset
  // puts the usual way back before the count is taken.
  TANETestAnswer("TANEShareSnapList.per_entry", 1);
  const std::vector<std::string> perEntry = List();
  TANETestReset();
  EXPECT_EQ(perEntry, fromTree);
  // Fatal, because the lines below index into the list and would run past its end if it were
  // shorter.
  ASSERT_EQ(4u, fromTree.size());
  // Newest first holds for foreign entries too: writable was made last, tool-snap just before it,
  // then the two snapshots of the platform.
  EXPECT_EQ("writable", fromTree[0]);
  EXPECT_EQ("tool-snap", fromTree[1]);
  EXPECT_EQ((std::vector<std::string>{made[1], made[0]}),
            std::vector<std::string>(fromTree.begin() + 2, fromTree.end()));
  int count = 0;
  EXPECT_EQ(0, TANEShareSnapGetSnapCount(share_, &count, 0));
  EXPECT_EQ(4, count);

  btrfs_util_delete_subvolume((dir + "/plain/nested").c_str(), 0);
  btrfs_util_delete_subvolume((dir + "/writable").c_str(), 0);
  btrfs_util_delete_subvolume((dir + "/tool-snap").c_str(), 0);
  for (int i = 0; i < 70; ++i)
    btrfs_util_delete_subvolume((others + "/" + std::to_string(i)).c_str(), 0);
}

TEST_F(SnapshotTest, DeleteGivesOneResultPerSnapshot) {
  std::string a = Take(), locked = Take({"lock", "true"}), b = Take();
  tane::ListOwner list(KLIBCSzListAlloc(4));
  // The last name carries a path. It has to be reported as not found, not followed out of the
  // snapshot's place.
  for (const auto& n : {a, locked, b, std::string("no-such"), std::string("../docs")})
    KLIBCSzListPush(list.addr(), n.c_str());
  tane::MResultOwner result(KLIBCMResultAlloc(4));
  // One failing entry makes the whole call return -1, but the rest is still carried out: b stands
  // after the locked snapshot and is deleted all the same. Result i belongs to list item i, so
  // callers must read the results and not just the return value.
  EXPECT_EQ(-1, TANEShareSnapDelete(share_, list.get(), result.addr()));
  const int kWant[] = {0, TANE_ERR_READ_ONLY, 0, TANE_ERR_SNAP_NOT_FOUND, TANE_ERR_SNAP_NOT_FOUND};
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(kWant[i], KLIBCMResultGetCoreErrorByIndex(result.get(), i)) << i;
  EXPECT_FALSE(Exists(vol_ + "/@sharesnap/docs/" + a));
  EXPECT_FALSE(Exists(vol_ + "/@sharesnap/docs/" + b));
  EXPECT_EQ(std::vector<std::string>{locked}, List());
  EXPECT_TRUE(Exists(share_->szPath));
}

TEST_F(SnapshotTest, AttributesAndSettings) {
  std::string name = Take();
  tane::HashOwner set(KLIBCSzHashAlloc(4));
  KLIBCSzHashSetValue(set.addr(), "desc", "weekly");
  KLIBCSzHashSetValue(set.addr(), "lock", "true");
  EXPECT_EQ(0, TANEShareSnapAttrMultiSet(share_, name.c_str(), set.get()));
  // "yes" is not accepted for lock. The read further down still gives "true", so a refused set
  // leaves the stored value alone.
  KLIBCSzHashSetValue(set.addr(), "lock", "yes");
  EXPECT_EQ(-1, TANEShareSnapAttrMultiSet(share_, name.c_str(), set.get()));
  EXPECT_EQ(TANE_ERR_BAD_PARAM, KLIBCErrGet());
  // The hash still holds the bad lock value, yet the expected error is the missing snapshot, so
  // existence is checked before the values.
  EXPECT_EQ(-1, TANEShareSnapAttrMultiSet(share_, "GMT+0000-2000.01.01-00.00.00", set.get()));
  EXPECT_EQ(TANE_ERR_SNAP_NOT_FOUND, KLIBCErrGet());
  tane::HashOwner got;
  ASSERT_EQ(0, TANEShareSnapAttrGet(share_, name.c_str(), got.addr()));
  EXPECT_STREQ("weekly", KLIBCSzHashGetValue(got.get(), "desc"));
  EXPECT_STREQ("true", KLIBCSzHashGetValue(got.get(), "lock"));

  char buf[64];
  // ConfGet has three answers: 0 when the setting is not there, 1 when it was read, and -1 when
  // the share itself is unknown.
  EXPECT_EQ(0, TANEShareSnapConfGet("docs", "schedule_task_id", buf, sizeof(buf)));
  tane::HashOwner conf(KLIBCSzHashAlloc(4));
  KLIBCSzHashSetValue(conf.addr(), "schedule_task_id", "7");
  KLIBCSzHashSetValue(conf.addr(), "local_time_format", "false");
  // Written as DOCS and read back as docs: the share name is matched without regard to case.
  EXPECT_EQ(0, TANEShareSnapConfUpdate("DOCS", 0, conf.get()));
  EXPECT_EQ(1, TANEShareSnapConfGet("docs", "schedule_task_id", buf, sizeof(buf)));
  EXPECT_STREQ("7", buf);
  tane::HashOwner all;
  EXPECT_EQ(2, TANEShareSnapConfList("docs", all.addr()));
  EXPECT_EQ(-1, TANEShareSnapConfGet("nosuch", "schedule_task_id", buf, sizeof(buf)));
  EXPECT_EQ(TANE_ERR_SHARE_NOT_FOUND, KLIBCErrGet());
}

TEST_F(SnapshotTest, BrowsingBindsTheSnapshotFolderReadOnly) {
  std::string name = Take();
  ASSERT_EQ(0, TANEShareSnapBind(share_));
  EXPECT_EQ(0, TANEShareSnapBind(share_));  // already bound
  EXPECT_TRUE(Exists(share_->szPath + "/#snapshot/" + name));
  // The folder must be missing first, otherwise the mkdir below could fail because it exists and
  // not because the binding is read-only.
  EXPECT_NE(0, access((share_->szPath + "/#snapshot/x").c_str(), F_OK));
  EXPECT_EQ(-1, mkdir((share_->szPath + "/#snapshot/x").c_str(), 0755));
  EXPECT_EQ(EROFS, errno);
  tane::ShareOwner stored;
  ASSERT_EQ(0, TANEShareGet("docs", stored.addr()));
  // Binding also sets a flag in the stored record, which is why the record is read afresh here
  // instead of using share_.
  EXPECT_TRUE(stored->fStatus & TANE_SHARE_ST_SNAP_BROWSE);
  // 1 means a binding was removed, 0 that there was none. Unbinding takes the #snapshot folder
  // away as well.
  EXPECT_EQ(1, TANEShareSnapUnbind(share_));
  EXPECT_EQ(0, TANEShareSnapUnbind(share_));
  EXPECT_FALSE(Exists(share_->szPath + "/#snapshot"));
}

TEST_F(SnapshotTest, RetentionKeepsTheNewestAndTheLocked) {
  std::string oldLocked = Take({"lock", "true"});
  std::string a = Take(), b = Take(), c = Take();
  EXPECT_EQ(0, TANERETENTIONApplyShare(share_));  // no policy: keeps all
  ASSERT_EQ(0, TANERETENTIONSetShare("docs", 2, 0));
  char* text = nullptr;
  ASSERT_EQ(0, TANERETENTIONGetRetentionInfoStr("Share#", "docs", &text));
  EXPECT_STREQ("{\"keep_count\":2,\"keep_days\":0}", text);
  // The text was allocated by the call and is the caller's to release.
  KLIBCStrPut(text);
  // From newest to oldest there are c, b, a and oldLocked. A count of 2 keeps c and b, a is
  // removed, and oldLocked stays because of its lock, so the return value 1 is the number removed.
  EXPECT_EQ(1, TANERETENTIONApplyShare(share_));
  EXPECT_EQ((std::vector<std::string>{c, b, oldLocked}), List());
  // The count of 1 alone would drop b, but the one-day rule keeps it. A snapshot goes only when
  // neither rule holds it.
  ASSERT_EQ(0, TANERETENTIONSetShare("docs", 1, 1));  // everything is younger than a day
  EXPECT_EQ(0, TANERETENTIONApplyShare(share_));
  // Two zeros clear the policy, and asking for its text then gives 1 instead of 0.
  ASSERT_EQ(0, TANERETENTIONSetShare("docs", 0, 0));
  EXPECT_EQ(1, TANERETENTIONGetRetentionInfoStr("Share#", "docs", &text));
}

TEST_F(SnapshotTest, RestoreRollsDataAndSettingsBack) {
  WriteFile(share_->szPath + "/a.txt", "old");
  std::string name = Take();
  WriteFile(share_->szPath + "/a.txt", "new");
  WriteFile(share_->szPath + "/b.txt", "later");
  share_->szComment = "changed";
  ASSERT_EQ(0, TANEShareUpdate(share_));

  // With 1 as the last argument the share's settings go back too: the comment was saved as
  // "changed" after the snapshot, and the stored record has an empty one afterwards.
  ASSERT_EQ(0, TANEShareSnapRestore(share_, name.c_str(), 1)) << std::hex << KLIBCErrGet();
  EXPECT_EQ("old", ReadFile(share_->szPath + "/a.txt"));
  EXPECT_FALSE(Exists(share_->szPath + "/b.txt"));
  // The restored path must again be a subvolume, since a share on a plain folder cannot have
  // snapshots.
  EXPECT_EQ(BTRFS_UTIL_OK, btrfs_util_is_subvolume(share_->szPath.c_str()));
  tane::ShareOwner stored;
  ASSERT_EQ(0, TANEShareGet("docs", stored.addr()));
  EXPECT_EQ("", stored->szComment);
  char buf[128];
  EXPECT_EQ(1, TANEShareSnapConfGet("docs", "last_restore", buf, sizeof(buf)));
  EXPECT_EQ(name, buf);
  EXPECT_EQ(-1, TANEShareSnapRestore(share_, "GMT+0000-2000.01.01-00.00.00", 0));
  EXPECT_EQ(TANE_ERR_SNAP_NOT_FOUND, KLIBCErrGet());
}

TEST_F(SnapshotTest, SnapshotsFollowARenamedShare) {
  std::string name = Take({"desc", "kept"});
  ASSERT_EQ(0, TANEShareSnapConfSet("docs", "local_time_format", "true"));
  share_->szName = "papers";
  ASSERT_EQ(0, TANEShareUpdate(share_));
  // Called once the record is saved under its new name; the old name is passed separately because
  // share_ no longer holds it.
  ASSERT_EQ(0, TANEShareSnapShareRenamed(share_, "docs"));
  // The snapshot keeps its own name and attributes; the folder around it and the settings move to
  // the new share name.
  EXPECT_EQ(std::vector<std::string>{name}, List());
  EXPECT_FALSE(Exists(vol_ + "/@sharesnap/docs"));
  tane::HashOwner attrs;
  ASSERT_EQ(0, TANEShareSnapAttrGet(share_, name.c_str(), attrs.addr()));
  EXPECT_STREQ("kept", KLIBCSzHashGetValue(attrs.get(), "desc"));
  char buf[16];
  EXPECT_EQ(1, TANEShareSnapConfGet("papers", "local_time_format", buf, sizeof(buf)));
  // An old name without snapshots is a success with nothing to do.
  EXPECT_EQ(0, TANEShareSnapShareRenamed(share_, "never-had-snapshots"));
}

TEST_F(SnapshotTest, PurgeRemovesSnapshotsSettingsAndTask) {
  // The lock that stops a delete does not stop a purge.
  Take({"lock", "true"});
  Take();
  ASSERT_EQ(0, TANEShareSnapBind(share_));
  tane::SchedTaskOwner task(TANESchedTaskAllocFast());
  ASSERT_EQ(0, TANESchedTaskSave(task.get()));
  // The settings hold the task's id, which ties the task to the share and lets the purge remove
  // it.
  ASSERT_EQ(0, TANEShareSnapConfSet("docs", "schedule_task_id", std::to_string(task->id).c_str()));
  const std::string lockFile =
      tane::RootPath("/var/run/tane/sharesnap/" + share_->szUuid + ".lock");
  ASSERT_TRUE(Exists(lockFile));  // made by the snapshots taken
  ASSERT_EQ(0, TANEShareSnapPurge(share_, TANE_SNAP_PURGE_CONF));
  EXPECT_FALSE(Exists(vol_ + "/@sharesnap/docs"));
  EXPECT_FALSE(Exists(lockFile));
  EXPECT_EQ(0, TANEShareSnapIsBound(share_));
  EXPECT_EQ(-1, TANESchedTaskLoad(task.get(), task->id));
  char buf[64];
  // The answer is 0 and not -1: the settings are gone, while the share's record is still there.
  EXPECT_EQ(0, TANEShareSnapConfGet("docs", "schedule_task_id", buf, sizeof(buf)));
}

}  // namespace

// The count limit holds exactly: with snapshot_max_count 3 the third snapshot is made and
// the fourth refused, with nothing made for it.
TEST_F(SnapshotTest, CountLimitRefusesOnlyBeyondIt) {
  ASSERT_EQ(0, KLIBCFileSetKeyValue("/etc/taneinfo.conf", "snapshot_max_count", "3"));
  char buf[1024];
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(0, TANEShareSnapCreate(share_, buf, sizeof(buf), nullptr)) << "snapshot " << i + 1;
  }
  // The creates before this one met 0, 1 and 2 snapshots; this one meets 3, which equals the
  // limit, and is refused.
  EXPECT_EQ(-1, TANEShareSnapCreate(share_, buf, sizeof(buf), nullptr));
  EXPECT_EQ(TANE_ERR_SNAP_TOO_MANY, KLIBCErrGet());
  EXPECT_EQ(3u, List().size());
}
