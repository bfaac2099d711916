// `check`: every reason from real state, each folder named once per key, the parameters, and
// a fault at every platform call giving a clean answer.
#include <fstream>
#include <string>

#include "migration_fixture.h"
#include "tane/base/error.h"
#include "tane/share/record.h"
#include "tane/share/attr.h"
#include "tane/base/testing.h"

namespace {

using tane_test::MigrationTest;

class MigrationCheckTest : public MigrationTest {
 protected:
  Json::Value Check(const Json::Value& shares) {
    Json::Value p(Json::objectValue);
    p["shares"] = shares;
    return Api("check", p);
  }
};

TEST_F(MigrationCheckTest, EveryReasonFromRealState) {
  AddUser("bob");
  AddShare("plain", "", "bob", "");
  // An encrypted folder that is locked.
  AddShare("locked");
  {
    tane::ShareOwner s;
    ASSERT_EQ(0, TANEShareGet("locked", s.addr()));
    s->fStatus |= TANE_SHARE_ST_ENCRYPTED | TANE_SHARE_ST_UNMOUNTED;
    ASSERT_EQ(0, TANEShareUpdate(s.get()));
  }
  AddShare("mounted");
  AddShare("mountsib");
  std::ofstream(env_.root().Path("/usr/tane/etc/mount.conf"))
      << "[general]\nx=1\n[" << PathOf("mounted") << "/remote/disk]\nhost=a\n["
      << PathOf("mountsib") << "ling"
      << "]\n";
  AddShare("acl", "", "", "", true);
  AddShare("svc");
  ASSERT_EQ(0, TANEShareServiceNameSet("svc", 1));
  // More valid names than an ACL can hold (ghosts do not count).
  std::string many = "ghost1,ghost2";
  for (int i = 0; i < TANEACLGetMaxACECount() + 1; ++i) {
    const std::string u = "u" + std::to_string(i);
    AddUser(u);
    many += "," + u;
  }
  AddShare("big", "", many, "");
  AddShare("fits", "", many.substr(0, many.rfind(',')), "");
  AddShare("gone");
  ASSERT_EQ(0, rmdir(PathOf("gone").c_str()));

  const struct {
    const char* share;
    const char* reason;  // null: passes
  } kCases[] = {
      {"plain", nullptr},        {"mountsib", nullptr},      {"fits", nullptr},
      {"nosuch", "other"},       {"gone", "other"},          {"locked", "umount_enc"},
      {"mounted", "cifs_share"}, {"acl", "migrated_before"}, {"svc", "service_share"},
      {"big", "acl_exceed"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.share);
    Json::Value a = Check(Shares({c.share}));
    if (!c.reason) {
      EXPECT_TRUE(a["success"].asBool()) << a.toStyledString();
      EXPECT_TRUE(a["data"].isNull());
      continue;
    }
    EXPECT_EQ(3300, a["error"]["code"].asInt());
    const Json::Value& d = a["error"]["errors"];
    EXPECT_EQ(Shares({c.share}), d["fail_shares"]) << a.toStyledString();
    EXPECT_EQ(Shares({c.share}), d[c.reason]);
    EXPECT_EQ(2u, d.size());
  }
  // The seam: a file system that cannot hold ACLs.
  TANETestAnswer("TANEACLIsSupport", 0);
  Json::Value a = Check(Shares({"plain"}));
  EXPECT_EQ(Shares({"plain"}), a["error"]["errors"]["not_support"]);
  TANETestReset();

  // Of two folders only the failing second is named; a folder named twice is listed once.
  a = Check(Shares({"plain", "locked", "locked"}));
  EXPECT_EQ(3300, a["error"]["code"].asInt());
  EXPECT_EQ(Shares({"locked"}), a["error"]["errors"]["fail_shares"]);
  EXPECT_EQ(Shares({"locked"}), a["error"]["errors"]["umount_enc"]);
}

TEST_F(MigrationCheckTest, Parameters) {
  AddShare("plain");
  Json::Value p(Json::objectValue);
  EXPECT_EQ(3300, Api("check", p)["error"]["code"].asInt());
  EXPECT_TRUE(env_.HasLog("loass parameter: shares"));
  p["shares"] = "plain";
  EXPECT_EQ(3300, Api("check", p)["error"]["code"].asInt());
  EXPECT_TRUE(env_.HasLog("lost parameter: shares not a array"));
  Json::Value empty = Check(Json::Value(Json::arrayValue));
  EXPECT_EQ(3300, empty["error"]["code"].asInt());
  EXPECT_TRUE(empty["error"]["errors"].isNull());
  // An element that is no name fails as "other", named by its JSON text.
  Json::Value odd(Json::arrayValue);
  odd.append("plain");
  odd.append(7);
  odd.append(Json::Value(Json::objectValue));
  Json::Value a = Check(odd);
  EXPECT_EQ(3300, a["error"]["code"].asInt());
  EXPECT_EQ(2u, a["error"]["errors"]["other"].size()) << a.toStyledString();
  EXPECT_EQ("7", a["error"]["errors"]["other"][0].asString());
}

// Every platform call of a check fails in turn: the answer is a clean success or 3300, and
// the folder and its record are never changed.
TEST_F(MigrationCheckTest, FaultAtEveryCall) {
  AddUser("bob");
  AddShare("plain", "", "bob", "");
  std::ofstream(env_.root().Path("/usr/tane/etc/mount.conf")) << "[general]\n";
  for (int n = 1;; ++n) {
    SCOPED_TRACE(n);
    TANETestReset();
    TANETestFailNth(n, TANE_ERR_IO);
    Json::Value a = Check(Shares({"plain"}));
    const bool fired = TANETestFaultFired();
    TANETestReset();
    if (a["success"].asBool()) {
      EXPECT_TRUE(a["data"].isNull());
    } else {
      EXPECT_EQ(3300, a["error"]["code"].asInt()) << a.toStyledString();
      EXPECT_EQ(Shares({"plain"}), a["error"]["errors"]["fail_shares"]);
    }
    const Record r = ReadRecord("plain");
    EXPECT_FALSE(r.aclMode);
    EXPECT_EQ("bob", r.rw);
    EXPECT_FALSE(ReadAcl(PathOf("plain")).present);
    if (!fired) {
      EXPECT_TRUE(a["success"].asBool());
      break;
    }
    ASSERT_LT(n, 200);
  }
}

}  // namespace
