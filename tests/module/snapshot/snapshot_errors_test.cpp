// The platform-to-API error mapping of the snapshot methods: every code of the table through
// create, set and delete, and the whole-deletion refusals of real state (a share that cannot
// have snapshots, a share busy with another snapshot operation), which remove nothing and
// write no event.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "module/snapshot/snapshot_fixture.h"
#include "tane/base/root.h"
#include "tane/base/testing.h"

namespace {

using tane_test::SnapshotModuleTest;

TEST_F(SnapshotModuleTest, PlatformCodesMapToTheirApiCodes) {
  const std::string snap = Take();
  static const struct {
    int platform, api;
  } kCases[] = {
      {0x0400, 3330}, {0x6400, 3330}, {0x1500, 3329}, {0x6E00, 3329}, {0x2400, 3341},
      {0x2900, 3118}, {0xD900, 3331}, {0xE400, 3342}, {0x0B00, 3300},  // unmapped: default
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.platform);
    TANETestFailNext("TANEShareSnapCreate", c.platform);
    EXPECT_EQ(c.api, Call("create", Params())["error"]["code"].asInt());
    Json::Value set = Params();
    set["snapshot"] = snap;
    set["snapinfo"]["desc"] = "x";
    TANETestFailNext("TANEShareSnapAttrMultiSet", c.platform);
    EXPECT_EQ(c.api, Call("set", set)["error"]["code"].asInt());
  }
  // Only the whole-operation codes stop a deletion; the others are read per snapshot.
  static const struct {
    int platform, api;
  } kDelete[] = {{0x2900, 3118}, {0x6400, 3330}, {0xD900, 3331}, {0x0400, 3330}};
  for (const auto& c : kDelete) {
    SCOPED_TRACE(c.platform);
    Json::Value p = Params();
    p["snapshots"].append(snap);
    TANETestFailNext("TANEShareSnapDelete", c.platform);
    EXPECT_EQ(c.api, Call("delete", p)["error"]["code"].asInt());
  }
  EXPECT_EQ(1, Call("list", Params(), 2)["data"]["total"].asInt());
}

TEST_F(SnapshotModuleTest, RefusedDeletionRemovesNothingAndWritesNoEvent) {
  const std::string snap = Take();
  other_ = tane_test::MakeSnapShare(env_.root().MakeDir("plainvol"), "plain");
  ASSERT_NE(nullptr, other_);
  int fd =
      open(tane::RootPath("/var/run/tane/sharesnap/" + share_->szUuid + ".lock").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  static const struct {
    const char* what;
    const char* share;
    bool busy;
    int code;
  } kCases[] = {{"not on btrfs", "plain", false, 3331}, {"busy", "docs", true, 3330}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    if (c.busy) {
      ASSERT_EQ(0, flock(fd, LOCK_EX));
    }
    Json::Value p = Params(c.share);
    p["snapshots"].append(snap);
    EXPECT_EQ(c.code, Call("delete", p)["error"]["code"].asInt());
    if (c.busy) flock(fd, LOCK_UN);
  }
  close(fd);
  EXPECT_EQ(1, Call("list", Params(), 2)["data"]["total"].asInt());
  for (const auto& e : Events()) {
    EXPECT_NE(0x13C00003u, e.event);
    EXPECT_NE(0x13C00004u, e.event);
  }
}

}  // namespace
