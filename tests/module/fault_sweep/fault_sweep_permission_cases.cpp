// Fault sweep cases of the permission methods: set and set_by_user_group.

#include "module/fault_sweep/fault_sweep_case.h"
#include "tane/share/record.h"

namespace {

using namespace tane_test;  // NOLINT: the sweep's own helpers

// ---- permissions ----------------------------------------------------------------------------

void SetLists(const std::string& name, const char* na, const char* rw, const char* ro) {
  // The record is loaded, edited in memory and written back by the update below; the owner holds
  // it for the length of this function.
  tane::ShareOwner s(SweepWorld::Record(name));
  ASSERT_NE(nullptr, s.get());
  s->szNAList = na;
  s->szRWList = rw;
  s->szROList = ro;
  EXPECT_EQ(0, TANEShareUpdate(s.get()));
}
void PlainShareWithLists(SweepWorld& w) {
  ASSERT_TRUE(w.MakeShare("docs"));
  // bob is never named in the call, so he shows whether set leaves other users' rights alone.
  for (const char* u : {"ann", "bob", "zed"}) SweepWorld::AddUser(u);
  // Arguments run no-access, writable, read-only: zed is denied, bob may write, ann may read. The
  // call then has to move ann to another list and drop zed altogether.
  SetLists("docs", "zed", "bob", "ann");
}
void AclShare(SweepWorld& w) {
  ASSERT_TRUE(w.MakeShare("docs"));
  SweepWorld::AddUser("ann");
  SweepWorld::MakeAclMode("docs");
}
void PlainAndAclShares(SweepWorld& w) {
  ASSERT_TRUE(w.MakeShare("docs"));
  ASSERT_TRUE(w.MakeShare("media"));
  SweepWorld::AddUser("ann");
  // ann starts read-only here, so a grant of write access must also take her off the old list.
  SetLists("docs", "", "", "ann");
  SweepWorld::MakeAclMode("media");
}
Json::Value PermParams(const char* name, Json::Value permissions) {
  // The name is the share for set, where entries name users, and the user for set_by_user_group,
  // where entries name shares.
  Json::Value p = Named(name);
  p["user_group_type"] = "local_user";
  p["permissions"] = permissions;
  return p;
}
Json::Value CallPermSetPlain(SweepWorld& w) {
  Json::Value entries(Json::arrayValue);
  entries.append(PermEntry("ann", "is_writable"));
  entries.append(PermEntry("zed", "none"));  // every flag false: removed from the lists
  return w.Perm("set", PermParams("docs", entries));
}
void PermSetPlainDone(SweepWorld&, const Json::Value& answer, const Diff&) {
  EXPECT_TRUE(answer["data"].isNull()) << answer;
  // ann has joined bob, who was not in the request, and zed is in no list.
  EXPECT_EQ("|ann,bob,||", Lists("docs"));
}
Json::Value CallPermSetAcl(SweepWorld& w) {
  Json::Value entries(Json::arrayValue);
  entries.append(PermEntry("ann", "is_writable"));
  return w.Perm("set", PermParams("docs", entries));
}
void PermSetAclDone(SweepWorld&, const Json::Value& answer, const Diff&) {
  EXPECT_TRUE(answer["data"].isNull()) << answer;
  EXPECT_EQ(std::vector<std::string>{"ann"}, SweepWorld::AclNames("docs", "rw"));
}
Json::Value CallPermByUser(SweepWorld& w) {
  Json::Value entries(Json::arrayValue);
  // The order matters to PermByUserFailed: docs comes before media, so a failure on media must
  // find docs already changed.
  entries.append(PermEntry("docs", "is_writable"));
  entries.append(PermEntry("media", "is_writable"));
  return w.Perm("set_by_user_group", PermParams("ann", entries));
}
void PermByUserDone(SweepWorld&, const Json::Value& answer, const Diff&) {
  EXPECT_TRUE(answer["data"].isNull()) << answer;
  EXPECT_EQ("|ann,||", Lists("docs"));
  EXPECT_EQ(std::vector<std::string>{"ann"}, SweepWorld::AclNames("media", "rw"));
}
// Folders before the failing one keep their new rights; the failing one and the rest are
// untouched.
void PermByUserFailed(SweepWorld&, const Json::Value& answer, const Diff& diff) {
  // An answer without fail_share gives an empty string here and so takes the strict branch, where
  // nothing may have changed.
  const std::string failed = answer["error"]["errors"]["fail_share"].asString();
  if (failed == "media") {
    EXPECT_EQ("|ann,||", Lists("docs"));
    EXPECT_FALSE(Mentions(diff, "media")) << tane_test::Joined(diff);
  } else {
    EXPECT_TRUE(diff.empty()) << "failed on " << failed << ":\n" << tane_test::Joined(diff);
  }
}

}  // namespace

const std::vector<tane_test::SweepCase>& tane_test::PermissionSweepCases() {
  // A null last field makes RunStep demand an empty diff after a failure. Only the by-user case
  // may stop half way, so it brings its own check.
  static const std::vector<SweepCase> kCases = {
      {"PermissionSetPlain", Need::kPlain, false, PlainShareWithLists, CallPermSetPlain,
       PermSetPlainDone, nullptr},
      {"PermissionSetAcl", Need::kPlain, false, AclShare, CallPermSetAcl, PermSetAclDone, nullptr},
      {"PermissionSetByUser", Need::kPlain, false, PlainAndAclShares, CallPermByUser,
       PermByUserDone, PermByUserFailed},
  };
  return kCases;
}
