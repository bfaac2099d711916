// Fault sweep cases of share clone and restore: a failure leaves no folder, temporary or
// record (lock files aside), a success is complete.
#include <btrfsutil.h>

#include "module/fault_sweep/fault_sweep_case.h"
#include "tane/crypto/crypto.h"
#include "tane/base/error.h"
#include "tane/share/record.h"

namespace {

using namespace tane_test;  // NOLINT: the sweep's own helpers

// A file that can't be opened reads as an empty string, so a missing file shows up as a text
// mismatch in the caller's check.
std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// "docs" with a file; on btrfs also a snapshot of it, then a later change.
void SourceShare(SweepWorld& w) {
  ASSERT_TRUE(w.MakeShare("docs"));
  WriteFile(w.vol + "/docs/report.txt", "draft");
  // The snapshot has to fall between the two writes: it then holds "draft" and no later.txt, which
  // is how CloneSnapshotDone and RestoreDone tell it from the live share. Without btrfs, snaps
  // gets no entry here, so calls that use snaps.at(0) belong only in kBtrfs rows.
  if (w.btrfs) w.snaps.push_back(w.TakeSnapshot("docs", "kept", false));
  WriteFile(w.vol + "/docs/report.txt", "final");
  WriteFile(w.vol + "/docs/later.txt", "later");
}
void EncryptedSource(SweepWorld& w) {
  Json::Value info(Json::objectValue);
  info["encryption"] = true;
  info["enc_passwd"] = "pass phrase 7";
  ASSERT_TRUE(w.MakeShare("docs", info));
  WriteFile(w.vol + "/docs/report.txt", "final");
}

Json::Value CloneParams(const char* snapshot, const std::string& vol) {
  Json::Value p;
  p["shareinfo"]["name"] = "copy";
  p["shareinfo"]["name_org"] = "docs";
  p["shareinfo"]["vol_path"] = vol;
  p["shareinfo"]["enable_recycle_bin"] = true;
  // A null snapshot leaves the member out altogether, which makes the request a clone of the live
  // share.
  if (snapshot) p["snapshot"] = snapshot;
  return p;
}
Json::Value CallCloneLive(SweepWorld& w) { return w.Share("clone", CloneParams(nullptr, w.vol)); }
Json::Value CallCloneSnapshot(SweepWorld& w) {
  return w.Share("clone", CloneParams(w.snaps.at(0).c_str(), w.vol));
}

// Only lock files (and their folder in the run folder) may appear: removing one would race
// with a process about to lock it.
void ExpectOnlyLocks(const Json::Value& answer, const Diff& diff) {
  for (const std::string& line : diff) {
    // A diff line is a sign, a space, the key, then details after the next space. For "+ a/b.lock
    // d", the search from 2 finds the space at 10, and the key is the 8 characters "a/b.lock". A
    // line without a second space is all key.
    const size_t space = line.find(' ', 2);
    const std::string key = line.substr(2, space == std::string::npos ? space : space - 2);
    // The size test comes first because size() - 5 is unsigned and would wrap for a shorter key.
    const bool lock = key.size() > 5 && key.compare(key.size() - 5, 5, ".lock") == 0;
    const bool runDir =
        key.find("/var/run/tane/") != std::string::npos && line.find(" d ") != std::string::npos;
    // Only additions pass: a line with another sign fails even when its key is a lock file.
    EXPECT_TRUE(line[0] == '+' && (lock || runDir)) << answer << "\nleft behind: " << line;
  }
}
void NothingButLocks(SweepWorld&, const Json::Value& answer, const Diff& diff) {
  ExpectOnlyLocks(answer, diff);
  EXPECT_EQ(nullptr, SweepWorld::Record("copy")) << "a failed clone stored its record";
}

void CloneDone(SweepWorld& w, const Json::Value& answer, const char* report, bool later) {
  EXPECT_EQ("copy", answer["data"]["name"].asString());
  tane::ShareOwner s(SweepWorld::Record("copy"));
  // The assertion returns from this function before the record is dereferenced below.
  ASSERT_NE(nullptr, s.get()) << "success without a record";
  EXPECT_EQ(w.vol + "/copy", s->szPath);
  EXPECT_EQ(report, ReadText(w.vol + "/copy/report.txt"));
  // later.txt was written after the snapshot, so a live clone must have it and a snapshot clone
  // must not.
  EXPECT_EQ(later, Exists(w.vol + "/copy/later.txt"));
  if (w.btrfs) {
    // An ordinary folder with the right files is not enough on btrfs: the clone must itself be a
    // subvolume.
    EXPECT_EQ(BTRFS_UTIL_OK, btrfs_util_is_subvolume((w.vol + "/copy").c_str()));
  }
  for (const char* prefix : {"/@clone.copy", "/@clonesrc.copy"})
    EXPECT_FALSE(Exists(w.vol + prefix)) << "a temporary is left: " << prefix;
}
void CloneLiveDone(SweepWorld& w, const Json::Value& answer, const Diff&) {
  CloneDone(w, answer, "final", true);
}
void CloneSnapshotDone(SweepWorld& w, const Json::Value& answer, const Diff&) {
  CloneDone(w, answer, "draft", false);
}
void CloneEncryptedDone(SweepWorld& w, const Json::Value& answer, const Diff&) {
  tane::ShareOwner s(SweepWorld::Record("copy"));
  ASSERT_NE(nullptr, s.get()) << "success without a record";
  EXPECT_TRUE(s->fStatus & TANE_SHARE_ST_ENCRYPTED);
  // The copy's files can be read only while it is mounted, and mounting it with the source's
  // password also proves that the clone kept that password.
  ASSERT_EQ(0, TANEShareEncShareMount("copy", "pass phrase 7")) << std::hex << KLIBCErrGet();
  // A non-fatal check, so that the unmount below still runs when the text differs.
  EXPECT_EQ("final", ReadText(w.vol + "/copy/report.txt"));
  TANEShareEncShareUnmount("copy");
}

Json::Value CallRestore(SweepWorld& w) {
  Json::Value p = Named("docs");
  p["snapshot"] = w.snaps.at(0);
  p["restore_config"] = true;
  return w.Share("restore", p);
}
void RestoreDone(SweepWorld& w, const Json::Value& answer, const Diff&) {
  EXPECT_TRUE(answer["data"].isNull()) << answer;
  EXPECT_EQ("draft", ReadText(w.vol + "/docs/report.txt"));
  EXPECT_FALSE(Exists(w.vol + "/docs/later.txt"));
  EXPECT_EQ(BTRFS_UTIL_OK, btrfs_util_is_subvolume((w.vol + "/docs").c_str()));
}
// Unlike a failed clone, the target existed before the call, so its live text must still be the
// one written after the snapshot.
void RestoreFailed(SweepWorld& w, const Json::Value& answer, const Diff& diff) {
  ExpectOnlyLocks(answer, diff);
  EXPECT_EQ("final", ReadText(w.vol + "/docs/report.txt"));
}

}  // namespace

const std::vector<tane_test::SweepCase>& tane_test::CloneSweepCases() {
  // CloneCopy and CloneBtrfsLive differ only in their need; SourceShare and CloneDone adapt to the
  // volume through w.btrfs.
  static const std::vector<SweepCase> kCases = {
      {"CloneCopy", Need::kPlain, false, SourceShare, CallCloneLive, CloneLiveDone,
       NothingButLocks},
      {"CloneBtrfsLive", Need::kBtrfs, false, SourceShare, CallCloneLive, CloneLiveDone,
       NothingButLocks},
      {"CloneBtrfsSnapshot", Need::kBtrfs, false, SourceShare, CallCloneSnapshot, CloneSnapshotDone,
       NothingButLocks},
      {"CloneEncrypted", Need::kFuse, false, EncryptedSource, CallCloneLive, CloneEncryptedDone,
       NothingButLocks},
      {"Restore", Need::kBtrfs, false, SourceShare, CallRestore, RestoreDone, RestoreFailed},
  };
  return kCases;
}
