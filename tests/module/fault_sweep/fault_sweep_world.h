// One fresh world per step of the fault sweep: a system root, a volume (a plain directory or
// a btrfs folder), the module's API called as the host calls it, and the set-up helpers that
// make real shares, snapshots, tasks and accounts without faults.
#pragma once

#include <sys/mount.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "module/fault_sweep/fault_sweep_state.h"
#include "support/module_fixture.h"
#include "tane/share/acl.h"
#include "tane/base/list.h"
#include "tane/share/record.h"
#include "tane/share/attr.h"
#include "tane/snapshot/snapshot.h"
#include "tane/account/user.h"
#include "tane/fs/volume.h"

namespace tane_test {

enum class Need { kPlain, kBtrfs, kFuse };

class SweepWorld {
 public:
  explicit SweepWorld(Need need) : env_(new ModuleEnv()) {
    btrfs = need == Need::kBtrfs;
    if (btrfs) {
      btrfs_ = BtrfsDir("sweep");
      vol = btrfs_;
    } else {
      vol = env_->root().MakeDir("vol");
    }
    TANEVOLUME v;
    v.path = vol;
    ok = !vol.empty() && TANEVolumeAdd(v) == 0;
  }
  ~SweepWorld() {
    // Mounts left inside the trees (unlocked encrypted folders, "#snapshot" bindings) go
    // first, deepest first, so that the folders can be removed.
    StatePicture mounts;
    PictureMounts(Trees(), &mounts);
    std::vector<std::string> points;
    for (const auto& kv : mounts) points.push_back(kv.first.substr(6));
    std::sort(points.rbegin(), points.rend());
    for (const std::string& p : points) umount2(p.c_str(), MNT_DETACH);
    if (!btrfs_.empty()) RemoveTree(btrfs_);
    env_.reset();
  }
  SweepWorld(const SweepWorld&) = delete;
  SweepWorld& operator=(const SweepWorld&) = delete;

  std::vector<std::string> Trees() const { return {env_->root().path(), btrfs_}; }
  StatePicture Picture() const { return TakePicture(Trees()); }
  ModuleEnv& env() { return *env_; }

  Json::Value Share(const char* method, const Json::Value& p) {
    return env_->Call("TANE.Core.Share", 1, method, p);
  }
  Json::Value Snap(const char* method, const Json::Value& p) {
    return env_->Call("TANE.Core.Share.Snapshot", 1, method, p);
  }
  Json::Value Perm(const char* method, const Json::Value& p) {
    return env_->Call("TANE.Core.Share.Permission", 1, method, p);
  }

  static Json::Value CreateParams(const std::string& name, const std::string& vol,
                                  Json::Value info) {
    info["name"] = name;
    info["vol_path"] = vol;
    Json::Value p;
    p["name"] = name;
    p["shareinfo"] = info;
    return p;
  }
  // A share made by the module's own create; false (and a test failure) when it failed.
  bool MakeShare(const std::string& name, Json::Value info = Json::Value(Json::objectValue)) {
    Json::Value answer = Share("create", CreateParams(name, vol, info));
    EXPECT_TRUE(answer["success"].asBool()) << answer;
    return answer["success"].asBool();
  }
  // The stored record of name, or null.
  static PTANESHARE Record(const std::string& name) {
    PTANESHARE s = nullptr;
    return TANEShareGet(name.c_str(), &s) == 0 ? s : nullptr;
  }
  // A snapshot of share name with a description and a lock attribute; its time string.
  std::string TakeSnapshot(const std::string& name, const char* desc, bool lock) {
    tane::ShareOwner s(Record(name));
    tane::HashOwner h(KLIBCSzHashAlloc(8));
    KLIBCSzHashSetValue(h.addr(), "desc", desc);
    KLIBCSzHashSetValue(h.addr(), "lock", lock ? "true" : "false");
    char buf[1024] = {0};
    EXPECT_EQ(0, TANEShareSnapCreate(s.get(), buf, sizeof(buf), h.addr()));
    return buf;
  }
  // The attributes of one snapshot of share name ("desc=...;lock=..."), "" when unreadable.
  static std::string SnapAttrs(const std::string& name, const std::string& time) {
    tane::ShareOwner s(Record(name));
    tane::HashOwner h;
    std::string out;
    if (s.get() && TANEShareSnapAttrGet(s.get(), time.c_str(), h.addr()) == 0 && h.get()) {
      for (const char* k : {"desc", "lock"}) {
        const char* v = KLIBCSzHashGetValue(h.get(), k);
        out += std::string(k) + "=" + (v ? v : "-") + ";";
      }
    }
    return out;
  }
  bool BindSnapshots(const std::string& name) {
    tane::ShareOwner s(Record(name));
    bool bound = s.get() && TANEShareSnapBind(s.get()) == 0;
    return bound;
  }
  static void AddUser(const std::string& name) {
    TANEUSERREC u;
    u.name = name;
    EXPECT_EQ(0, TANEUserAdd(u, nullptr));
  }
  // Turns share name into an ACL-mode folder with empty lists.
  static void MakeAclMode(const std::string& name) {
    tane::ShareOwner s(Record(name));
    ASSERT_NE(nullptr, s.get());
    s->fStatus |= TANE_SHARE_ST_ACL;
    s->attrs[TANE_SHARE_ATTR_WIN_SHARE] = "1";
    s->szNAList = s->szRWList = s->szROList = "";
    EXPECT_EQ(0, TANEShareUpdate(s.get()));
  }
  // The names of the ACL of share name that have right rw ("rw"), ro or na.
  static std::vector<std::string> AclNames(const std::string& name, const std::string& which) {
    tane::ShareOwner s(Record(name));
    PKLIBSZLIST ro = KLIBCSzListAlloc(8), rw = KLIBCSzListAlloc(8), na = KLIBCSzListAlloc(8),
                custom = KLIBCSzListAlloc(8);
    std::vector<std::string> out;
    if (s.get() && TANEShareListAcl(s.get(), &ro, &rw, &na, &custom) == 0) {
      PKLIBSZLIST l = which == "rw" ? rw : which == "ro" ? ro : na;
      out = l->items;
    }
    for (PKLIBSZLIST l : {ro, rw, na, custom}) KLIBCSzListFree(l);
    return out;
  }

  std::string vol;
  bool btrfs = false;
  bool ok = false;
  Json::Value reference;  // the fault-free answer of a read-only method
  std::vector<std::string> snaps;
  std::string uuid;  // of the share a case works on
  long taskId = -1;

 private:
  std::unique_ptr<ModuleEnv> env_;
  std::string btrfs_;
};

}  // namespace tane_test
