// Fault sweep cases of the share methods: create, delete, validate_delete, list and get.
#include <btrfsutil.h>

#include "module/fault_sweep/fault_sweep_case.h"
#include "tane/share/record.h"

namespace {

using namespace tane_test;  // NOLINT: the sweep's own helpers

// ---- shares -------------------------------------------------------------------------------

Json::Value CreateInfo(bool compress, bool encrypt) {
  Json::Value info(Json::objectValue);
  info["desc"] = "made by the sweep";
  info["enable_recycle_bin"] = true;
  info["hidden"] = true;
  if (compress) info["enable_share_compress"] = true;
  if (encrypt) {
    info["encryption"] = true;
    info["enc_passwd"] = "pass phrase 7";
  }
  return info;
}
void NoSetup(SweepWorld&) {}
Json::Value CallCreatePlain(SweepWorld& w) {
  return w.Share("create", SweepWorld::CreateParams("docs", w.vol, CreateInfo(false, false)));
}
Json::Value CallCreateBtrfs(SweepWorld& w) {
  return w.Share("create", SweepWorld::CreateParams("docs", w.vol, CreateInfo(true, false)));
}
Json::Value CallCreateEncrypted(SweepWorld& w) {
  return w.Share("create", SweepWorld::CreateParams("docs", w.vol, CreateInfo(false, true)));
}
void CreateDone(SweepWorld& w, const Json::Value& answer, const Diff& diff) {
  EXPECT_EQ("docs", answer["data"]["name"].asString());
  // The picture sees the new folder and record (else the failure checks would see nothing).
  EXPECT_TRUE(Mentions(diff, "+ file:" + w.vol + "/docs")) << tane_test::Joined(diff);
  EXPECT_TRUE(Mentions(diff, "+ db:shares:")) << tane_test::Joined(diff);
  tane::ShareOwner s(SweepWorld::Record("docs"));
  ASSERT_NE(nullptr, s.get()) << "success without a record";
  EXPECT_EQ("made by the sweep", s->szComment);
  EXPECT_EQ(w.vol + "/docs", s->szPath);
  struct stat st;
  EXPECT_TRUE(stat(s->szPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) << "no folder";
  if (s->fStatus & TANE_SHARE_STATUS_ENCRYPTED) {
    EXPECT_TRUE(Exists(w.vol + "/@docs@")) << "no cipher folder";
    StatePicture mounts;
    tane_test::PictureMounts(w.Trees(), &mounts);
    EXPECT_TRUE(mounts.count("mount:" + s->szPath)) << "the new encrypted folder is not mounted";
  }
}
void CreateBtrfsDone(SweepWorld& w, const Json::Value& answer, const Diff& diff) {
  CreateDone(w, answer, diff);
  EXPECT_EQ(BTRFS_UTIL_OK, btrfs_util_is_subvolume((w.vol + "/docs").c_str())) << "no subvolume";
}
void CreateEncryptedDone(SweepWorld& w, const Json::Value& answer, const Diff& diff) {
  tane::ShareOwner s(SweepWorld::Record("docs"));
  EXPECT_TRUE(s.get() && (s->fStatus & TANE_SHARE_STATUS_ENCRYPTED)) << "not an encrypted record";
  CreateDone(w, answer, diff);
}

// A share with a file, a snapshot, a scheduled task and a bound "#snapshot" (btrfs).
void ShareWithEverything(SweepWorld& w) {
  ASSERT_TRUE(w.MakeShare("docs", CreateInfo(false, false)));
  WriteFile(w.vol + "/docs/report.txt", "draft");
  tane::ShareOwner s(SweepWorld::Record("docs"));
  ASSERT_NE(nullptr, s.get());
  w.uuid = s->szUuid;
  // A schedule needs no btrfs; snapshots and their binding do.
  Json::Value p = Named("docs");
  p["task_id"] = -1;
  p["enable_snapshot_schedule"] = true;
  p["schedule"] = Schedule(3, 0);
  ASSERT_TRUE(w.Snap("set_schedule", p)["success"].asBool());
  if (w.btrfs) {
    w.snaps.push_back(w.TakeSnapshot("docs", "kept", false));
    ASSERT_TRUE(w.BindSnapshots("docs"));
  }
}
// An unlocked encrypted share with a file.
void EncryptedShare(SweepWorld& w) {
  ASSERT_TRUE(w.MakeShare("docs", CreateInfo(false, true)));
  WriteFile(w.vol + "/docs/report.txt", "draft");
  tane::ShareOwner s(SweepWorld::Record("docs"));
  ASSERT_NE(nullptr, s.get());
  w.uuid = s->szUuid;
}
Json::Value CallDelete(SweepWorld& w) { return w.Share("delete", Named("docs")); }
void DeleteDone(SweepWorld& w, const Json::Value& answer, const Diff&) {
  EXPECT_TRUE(answer["data"].isNull()) << answer;
  StatePicture after = w.Picture();
  for (const auto& kv : after) {
    // Lock files stay: removing one would race with a process about to lock it.
    if (kv.first.size() > 5 && kv.first.compare(kv.first.size() - 5, 5, ".lock") == 0) continue;
    EXPECT_EQ(std::string::npos, kv.first.find("docs")) << "left behind: " << kv.first;
    EXPECT_EQ(std::string::npos, kv.first.find(w.uuid)) << "left behind: " << kv.first;
  }
}
// A failed delete changes nothing, or it stopped part way (the record stays, so that a retry
// finishes the job): nothing was added or altered but the record's browsing bit, and a
// fault-free retry removes everything.
void DeleteFailed(SweepWorld& w, const Json::Value& answer, const Diff& diff) {
  if (diff.empty()) return;
  for (const std::string& line : diff) {
    if (line[0] != '-') {
      EXPECT_NE(std::string::npos, line.find(" db:shares:")) << line;
    }
  }
  // Stopped before removing anything: the folder is still browsable as it was.
  if (!Mentions(diff, "- file:" + w.vol + "/docs/report.txt") &&
      !Mentions(diff, "- file:" + w.vol + "/@sharesnap")) {
    EXPECT_FALSE(Mentions(diff, "- mount:")) << "binding lost:\n" << tane_test::Joined(diff);
  }
  tane::ShareOwner kept(SweepWorld::Record("docs"));
  EXPECT_NE(nullptr, kept.get()) << "a failed delete removed the record:\n"
                                 << tane_test::Joined(diff);
  Json::Value retry = CallDelete(w);
  ASSERT_TRUE(retry["success"].asBool()) << "the retry of a failed delete: " << retry;
  DeleteDone(w, retry, Diff());
}
Json::Value CallValidateDelete(SweepWorld& w) { return w.Share("validate_delete", Named("docs")); }
// The pre-check changes nothing, whatever it answers.
void ValidateChecked(SweepWorld& w, const Json::Value& answer, const Diff& diff) {
  EXPECT_TRUE(diff.empty()) << "the pre-check changed the state:\n" << tane_test::Joined(diff);
  if (answer["success"].asBool()) {
    EXPECT_TRUE(answer["data"].isObject()) << answer;
  }
}
// The share objects of a list or get answer.
Json::Value SharesOf(const Json::Value& answer) {
  const Json::Value& data = answer["data"];
  if (data.isMember("shares")) return data["shares"];
  Json::Value one(Json::arrayValue);  // get answers the object itself
  if (data.isObject()) one.append(data);
  return one;
}
// A read changes nothing. A failing getter may leave its key out or write its fallback, so a
// success lists the same shares as the fault-free answer, each with no key that answer lacks.
void ReadDone(SweepWorld& w, const Json::Value& answer, const Diff& diff) {
  EXPECT_TRUE(diff.empty()) << "a read changed the state:\n" << tane_test::Joined(diff);
  const Json::Value shares = SharesOf(answer), expected = SharesOf(w.reference);
  ASSERT_TRUE(shares.isArray()) << answer;
  EXPECT_EQ(w.reference["data"]["total"], answer["data"]["total"]);
  ASSERT_EQ(expected.size(), shares.size()) << "a success that lost shares: " << answer;
  for (Json::ArrayIndex i = 0; i < shares.size(); ++i) {
    EXPECT_EQ(expected[i]["name"], shares[i]["name"]);
    for (const std::string& key : shares[i].getMemberNames())
      EXPECT_TRUE(expected[i].isMember(key)) << "an invented key " << key;
  }
}
void ReadFailed(SweepWorld&, const Json::Value&, const Diff& diff) {
  EXPECT_TRUE(diff.empty()) << "a read changed the state:\n" << tane_test::Joined(diff);
}

const Json::Value& AllExtras() {
  static const Json::Value kExtras =
      Strings({"hidden", "encryption", "is_aclmode", "migrate", "is_support_acl",
               "is_force_readonly", "force_readonly_reason", "is_share_moving", "support_snapshot",
               "is_exfat_share", "share_quota", "snapshot_info", "enable_snapshot_browsing"});
  return kExtras;
}
void TwoShares(SweepWorld& w) {
  ShareWithEverything(w);
  ASSERT_TRUE(w.MakeShare("media"));
}
Json::Value CallList(SweepWorld& w) {
  Json::Value p(Json::objectValue);
  p["additional"] = AllExtras();
  return w.Share("list", p);
}
Json::Value CallGet(SweepWorld& w) {
  Json::Value p = Named("docs");
  p["additional"] = AllExtras();
  return w.Share("get", p);
}

// set: a rename with attributes, no move.
Json::Value CallSetRename(SweepWorld& w) {
  Json::Value p = Named("docs");
  p["shareinfo"]["name"] = "papers";
  p["shareinfo"]["vol_path"] = w.vol;
  p["shareinfo"]["desc"] = "team";
  p["shareinfo"]["enable_recycle_bin"] = true;
  return w.Share("set", p);
}
std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
void SetRenameDone(SweepWorld& w, const Json::Value& answer, const Diff&) {
  EXPECT_EQ("papers", answer["data"]["name"].asString()) << answer;
  PTANESHARE s = SweepWorld::Record("papers");
  ASSERT_NE(nullptr, s);
  EXPECT_EQ("team", s->szComment);
  EXPECT_EQ(w.uuid, s->szUuid);
  TANEShareFree(s);
  EXPECT_EQ("draft", ReadText(w.vol + "/papers/report.txt"));
  EXPECT_FALSE(Exists(w.vol + "/docs"));
}
// set is not atomic: a failure leaves the folder as it was or renamed whole (record, folder
// and snapshots under one name), never half of each.
void SetRenameFailed(SweepWorld& w, const Json::Value& answer, const Diff& diff) {
  if (diff.empty()) return;
  PTANESHARE papers = SweepWorld::Record("papers");
  PTANESHARE docs = SweepWorld::Record("docs");
  EXPECT_TRUE((papers == nullptr) != (docs == nullptr)) << tane_test::Joined(diff);
  const std::string name = papers ? "papers" : "docs", other = papers ? "docs" : "papers";
  TANEShareFree(papers);
  TANEShareFree(docs);
  EXPECT_EQ("draft", ReadText(w.vol + "/" + name + "/report.txt")) << tane_test::Joined(diff);
  EXPECT_FALSE(Exists(w.vol + "/" + other)) << tane_test::Joined(diff);
  EXPECT_FALSE(Exists(w.vol + "/@sharesnap/" + other)) << tane_test::Joined(diff);
}
}  // namespace

const std::vector<tane_test::SweepCase>& tane_test::ShareSweepCases() {
  static const std::vector<SweepCase> kCases = {
      {"CreatePlain", Need::kPlain, false, NoSetup, CallCreatePlain, CreateDone, nullptr},
      {"CreateBtrfs", Need::kBtrfs, false, NoSetup, CallCreateBtrfs, CreateBtrfsDone, nullptr},
      {"CreateEncrypted", Need::kFuse, false, NoSetup, CallCreateEncrypted, CreateEncryptedDone,
       nullptr},
      {"DeletePlain", Need::kPlain, false, ShareWithEverything, CallDelete, DeleteDone,
       DeleteFailed},
      {"DeleteEncrypted", Need::kFuse, false, EncryptedShare, CallDelete, DeleteDone, DeleteFailed},
      {"DeleteBtrfs", Need::kBtrfs, false, ShareWithEverything, CallDelete, DeleteDone,
       DeleteFailed},
      {"ValidateDelete", Need::kBtrfs, false, ShareWithEverything, CallValidateDelete,
       ValidateChecked, ValidateChecked},
      {"SetRenamePlain", Need::kPlain, false, ShareWithEverything, CallSetRename, SetRenameDone,
       SetRenameFailed},
      {"SetRenameBtrfs", Need::kBtrfs, false, ShareWithEverything, CallSetRename, SetRenameDone,
       SetRenameFailed},
      {"List", Need::kBtrfs, true, TwoShares, CallList, ReadDone, ReadFailed},
      {"Get", Need::kBtrfs, true, TwoShares, CallGet, ReadDone, ReadFailed},
  };
  return kCases;
}
