// Share clone and restore over HTTP through tane-webapi and its worker, on real btrfs.
#include <btrfsutil.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "e2e/module_server.h"
#include "platform/snapshot_share.h"
#include "support/root_fixture.h"
#include "tane/snapshot/snapshot.h"

namespace {

TEST(ShareCloneE2E, CloneAndRestoreOverHttp) {
  std::string vol;
  TANE_REQUIRE_BTRFS(vol);
  tane_test::TestRoot root;
  PTANESHARE docs = tane_test::MakeSnapShare(vol, "docs");
  ASSERT_NE(nullptr, docs);
  // The file says "then" when the snapshot is taken and "now" afterwards, so its text tells
  // whether a later result came from the snapshot or from the live share.
  tane_test::WriteFile(vol + "/docs/a.txt", "then");
  char snap[256] = {0};
  ASSERT_EQ(0, TANEShareSnapCreate(docs, snap, sizeof(snap), nullptr));
  tane_test::WriteFile(vol + "/docs/a.txt", "now");
  tane_e2e::ModuleServer server;
  std::string error;
  ASSERT_TRUE(server.Start(root.path(), &error)) << error;

  Json::Value clone;
  clone["shareinfo"]["name"] = "copy";
  clone["shareinfo"]["name_org"] = "docs";
  clone["shareinfo"]["vol_path"] = vol;
  clone["snapshot"] = snap;
  Json::Value made = server.Call("TANE.Core.Share", 1, "clone", clone);
  ASSERT_TRUE(made["success"].asBool()) << made << server.ReadLog();
  EXPECT_EQ("copy", made["data"]["name"].asString());
  EXPECT_EQ("then", tane_test::ReadFile(vol + "/copy/a.txt"));
  // A plain directory with the same files would pass the text check above but not this one.
  EXPECT_EQ(BTRFS_UTIL_OK, btrfs_util_is_subvolume((vol + "/copy").c_str()));

  Json::Value restore;
  restore["name"] = "docs";
  restore["snapshot"] = snap;
  restore["restore_config"] = true;
  Json::Value back = server.Call("TANE.Core.Share", 1, "restore", restore);
  ASSERT_TRUE(back["success"].asBool()) << back << server.ReadLog();
  // The live file said "now" until the restore, so this shows that the content itself was brought
  // back.
  EXPECT_EQ("then", tane_test::ReadFile(vol + "/docs/a.txt"));

  // The server is stopped first, so that it no longer runs while the snapshots and the volume's
  // tree are removed.
  server.Stop();
  TANEShareSnapPurge(docs, TANE_SNAP_PURGE_CONF);
  TANEShareFree(docs);
  tane_test::RemoveTree(vol);
}

}  // namespace
