// Fault sweep cases of the encrypted-folder methods: encrypt, decrypt (password and key
// file), verify and validate_encrypt.
#include "module/fault_sweep/fault_sweep_case.h"
#include "tane/crypto/crypto.h"
#include "tane/system/index.h"
#include "tane/share/record.h"
#include "tane/service/service.h"

namespace {

using namespace tane_test;  // NOLINT: the sweep's own helpers

const char kPassword[] = "sweep pass 4";

bool Mounted(SweepWorld& w) {
  StatePicture mounts;
  PictureMounts(w.Trees(), &mounts);
  return mounts.count("mount:" + w.vol + "/docs") > 0;
}
// 1 locked, 0 unlocked, -1 no record, as the record says.
int RecordLocked() {
  tane::ShareOwner s(SweepWorld::Record("docs"));
  if (!s.get()) return -1;
  const int locked = (s->fStatus & TANE_SHARE_ST_UNMOUNTED) ? 1 : 0;
  return locked;
}

void UnlockedShare(SweepWorld& w) {
  Json::Value info(Json::objectValue);
  info["encryption"] = true;
  info["enc_passwd"] = kPassword;
  ASSERT_TRUE(w.MakeShare("docs", info));
  WriteFile(w.vol + "/docs/report.txt", "draft");
}
void LockedShare(SweepWorld& w) {
  UnlockedShare(w);
  ASSERT_EQ(0, TANEShareEncShareUnmount("docs"));
  ASSERT_EQ(0,
            TANEShareEncKeyFileWrite("/tmp/docs.key", TANEShareEncExportKeySaltGet(), kPassword));
}
void LockedShareWithServices(SweepWorld& w) {
  LockedShare(w);
  TANESERVICE svc;
  svc.id = "smbd";
  svc.displayName = "Windows Files";
  svc.shares = {"docs"};
  ASSERT_EQ(0, TANEServiceAdd(svc));
  ASSERT_EQ(0, TANEFeasibilityRuleAdd(28, "docs", TANE_FEASIBILITY_HARD, "hard"));
  ASSERT_EQ(0, TANEFeasibilityRuleAdd(28, "docs", TANE_FEASIBILITY_SOFT, "soft"));
}

Json::Value CallEncrypt(SweepWorld& w) {
  return w.env().Call("TANE.Core.Share.Crypto", 1, "encrypt", Named("docs"));
}
void EncryptDone(SweepWorld& w, const Json::Value&, const Diff&) {
  EXPECT_FALSE(Mounted(w));
  EXPECT_EQ(1, RecordLocked());
  EXPECT_FALSE(Exists(w.vol + "/docs/report.txt"));
}
// The unmount happened but its record could not be stored: the mount table tells the truth,
// and the next lock puts the record right.
void EncryptFailed(SweepWorld& w, const Json::Value& answer, const Diff& diff) {
  if (diff.empty()) return;
  EXPECT_FALSE(Mounted(w)) << answer << "\n" << Joined(diff);
  EXPECT_TRUE(CallEncrypt(w)["success"].asBool());
  EXPECT_EQ(1, RecordLocked());
}

Json::Value CallDecrypt(SweepWorld& w) {
  Json::Value p = Named("docs");
  p["password"] = kPassword;
  return w.env().Call("TANE.Core.Share.Crypto", 1, "decrypt", p);
}
Json::Value CallDecryptByFile(SweepWorld& w) {
  Json::Value p = Named("docs");
  p["password_file_tmp"] = tane::RootPath("/tmp/docs.key");
  return w.env().Call("TANE.Core.Share.CryptoFile", 1, "decrypt", p);
}
void DecryptDone(SweepWorld& w, const Json::Value&, const Diff&) {
  EXPECT_TRUE(Mounted(w));
  EXPECT_EQ(0, RecordLocked());
  std::ifstream in(w.vol + "/docs/report.txt");
  std::string text;
  std::getline(in, text);
  EXPECT_EQ("draft", text);
}
// A failure after the mount (the share record read of the module) leaves it unlocked, and
// the record says so; any other failure changes nothing.
void DecryptFailed(SweepWorld& w, const Json::Value& answer, const Diff& diff) {
  if (diff.empty()) return;
  EXPECT_TRUE(Mounted(w)) << answer << "\n" << Joined(diff);
  EXPECT_EQ(0, RecordLocked());
}

Json::Value CallVerify(SweepWorld& w) {
  Json::Value p = Named("docs");
  p["password"] = kPassword;
  return w.env().Call("TANE.Core.Share.Crypto.Key", 1, "verify", p);
}
Json::Value CallValidate(SweepWorld& w) {
  return w.env().Call("TANE.Core.Share.Crypto", 1, "validate_encrypt", Named("docs"));
}
void SameAsReference(SweepWorld& w, const Json::Value& answer, const Diff& diff) {
  EXPECT_EQ(w.reference, answer);
  EXPECT_TRUE(diff.empty()) << Joined(diff);
}
// A service whose flags cannot be read is left out, one whose display name cannot be read is
// listed under its id; the conflicts are those of the reference.
void ValidateDone(SweepWorld& w, const Json::Value& answer, const Diff& diff) {
  EXPECT_TRUE(diff.empty()) << Joined(diff);
  const Json::Value& data = answer["data"];
  EXPECT_EQ(w.reference["data"]["hard"], data["hard"]);
  EXPECT_EQ(w.reference["data"]["soft"], data["soft"]);
  const Json::Value services = data["warning_pause_service"];
  EXPECT_TRUE(services.isNull() || services == w.reference["data"]["warning_pause_service"] ||
              services == Strings({"smbd"}))
      << answer;
}
void NothingChanged(SweepWorld&, const Json::Value& answer, const Diff& diff) {
  EXPECT_TRUE(diff.empty()) << answer << "\n" << Joined(diff);
}

}  // namespace

namespace tane_test {

const std::vector<SweepCase>& CryptoSweepCases() {
  static const std::vector<SweepCase> kCases = {
      {"Encrypt", Need::kFuse, false, UnlockedShare, CallEncrypt, EncryptDone, EncryptFailed},
      {"Decrypt", Need::kFuse, false, LockedShare, CallDecrypt, DecryptDone, DecryptFailed},
      {"DecryptByFile", Need::kFuse, false, LockedShare, CallDecryptByFile, DecryptDone,
       DecryptFailed},
      {"VerifyKey", Need::kFuse, true, LockedShare, CallVerify, SameAsReference, NothingChanged},
      {"ValidateEncrypt", Need::kFuse, true, LockedShareWithServices, CallValidate, ValidateDone,
       NothingChanged},
  };
  return kCases;
}

}  // namespace tane_test
