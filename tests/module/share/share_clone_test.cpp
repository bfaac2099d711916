// clone of "TANE.Core.Share": a btrfs snapshot on the source's file system, a copy
// elsewhere, encrypted sources, the parameter and name checks, the platform error table,
// the events, and clones that fail midway or are killed.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "module/share/share_clone_fixture.h"
#include "support/file_read.h"
#include "tane/crypto/crypto.h"
#include "tane/base/error.h"
#include "tane/share/record.h"
#include "tane/base/root.h"
#include "tane/service/service.h"
#include "tane/share/attr.h"
#include "tane/base/testing.h"

namespace tane_test {
namespace {

// Runs the module's clone request against real volumes and checks the answer code, the share
// record, the files on disk and the newest share event. Where source and target share a btrfs file
// system the clone must be a snapshot; elsewhere it is a copy, built under a name beginning with
// "@clone" that must be gone when the request ends. Refused or failed clones must leave no share
// record behind. Shares, mounts and test settings carry over between the steps of one test, so the
// order of those steps matters.
class CloneTest : public CloneTestBase {};

// Creates or replaces the file. The temporary stream is closed at the end of the statement, so the
// text is in the file before the next step clones or snapshots it.
void Write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

TEST_F(CloneTest, BtrfsLiveAndSnapshotAreIndependentWritableSubvolumes) {
  std::string vol = BtrfsVolume();
  if (vol.empty()) GTEST_SKIP() << "no btrfs";
  ASSERT_TRUE(Create("src", vol)["success"].asBool());
  Write(vol + "/src/a.txt", "then");
  // Permissions and file text are set before the snapshot and changed after it. A clone that takes
  // either from the wrong moment then shows: "old" must have guest denied and ACL mode on, "live"
  // the later lists and ACL mode off.
  SetPerms("src", "guest", "admin", "", true);
  std::string snap = TakeSnapshot("src");
  SetPerms("src", "", "admin,@staff", "guest", false);
  Write(vol + "/src/a.txt", "now");
  Write(vol + "/src/b.txt", "later");

  Json::Value live = Clone("live", "src", vol);
  ASSERT_TRUE(live["success"].asBool()) << live;
  EXPECT_EQ("live", live["data"]["name"].asString());
  // Checked right after each clone, because LastEvent sees just the newest share event. A live
  // clone and a clone from a snapshot write different events, and the second also names the
  // snapshot.
  EXPECT_EQ("13C00009 live|src||", LastEvent());
  Json::Value old = Clone("old", "src", vol, snap.c_str());
  ASSERT_TRUE(old["success"].asBool()) << old;
  EXPECT_EQ("13C00007 old|" + snap + "|src|", LastEvent());

  const std::string snapPath = vol + "/@sharesnap/src/" + snap;
  for (const char* name : {"live", "old"}) {
    SCOPED_TRACE(name);
    std::string path = vol + "/" + name;
    // A snapshot of the source's subvolume or of the snapshot, not a copy.
    struct btrfs_util_subvolume_info made, of;
    ASSERT_EQ(BTRFS_UTIL_OK, btrfs_util_subvolume_info(path.c_str(), 0, &made));
    // The live clone must descend from the source's own subvolume, the old one from the stored
    // snapshot.
    const std::string origin = std::string(name) == "live" ? vol + "/src" : snapPath;
    ASSERT_EQ(BTRFS_UTIL_OK, btrfs_util_subvolume_info(origin.c_str(), 0, &of));
    // btrfs records in parent_uuid the uuid of the subvolume a snapshot was taken from. A new
    // subvolume filled by copying would hold the same files but not this link.
    EXPECT_EQ(0, memcmp(made.parent_uuid, of.uuid, sizeof(of.uuid))) << "not a snapshot";
    // Starts as true, the opposite of what is expected, so a query that leaves it untouched cannot
    // pass. The check of the stored snapshot below starts from false for the same reason.
    bool ro = true;
    EXPECT_EQ(BTRFS_UTIL_OK, btrfs_util_get_subvolume_read_only(path.c_str(), &ro));
    EXPECT_FALSE(ro);
    tane::ShareOwner s(Record(name));
    ASSERT_NE(nullptr, s.get());
    EXPECT_EQ(path, s->szPath);
  }
  // Permissions: the source's now, or those saved with the snapshot.
  EXPECT_EQ("|admin,@staff|guest|0", Perms("live"));
  EXPECT_EQ("guest|admin||1", Perms("old"));
  EXPECT_EQ("now", ReadFileBytes(vol + "/live/a.txt"));
  EXPECT_EQ("later", ReadFileBytes(vol + "/live/b.txt"));
  EXPECT_EQ("then", ReadFileBytes(vol + "/old/a.txt"));
  EXPECT_FALSE(Exists(vol + "/old/b.txt"));
  // The snapshot is still read-only and as it was; the clones have no snapshots.
  bool ro = false;
  EXPECT_EQ(BTRFS_UTIL_OK, btrfs_util_get_subvolume_read_only(snapPath.c_str(), &ro));
  EXPECT_TRUE(ro);
  EXPECT_EQ("then", ReadFileBytes(snapPath + "/a.txt"));
  EXPECT_FALSE(Exists(vol + "/@sharesnap/live"));
  EXPECT_FALSE(Exists(vol + "/@sharesnap/old"));
  // Later writes to one are not seen in the other.
  Write(vol + "/live/a.txt", "clone's");
  Write(vol + "/old/a.txt", "old clone's");
  Write(vol + "/src/c.txt", "source's");
  EXPECT_EQ("now", ReadFileBytes(vol + "/src/a.txt"));
  EXPECT_EQ("then", ReadFileBytes(snapPath + "/a.txt"));
  EXPECT_FALSE(Exists(vol + "/live/c.txt"));
  EXPECT_FALSE(Exists(vol + "/old/c.txt"));
  EXPECT_TRUE(Leftovers(vol, "@clone").empty());
  // Onto another registered volume of the same file system: a snapshot too.
  std::string other = BtrfsDir("clone-other");
  AddVolume(TANE_VOL_INTERNAL, other);
  ASSERT_TRUE(Clone("far", "src", other)["success"].asBool());
  struct btrfs_util_subvolume_info far, src;
  ASSERT_EQ(BTRFS_UTIL_OK, btrfs_util_subvolume_info((other + "/far").c_str(), 0, &far));
  ASSERT_EQ(BTRFS_UTIL_OK, btrfs_util_subvolume_info((vol + "/src").c_str(), 0, &src));
  EXPECT_EQ(0, memcmp(far.parent_uuid, src.uuid, sizeof(src.uuid))) << "not a snapshot";
  // The share is deleted through the module before its volume's folder is removed, so no record is
  // left pointing into a missing tree.
  Json::Value p;
  p["name"] = "far";
  EXPECT_TRUE(Share("delete", p)["success"].asBool());
  RemoveTree(other);
}

// A tree with what a copy must keep: modes, owners, times, an ACL attribute, a link that
// points outside the folder.
void MakeRichTree(const std::string& root, const std::string& outside) {
  mkdir((root + "/dir").c_str(), 0750);
  // 300003 bytes with a distinct ending, so a copy that stops early differs in size and in hash.
  Write(root + "/dir/file.bin", std::string(300000, 'x') + "end");
  Write(root + "/plain.txt", "plain");
  // chmod sets the mode exactly, whereas the modes given to mkdir and mkfifo pass through the
  // umask.
  chmod((root + "/plain.txt").c_str(), 0604);
  // Numeric ids unlike those of the test process: a copy that leaves new files with their creator
  // as owner is noticed.
  chown((root + "/dir/file.bin").c_str(), 1234, 5678);
  // The value holds control bytes and, through sizeof, the closing zero. It has to be copied by
  // length, not as text.
  const char acl[] = "\x01\x02binary acl";
  setxattr((root + "/dir").c_str(), "user.tane.acl", acl, sizeof(acl), 0);
  setxattr((root + "/plain.txt").c_str(), "user.tane.acl", acl, sizeof(acl), 0);
  symlink(outside.c_str(), (root + "/out-link").c_str());
  // A pipe must be made anew and not read: opening one for reading waits until a writer comes.
  mkfifo((root + "/dir/pipe").c_str(), 0640);
  // The first entry is the access time, the second the modification time. TreePicture compares the
  // second alone, as 1500000000.987654321, so a copy that keeps whole seconds only is caught.
  struct timespec t[2] = {{1600000000, 123456789}, {1500000000, 987654321}};
  // Times are set after the last entry is made, since adding an entry to a folder changes that
  // folder's modification time.
  for (const char* p : {"/dir/file.bin", "/plain.txt", "/dir/pipe", "/dir"})
    utimensat(AT_FDCWD, (root + p).c_str(), t, AT_SYMLINK_NOFOLLOW);
  // Without AT_SYMLINK_NOFOLLOW this would change the time of the file outside and not that of the
  // link.
  utimensat(AT_FDCWD, (root + "/out-link").c_str(), t, AT_SYMLINK_NOFOLLOW);
}

TEST_F(CloneTest, CopyBetweenBtrfsAndDirectoryVolumesKeepsEverything) {
  std::string bvol = BtrfsVolume();
  if (bvol.empty()) GTEST_SKIP() << "no btrfs";
  std::string dvol = AddVolume();
  std::string outside = env_.root().MakeDir("outside") + "/target.txt";
  Write(outside, "do not touch");
  ASSERT_TRUE(Create("src", bvol)["success"].asBool());
  MakeRichTree(bvol + "/src", outside);
  // A bound "#snapshot" is no data of the folder.
  TakeSnapshot("src");
  tane::ShareOwner s(Record("src"));
  ASSERT_EQ(0, TANEShareSnapBind(s.get()));
  // Taken after the bind, so the picture shows the source as the clone finds it. The snapshot
  // entry and what lies below it are then dropped, because the copy must not have them.
  auto source = TreePicture(bvol + "/src");
  source.erase("#snapshot");
  // The prefix is ten characters with its slash, so a name that merely starts with "#snapshot"
  // stays. erase returns the next entry, which keeps the loop valid while it removes.
  for (auto it = source.begin(); it != source.end();)
    it = it->first.compare(0, 10, "#snapshot/") == 0 ? source.erase(it) : std::next(it);

  Json::Value there = Clone("there", "src", dvol);
  ASSERT_TRUE(there["success"].asBool()) << there;
  EXPECT_EQ(BTRFS_UTIL_ERROR_NOT_BTRFS, btrfs_util_is_subvolume((dvol + "/there").c_str()));
  EXPECT_EQ("", PictureDiffText(source, TreePicture(dvol + "/there")));
  // The second copy starts from the first but is compared with the original picture, so a loss in
  // either direction shows. The target must be a subvolume again although it was filled by
  // copying.
  Json::Value back = Clone("back", "there", bvol);
  ASSERT_TRUE(back["success"].asBool()) << back;
  EXPECT_EQ(BTRFS_UTIL_OK, btrfs_util_is_subvolume((bvol + "/back").c_str()));
  EXPECT_EQ("", PictureDiffText(source, TreePicture(bvol + "/back")));
  // The link is a link still, and what it points at was not copied over or changed.
  struct stat st;
  // lstat looks at the link itself; stat would follow it and report the target.
  ASSERT_EQ(0, lstat((dvol + "/there/out-link").c_str(), &st));
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ("do not touch", ReadFileBytes(outside));
  EXPECT_TRUE(Leftovers(dvol, "@clone").empty());
  EXPECT_TRUE(Leftovers(bvol, "@clone").empty());
}

TEST_F(CloneTest, LiveDirectoryCopyLeavesOutWhatIsMountedInside) {
  std::string vol = AddVolume();
  ASSERT_TRUE(Create("src", vol)["success"].asBool());
  Write(vol + "/src/kept.txt", "kept");
  std::string inner = vol + "/src/mnt";
  ASSERT_EQ(0, mkdir(inner.c_str(), 0755));
  ASSERT_EQ(0, mount("tane-test", inner.c_str(), "tmpfs", 0, "size=1m"));
  // Listed after the mount succeeds, so that TearDown detaches it.
  mounts_.push_back(inner);
  // Written after the mount, so the file lies in the tmpfs and not in the source folder beneath.
  // The check below is on this file; whether an empty "mnt" appears in the copy is left open.
  Write(inner + "/other-fs.txt", "not data");
  ASSERT_TRUE(Clone("copy", "src", vol)["success"].asBool());
  EXPECT_EQ("kept", ReadFileBytes(vol + "/copy/kept.txt"));
  EXPECT_FALSE(Exists(vol + "/copy/mnt/other-fs.txt"));
}

TEST_F(CloneTest, EncryptedSourceGivesALockedCloneThatOpensWithItsPassword) {
  TANE_REQUIRE_FUSE();
  // Both rounds use the same share names, so the deletes at the end are needed before the second
  // round can create them again.
  for (bool onBtrfs : {true, false}) {
    SCOPED_TRACE(onBtrfs ? "btrfs" : "directory");
    std::string vol = onBtrfs ? BtrfsVolume() : AddVolume();
    // Goes on to the next round instead of skipping the test, so the directory case still runs
    // where btrfs is not available.
    if (vol.empty()) continue;
    Json::Value info(Json::objectValue);
    info["encryption"] = true;
    info["enc_passwd"] = "source secret";
    ASSERT_TRUE(Create("vault", vol, info)["success"].asBool());
    Write(vol + "/vault/report.txt", "secret report");
    // A wrong password, or encryption asked of a plain source: refused, nothing made.
    Json::Value wrong = info;
    wrong["enc_passwd"] = "not the one";
    EXPECT_EQ(3300, Code(Clone("copy", "vault", vol, nullptr, wrong)));
    EXPECT_FALSE(HasShare("copy"));
    EXPECT_FALSE(Exists(vol + "/@copy@"));
    ASSERT_TRUE(Create("plain", vol)["success"].asBool());
    // The same request that is valid for "vault" gets 3303 for a plain source, so a clone cannot
    // add encryption.
    EXPECT_EQ(3303, Code(Clone("copy", "plain", vol, nullptr, info)));
    EXPECT_FALSE(HasShare("copy"));

    // A recycle bin asked of the locked clone is not made in its mount point.
    info["enable_recycle_bin"] = true;
    Json::Value made = Clone("copy", "vault", vol, nullptr, info);
    ASSERT_TRUE(made["success"].asBool()) << made;
    tane::ShareOwner s(Record("copy"));
    ASSERT_NE(nullptr, s.get());
    int locked = 0;
    EXPECT_EQ(0, KLIBShareIsEncryptedGet(s.get(), &locked));
    EXPECT_EQ(1, locked);
    // While the clone is locked its folder must not show the file in clear.
    EXPECT_FALSE(Exists(vol + "/copy/report.txt"));
    EXPECT_NE(0, TANEShareEncShareMount("copy", "not the one"));
    // The error is read directly after the failed mount, before another platform call can replace
    // it.
    EXPECT_EQ(0x1B00, KLIBCErrGet());
    // Opening with the source's password and reading the text back shows that both the key and the
    // data came across.
    ASSERT_EQ(0, TANEShareEncShareMount("copy", "source secret"));
    EXPECT_EQ("secret report", ReadFileBytes(vol + "/copy/report.txt"));
    // Both are unmounted before the deletes, so no mount is still in use when the shares go.
    TANEShareEncShareUnmount("copy");
    TANEShareEncShareUnmount("vault");
    for (const char* n : {"copy", "vault", "plain"}) {
      Json::Value p;
      p["name"] = n;
      Share("delete", p);
    }
  }
}

TEST_F(CloneTest, ParametersNamesAndLimits) {
  std::string vol = AddVolume();
  ASSERT_TRUE(Create("src", vol)["success"].asBool());
  Write(vol + "/src/a.txt", "a");
  static const struct {
    const char* what;
    Json::Value params;
  } kBad[] = {
      {"no name_org",
       [] {
         // The lambda runs while the table is set up, so each row holds a finished request. This
         // one has a name but lacks the source.
         Json::Value p;
         p["shareinfo"]["name"] = "x";
         return p;
       }()},
      {"shareinfo not an object",
       [] {
         Json::Value p;
         p["shareinfo"] = "x";
         return p;
       }()},
      {"snapshot not a string",
       [] {
         Json::Value p;
         // Both names are valid here, which leaves the number in "snapshot" as the reason for the
         // 403.
         p["shareinfo"]["name"] = "x";
         p["shareinfo"]["name_org"] = "src";
         p["snapshot"] = 7;
         return p;
       }()},
  };
  const size_t eventsBefore = Events().size();
  for (const auto& c : kBad) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(403, Code(Share("clone", c.params)));
  }
  EXPECT_EQ(eventsBefore, Events().size()) << "a parameter failure wrote an event";
  // A slash, a leading "@" and a length of 65 characters are each refused with 3319, before a
  // folder is made.
  for (const std::string& name : {std::string("a/b"), std::string("@x"), std::string(65, 'n')}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(3319, Code(Clone(name, "src", vol)));
  }
  // A taken name is found without regard to case, so "SRC" collides with "src".
  for (const char* name : {"src", "SRC"}) EXPECT_EQ(3301, Code(Clone(name, "src", vol)));
  // Empty snapshot: the live folder; the new name is stored in its normal form.
  const std::string nfd = "Cafe\xCC\x81";
  // The name sent ends in a plain e followed by the combining accent, bytes CC 81. The stored name
  // has the single character, bytes C3 A9, and the folder, the record and the event must all use
  // it.
  Json::Value made = Clone(nfd, "src", vol, "");
  ASSERT_TRUE(made["success"].asBool()) << made;
  EXPECT_TRUE(HasShare("Caf\xC3\xA9"));
  EXPECT_EQ("a", ReadFileBytes(vol + "/Caf\xC3\xA9/a.txt"));
  EXPECT_EQ("13C00009 Caf\xC3\xA9|src||", LastEvent());
  // The recycle bin is made when asked.
  Json::Value info(Json::objectValue);
  info["enable_recycle_bin"] = true;
  ASSERT_TRUE(Clone("binned", "src", vol, nullptr, info)["success"].asBool());
  EXPECT_TRUE(Exists(vol + "/binned/#recycle"));
  // A missing source: 3300 with the failure event of the two names.
  EXPECT_EQ(3300, Code(Clone("orphan", "nosuch", vol)));
  EXPECT_EQ("13C0000A orphan|nosuch||", LastEvent());
  // At the limit, 3309 comes before the feasibility check, even with a conflict.
  ASSERT_EQ(0, TANEFeasibilityRuleAdd(27, "src", TANE_FEASIBILITY_HARD, "in use by backup"));
  // The hard rule on "src" stops the clone with 3343, and its text is returned in the answer under
  // the source's name.
  Json::Value conflict = Clone("held", "src", vol);
  EXPECT_EQ(3343, Code(conflict));
  EXPECT_EQ("in use by backup", conflict["error"]["errors"]["hard"]["src"][0].asString())
      << conflict;
  EXPECT_FALSE(HasShare("held"));
  // Three shares exist by now: "src", the accented one and "binned". A limit of 3 is therefore
  // reached, and the answer changes to 3309 though the rule still stands.
  SetConf("maxshares", "3");
  EXPECT_EQ(3309, Code(Clone("held", "src", vol)));
  // The limit is raised and the rule cleared first, because 3309 or 3343 could otherwise come in
  // place of the lock's 3328.
  SetConf("maxshares", "16");
  TANEFeasibilityRuleClear(27);
  // The encryption job's lock file holds clones off, with the form error.
  std::ofstream(env_.root().Path("/tmp/enc.share.lock")) << "";
  Json::Value held = Clone("held", "src", vol);
  EXPECT_EQ(3328, Code(held));
  EXPECT_NE(std::string::npos, held.toStyledString().find("error_apply_occupied")) << held;
  EXPECT_FALSE(HasShare("held"));
}

TEST_F(CloneTest, PlatformErrorsMapToTheirCodes) {
  std::string bvol = BtrfsVolume();
  if (bvol.empty()) GTEST_SKIP() << "no btrfs";
  std::string dvol = AddVolume();
  std::string ram = MountedVolume("ramfs", "");
  ASSERT_FALSE(ram.empty());
  ASSERT_TRUE(Create("src", bvol)["success"].asBool());
  ASSERT_TRUE(Create("acl", dvol)["success"].asBool());
  SetPerms("acl", "guest", "admin", "", true);
  // A folder without a share record: the name is free in the share list but not on the disk.
  ASSERT_EQ(0, mkdir((dvol + "/taken").c_str(), 0755));
  std::string snap = TakeSnapshot("src");
  struct Case {
    const char* what;
    std::string name, from, vol;
    int code;
  };
  // An empty volume makes Clone leave out vol_path altogether. The "loose" folder exists but was
  // not registered, and both give 3304.
  std::vector<Case> cases = {
      {"no vol_path", "nowhere", "src", "", 3304},
      {"unregistered volume", "outside", "src", env_.root().MakeDir("loose"), 3304},
      {"folder already there", "taken", "src", dvol, 3312},
      {"acl onto a volume without xattrs", "acl2", "acl", ram, 3302},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.code, Code(Clone(c.name, c.from, c.vol)));
    EXPECT_FALSE(HasShare(c.name));
    EXPECT_TRUE(Leftovers(c.vol.empty() ? dvol : c.vol, "@clone").empty());
  }
  // Busy: another snapshot operation holds the source, or its snapshot actions are blocked.
  tane::ShareOwner s(Record("src"));
  std::string lockPath = tane::RootPath("/var/run/tane/sharesnap/" + s->szUuid + ".lock");
  int fd = open(lockPath.c_str(), O_RDWR | O_CREAT, 0600);
  // flock belongs to the open file, not to the process, so a second open of the same lock file
  // conflicts even within this process.
  ASSERT_EQ(0, flock(fd, LOCK_EX));
  EXPECT_EQ(3330, Code(Clone("busy", "src", bvol)));
  // Closing drops the lock. The next 3330 then has to come from the blocked status and not from
  // the lock.
  close(fd);
  s->fStatus |= TANE_SHARE_ST_SNAP_BLOCKED;
  ASSERT_EQ(0, TANEShareUpdate(s.get()));
  EXPECT_EQ(3330, Code(Clone("busy", "src", bvol, snap.c_str())));
  // Cleared and saved before the snapshot names are tried, or the block could answer 3330 ahead of
  // their 3300.
  s->fStatus &= ~TANE_SHARE_ST_SNAP_BLOCKED;
  ASSERT_EQ(0, TANEShareUpdate(s.get()));
  EXPECT_FALSE(HasShare("busy"));
  // A missing snapshot, or a name that is a path: 3300, the failure event, nothing made.
  for (const char* bad : {"GMT+0000-2000.01.01-00.00.00", "../other/x", ".."}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(3300, Code(Clone("fromsnap", "src", bvol, bad)));
    // The event repeats the snapshot name as it was sent, even when it is a path.
    EXPECT_EQ("13C00008 fromsnap|" + std::string(bad) + "|src|", LastEvent());
    EXPECT_FALSE(HasShare("fromsnap"));
    EXPECT_FALSE(Exists(bvol + "/fromsnap"));
  }
  // The one code that no real state makes here: a name the platform refuses.
  TANETestFailNext("TANEShareClone", 0x1200);
  EXPECT_EQ(3305, Code(Clone("refused", "src", bvol)));
  EXPECT_TRUE(Leftovers(bvol, "@clone").empty());
}

TEST_F(CloneTest, ACopyThatRunsOutOfSpaceLeavesNothing) {
  std::string src = AddVolume();
  std::string small = MountedVolume("tmpfs", "size=512k");
  ASSERT_FALSE(small.empty());
  ASSERT_TRUE(Create("big", src)["success"].asBool());
  // Four files of 300000 bytes against 512k, which is 524288 bytes: the first fits, the second
  // already goes over. The copy thus fails with part of its data written, and that part must go
  // too.
  for (int i = 0; i < 4; ++i) Write(src + "/big/f" + std::to_string(i), std::string(300000, 'b'));
  EXPECT_EQ(3300, Code(Clone("nofit", "big", small)));
  EXPECT_FALSE(HasShare("nofit"));
  EXPECT_FALSE(Exists(small + "/nofit"));
  EXPECT_TRUE(Leftovers(small, "@clone").empty());
}

TEST_F(CloneTest, AKilledCopyIsRemovedByTheNextClone) {
  std::string bvol = BtrfsVolume();
  if (bvol.empty()) GTEST_SKIP() << "no btrfs";
  std::string dvol = AddVolume();
  ASSERT_TRUE(Create("big", bvol)["success"].asBool());
  // 48 files of 2 << 20 bytes make 96 MiB, enough for the copy to last until the kill. Source and
  // target lie on different file systems, so that a quick snapshot is not possible.
  for (int i = 0; i < 48; ++i)
    Write(bvol + "/big/f" + std::to_string(i), std::string(2 << 20, 'k'));
  bool killedMidway = false;
  // The kill depends on timing, so it gets up to three attempts.
  for (int attempt = 0; attempt < 3 && !killedMidway; ++attempt) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      Json::Value answer = Clone("copy", "big", dvol);
      // _exit ends the child without running the fixture's cleanup, which would remove the volumes
      // the parent still uses.
      _exit(answer["success"].asBool() ? 0 : 1);
    }
    // Kill as soon as the copy has begun.
    for (int i = 0; i < 20000 && Leftovers(dvol, "@clone").empty(); ++i) usleep(100);
    // The temporary has just appeared; a short wait lets some data arrive so that the kill lands
    // inside the copy.
    usleep(20000);
    kill(pid, SIGKILL);
    int status = 0;
    // Waits until the child is gone, so it cannot still register the share after HasShare has
    // looked.
    waitpid(pid, &status, 0);
    killedMidway = WIFSIGNALED(status) && !HasShare("copy");
    if (!killedMidway) {
      // The child finished too early. Its share is deleted so that the next attempt finds the name
      // free.
      Json::Value p;
      p["name"] = "copy";
      Share("delete", p);
    }
  }
  ASSERT_TRUE(killedMidway) << "the copy finished before it could be killed";
  // Shows that there is something to clean up; without it the later checks for leftovers would
  // prove nothing.
  EXPECT_FALSE(Leftovers(dvol, "@clone").empty()) << "the killed copy left no temporary";
  Json::Value again = Clone("copy", "big", dvol);
  ASSERT_TRUE(again["success"].asBool()) << again;
  // f47 is the last of the files written, and its full content shows that the new clone did not
  // take over a half-written one.
  EXPECT_EQ(std::string(2 << 20, 'k'), ReadFileBytes(dvol + "/copy/f47"));
  EXPECT_TRUE(Leftovers(dvol, "@clone").empty());
  EXPECT_TRUE(Leftovers(bvol, "@clone").empty());
}

}  // namespace
}  // namespace tane_test
