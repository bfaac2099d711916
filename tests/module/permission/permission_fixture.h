// Fixture of the permission tests: a volume, shared folders with plain lists or in ACL mode
// (real folders; ACLs on their extended attributes), accounts of the three sources, and calls
// of the permission methods.
#pragma once

#include <sys/stat.h>

#include <set>
#include <string>
#include <vector>

#include "support/module_fixture.h"
#include "tane/share/acl.h"
#include "tane/base/list.h"
#include "tane/share/record.h"
#include "tane/share/attr.h"
#include "tane/account/user.h"
#include "tane/fs/volume.h"

namespace tane_test {

class PermissionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TANEVOLUME v;
    v.path = env_.root().MakeDir("vol");
    ASSERT_EQ(0, TANEVolumeAdd(v));
    vol_ = v.path;
  }

  // A plain folder with its three lists, or (acl) an ACL-mode folder with empty lists.
  void AddShare(const std::string& name, const std::string& na = "", const std::string& rw = "",
                const std::string& ro = "", bool acl = false) {
    TANESHARE share;
    share.szName = name;
    share.szPath = vol_ + "/" + name;
    share.szVolPath = vol_;
    share.szNAList = na;
    share.szRWList = rw;
    share.szROList = ro;
    if (acl) {
      share.fStatus |= TANE_SHARE_ST_ACL;
      share.attrs[TANE_SHARE_ATTR_WIN_SHARE] = "1";
    }
    mkdir(share.szPath.c_str(), 0755);
    ASSERT_EQ(0, TANEShareInsert(&share));
  }

  static void AddUser(const std::string& name, int source = TANE_SRC_LOCAL, bool internal = false) {
    TANEUSERREC u;
    u.name = name;
    u.source = source;
    u.internal = internal;
    ASSERT_EQ(0, TANEUserAdd(u, nullptr));
  }
  static void AddGroup(const std::string& name, int source = TANE_SRC_LOCAL,
                       std::initializer_list<const char*> members = {}) {
    TANEGROUPREC g;
    g.name = name;
    g.source = source;
    ASSERT_EQ(0, TANEGroupAdd(g));
    for (const char* m : members) ASSERT_EQ(0, TANEGroupAddMember(name.c_str(), m));
  }

  // Writes right for the account into the ACL of the share's folder.
  static void SetAcl(const std::string& share, int idType, const std::string& name, int right) {
    tane::ShareOwner s;
    ASSERT_EQ(0, TANEShareGet(share.c_str(), s.addr()));
    EXPECT_EQ(0, TANEShareSetAcl(s.get(), idType, name.c_str(), right));
  }

  // The share's three lists as sets (their order is not kept by a change).
  struct Lists {
    std::set<std::string> na, rw, ro;
  };
  static Lists Read(const std::string& share) {
    Lists out;
    tane::ShareOwner s;
    EXPECT_EQ(0, TANEShareGet(share.c_str(), s.addr()));
    if (!s.get()) return out;
    auto split = [](const std::string& text) {
      std::set<std::string> names;
      size_t at = 0;
      while (at <= text.size() && !text.empty()) {
        size_t comma = text.find(',', at);
        std::string piece =
            text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        if (!piece.empty()) names.insert(piece);
        if (comma == std::string::npos) break;
        at = comma + 1;
      }
      return names;
    };
    out.na = split(s->szNAList);
    out.rw = split(s->szRWList);
    out.ro = split(s->szROList);
    return out;
  }

  // The parameters of a list of share name's rights for accounts of type.
  static Json::Value Params(const Json::Value& name, const char* type) {
    Json::Value p(Json::objectValue);
    p["name"] = name;
    p["user_group_type"] = type;
    return p;
  }
  Json::Value Call(const char* method, const Json::Value& params) {
    return env_.Call("TANE.Core.Share.Permission", 1, method, params);
  }

  static std::vector<std::string> Names(const Json::Value& items, const char* key = "name") {
    std::vector<std::string> names;
    for (const auto& i : items) names.push_back(i[key].asString());
    return names;
  }

  ModuleEnv env_;
  std::string vol_;
};

}  // namespace tane_test
