// Snapshot `create`, `delete` and `set` on real btrfs, with their events and error codes.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "module/snapshot/snapshot_fixture.h"
#include "support/file_read.h"
#include "tane/base/list.h"
#include "tane/base/root.h"
#include "tane/base/testing.h"

namespace {

using tane_test::Exists;
using tane_test::ReadFile;
using tane_test::SnapshotModuleTest;
using tane_test::WriteFile;

// Exercises create, set and delete on a share that lives on a real btrfs volume, and compares the
// answer with what the platform holds afterwards: snapshot directories, stored attributes and
// logged events. Snapshots come either from the method under test or from the fixture's Take, and
// their names tie the answer, the path under @sharesnap/docs and the events together. CountEvents
// counts just the events whose first argument is "docs" and whose second is the given snapshot
// name, so events of other shares or snapshots don't disturb a count.
int CountEvents(const std::vector<TANELOGEVENT>& events, unsigned int id, const std::string& snap) {
  int n = 0;
  for (const auto& e : events) n += e.event == id && e.args[1] == snap && e.args[0] == "docs";
  return n;
}

TEST_F(SnapshotModuleTest, CreateWithoutSnapinfoTakesABareSnapshot) {
  WriteFile(share_->szPath + "/report.txt", "draft 1");
  Json::Value answer = Call("create", Params());
  ASSERT_TRUE(answer["success"].asBool()) << answer;
  const std::string name = answer["data"].asString();
  // The share changes after the snapshot, so reading "draft 1" below shows that the snapshot kept
  // the old content.
  WriteFile(share_->szPath + "/report.txt", "draft 2");

  const std::string path = vol_ + "/@sharesnap/docs/" + name;
  EXPECT_EQ("draft 1", ReadFile(path + "/report.txt"));
  bool ro = false;
  ASSERT_EQ(BTRFS_UTIL_OK, btrfs_util_get_subvolume_read_only(path.c_str(), &ro));
  EXPECT_TRUE(ro);
  // Read from the platform and not through list, because list reports lock as true when the
  // attribute is absent, which would hide that nothing was stored.
  tane::HashOwner attrs;
  ASSERT_EQ(0, TANEShareSnapAttrGet(share_, name.c_str(), attrs.addr()));
  EXPECT_EQ(nullptr, KLIBCSzHashGetValue(attrs.get(), "desc"));
  EXPECT_EQ(nullptr, KLIBCSzHashGetValue(attrs.get(), "lock"));
  EXPECT_EQ(1, CountEvents(Events(), 0x13C00001, name));
}

TEST_F(SnapshotModuleTest, CreateWithSnapinfoAndSet) {
  Json::Value p = Params();
  p["snapinfo"]["desc"] = "before upgrade";
  p["snapinfo"]["lock"] = true;
  p["snapinfo"]["hide"] = true;  // not a key of snapinfo: ignored
  Json::Value answer = Call("create", p);
  ASSERT_TRUE(answer["success"].asBool()) << answer;
  const std::string name = answer["data"].asString();

  Json::Value list = Params();
  list["additional"].append("desc");
  list["additional"].append("lock");
  // Version 2 is needed here, since version 1 leaves out snapshots with standard names.
  Json::Value entry = Call("list", list, 2)["data"]["snapshots"][0];
  EXPECT_EQ("before upgrade", entry["desc"].asString());
  EXPECT_TRUE(entry["lock"].asBool());

  Json::Value set = Params();
  set["snapshot"] = name;
  set["snapinfo"]["desc"] = "after";
  set["snapinfo"]["lock"] = false;
  EXPECT_TRUE(Call("set", set)["success"].asBool());
  entry = Call("list", list, 2)["data"]["snapshots"][0];
  EXPECT_EQ("after", entry["desc"].asString());
  EXPECT_FALSE(entry["lock"].asBool());
  tane::HashOwner attrs;
  ASSERT_EQ(0, TANEShareSnapAttrGet(share_, name.c_str(), attrs.addr()));
  // list never returns hide, so only the stored attributes can show that create dropped it.
  EXPECT_EQ(nullptr, KLIBCSzHashGetValue(attrs.get(), "hide"));

  // With valid snapinfo an unknown snapshot gives 3329. Once snapinfo is removed the same name
  // gives 403, so the parameter check comes before the lookup.
  set["snapshot"] = "GMT+0000-2001.01.01-00.00.00";
  EXPECT_EQ(3329, Call("set", set)["error"]["code"].asInt());
  set.removeMember("snapinfo");
  EXPECT_EQ(403, Call("set", set)["error"]["code"].asInt());
}

TEST_F(SnapshotModuleTest, CreateRefusalsChangeNothing) {
  std::string plainVol = env_.root().MakeDir("plainvol");
  other_ = tane_test::MakeSnapShare(plainVol, "plain");
  ASSERT_NE(nullptr, other_);
  Json::Value answer = Call("create", Params("plain"));
  EXPECT_EQ(3331, answer["error"]["code"].asInt()) << answer;
  EXPECT_FALSE(Exists(plainVol + "/@sharesnap"));
  // Counted by hand because CountEvents is tied to "docs" and needs a snapshot name, which a
  // refused create doesn't have.
  int failed = 0;
  for (const auto& e : Events()) failed += e.event == 0x13C00002 && e.args[0] == "plain";
  EXPECT_EQ(1, failed);

  Take();  // makes the lock folder
  int fd =
      open(tane::RootPath("/var/run/tane/sharesnap/" + share_->szUuid + ".lock").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  // An flock belongs to the open file description, so this lock blocks the method's own attempt
  // even if both run in one process.
  ASSERT_EQ(0, flock(fd, LOCK_EX));
  EXPECT_EQ(3330, Call("create", Params())["error"]["code"].asInt());
  close(fd);
  // The one snapshot is the one from Take; neither refused create added another.
  EXPECT_EQ(1, Call("list", Params(), 2)["data"]["total"].asInt());
  EXPECT_EQ(402, Call("create", Params("nosuch"))["error"]["code"].asInt());
}

TEST_F(SnapshotModuleTest, DeleteReportsTheLockedOneAndRemovesTheOthers) {
  std::string a = Take(), locked = Take({"lock", "true"}), b = Take();
  Json::Value p = Params();
  for (const auto& n : {a, locked, b}) p["snapshots"].append(n);
  Json::Value answer = Call("delete", p);
  ASSERT_TRUE(answer["success"].asBool()) << answer;
  ASSERT_EQ(1u, answer["data"].size()) << answer;
  // A partly failed deletion is still a success: data[0] maps each failed name to its code, here
  // just the locked one with 3337, while a and b are absent from it.
  EXPECT_EQ(3337, answer["data"][0][locked].asInt());
  EXPECT_EQ(1u, answer["data"][0].size());
  EXPECT_FALSE(Exists(vol_ + "/@sharesnap/docs/" + a));
  EXPECT_FALSE(Exists(vol_ + "/@sharesnap/docs/" + b));
  EXPECT_TRUE(Exists(vol_ + "/@sharesnap/docs/" + locked));
  std::vector<TANELOGEVENT> events = Events();
  EXPECT_EQ(1, CountEvents(events, 0x13C00003, a));
  EXPECT_EQ(1, CountEvents(events, 0x13C00003, b));
  EXPECT_EQ(1, CountEvents(events, 0x13C00004, locked));

  Json::Value missing = Params();
  missing["snapshots"].append("GMT+0000-2001.01.01-00.00.00");
  answer = Call("delete", missing);
  EXPECT_EQ(3300, answer["data"][0]["GMT+0000-2001.01.01-00.00.00"].asInt()) << answer;

  // A failure of the whole deletion is no success, and removes nothing.
  Json::Value again = Params();
  again["snapshots"].append(locked);
  // The platform call itself fails here, so 3300 arrives as the error of the whole answer, not
  // under a snapshot name as for the missing one above.
  TANETestFailNext("TANEShareSnapDelete", 0x0B00);
  EXPECT_EQ(3300, Call("delete", again)["error"]["code"].asInt());
  EXPECT_TRUE(Exists(vol_ + "/@sharesnap/docs/" + locked));

  // The lock has to be cleared first, or the deletion would report 3337 again.
  Json::Value unlock = Params();
  unlock["snapshot"] = locked;
  unlock["snapinfo"]["lock"] = false;
  ASSERT_TRUE(Call("set", unlock)["success"].asBool());
  Json::Value last = Params();
  last["snapshots"].append(locked);
  answer = Call("delete", last);
  EXPECT_TRUE(answer["success"].asBool());
  EXPECT_FALSE(answer.isMember("data")) << answer;  // null: every one removed
  EXPECT_EQ(0, Call("list", Params(), 2)["data"]["total"].asInt());
  EXPECT_EQ(403, Call("delete", Params())["error"]["code"].asInt());
}

}  // namespace
