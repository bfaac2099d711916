// Fixture of the snapshot handler tests: a share on real btrfs, snapshots taken through the
// platform, and calls of the "TANE.Core.Share.Snapshot" methods.
#pragma once

#include <btrfsutil.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/snapshot_share.h"
#include "support/module_fixture.h"
#include "tane/system/eventlog.h"
#include "tane/base/list.h"
#include "tane/share/record.h"
#include "tane/snapshot/snapshot.h"

namespace tane_test {

class SnapshotModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TANE_REQUIRE_BTRFS(vol_);
    share_ = MakeSnapShare(vol_, "docs");
    ASSERT_NE(nullptr, share_);
  }
  void TearDown() override {
    for (PTANESHARE s : {share_, other_})
      if (s) TANEShareSnapPurge(s, TANE_SNAP_PURGE_CONF);
    TANEShareFree(share_);
    TANEShareFree(other_);
    if (!vol_.empty()) RemoveTree(vol_);
  }

  Json::Value Call(const std::string& method, const Json::Value& params, int version = 1) {
    return env_.Call("TANE.Core.Share.Snapshot", version, method, params);
  }
  static Json::Value Params(const std::string& name = "docs") {
    Json::Value p(Json::objectValue);
    p["name"] = name;
    return p;
  }

  // A snapshot of share (default docs) taken through the platform with attributes.
  std::string Take(std::vector<std::string> kv = {}, PTANESHARE share = nullptr) {
    tane::HashOwner h(KLIBCSzHashAlloc(8));
    for (size_t i = 0; i + 1 < kv.size(); i += 2)
      KLIBCSzHashSetValue(h.addr(), kv[i].c_str(), kv[i + 1].c_str());
    char buf[1024] = {0};
    EXPECT_EQ(0, TANEShareSnapCreate(share ? share : share_, buf, sizeof(buf), h.addr()));
    return buf;
  }

  // A read-only snapshot named name, made beside the platform's (as another tool would).
  void TakeNamed(const std::string& name) {
    std::string dir = vol_ + "/@sharesnap/docs";
    mkdir((vol_ + "/@sharesnap").c_str(), 0755);
    mkdir(dir.c_str(), 0755);
    EXPECT_EQ(BTRFS_UTIL_OK,
              btrfs_util_create_snapshot(share_->szPath.c_str(), (dir + "/" + name).c_str(),
                                         BTRFS_UTIL_CREATE_SNAPSHOT_READ_ONLY, nullptr, nullptr));
  }

  // A share stored directly (names the create path refuses), a subvolume on the btrfs volume.
  PTANESHARE AddRawShare(const std::string& name) {
    TANESHARE s;
    s.szName = name;
    s.szPath = vol_ + "/" + name;
    s.szVolPath = vol_;
    EXPECT_EQ(BTRFS_UTIL_OK, btrfs_util_create_subvolume(s.szPath.c_str(), 0, nullptr, nullptr));
    EXPECT_EQ(0, TANEShareInsert(&s));
    PTANESHARE out = nullptr;
    EXPECT_EQ(0, TANEShareGet(name.c_str(), &out));
    return out;
  }

  std::vector<std::string> Names(const Json::Value& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e["time"].asString());
    return out;
  }

  std::vector<TANELOGEVENT> Events() {
    std::vector<TANELOGEVENT> out;
    EXPECT_GE(TANELogList(100, &out), 0);
    return out;
  }

  ModuleEnv env_;
  std::string vol_;
  PTANESHARE share_ = nullptr;
  PTANESHARE other_ = nullptr;
};

}  // namespace tane_test
