// CryptoFile `decrypt` with good and bad key files, Crypto.Key `verify`, and the failures of
// `export` that answer before the download starts. (The download itself is tested over HTTP.)
#include <sys/stat.h>
#include <unistd.h>

#include "module/crypto/crypto_fixture.h"
#include "tane/base/error.h"
#include "tane/base/testing.h"

namespace tane_test {
namespace {

// MakeEncrypted notes each password, and the fixture's TearDown searches logs and files for it.
// The texts must be unusual enough not to turn up there by chance.
const char kPassword[] = "Keyfile-Pass-5527";
const char kOtherPassword[] = "Other-Pass-8812";

class CryptoKeyTest : public CryptoModuleTest {
 protected:
  // Writes the key file of password at the system path; its real path.
  std::string KeyFile(const std::string& systemPath, const char* password) {
    // The platform function takes the path as seen inside the test root, while the API calls and
    // ReadAll need the real one, so the mapped path is returned. EXPECT is used since a fatal
    // ASSERT cannot stand in a function returning a value.
    EXPECT_EQ(
        0, TANEShareEncKeyFileWrite(systemPath.c_str(), TANEShareEncExportKeySaltGet(), password));
    return env_.root().Path(systemPath);
  }
  // Files in the root's tmp folder whose names start with prefix.
  std::vector<std::string> TmpFiles(const std::string& prefix) {
    std::vector<std::string> out;
    // A name shorter than the prefix compares unequal, so it is left out without a length check.
    for (const std::string& n : Entries(env_.root().Path("/tmp")))
      if (n.compare(0, prefix.size(), prefix) == 0) out.push_back(n);
    return out;
  }
};

TEST_F(CryptoKeyTest, KeyFileUnlocks) {
  MakeEncrypted("vault", kPassword);
  // The share is still unlocked after it is made, so this goes through the plain view and must be
  // readable again after the unlock below.
  WriteFile(vol_ + "/vault/data.txt", "kept");
  // The folder must be locked first, as a decrypt of an unlocked one is an error of its own.
  ASSERT_TRUE(Encrypt("vault")["success"].asBool());
  const std::string file = KeyFile("/tmp/upload.vault", kPassword);
  const std::string before = ReadAll(file);
  Json::Value answer = DecryptByFile("vault", file);
  ASSERT_TRUE(answer["success"].asBool()) << answer;
  EXPECT_EQ("kept", ReadAll(vol_ + "/vault/data.txt"));
  EXPECT_EQ(2, EncryptionState("vault"));
  EXPECT_EQ(before, ReadAll(file));  // the upload is still in place, unchanged
}

TEST_F(CryptoKeyTest, BadKeyFiles) {
  MakeEncrypted("vault", kPassword);
  // The second share supplies a well-formed key file with the wrong password. It must answer 3308,
  // the wrong password code, while damaged files answer 3326.
  MakeEncrypted("other", kOtherPassword);
  ASSERT_TRUE(Encrypt("vault")["success"].asBool());
  const std::string good = ReadAll(KeyFile("/tmp/good.key", kPassword));
  std::string flipped = good;
  // Changes one bit in the middle byte. The length stays the same, so only a check of the content
  // can find the damage.
  flipped[flipped.size() / 2] ^= 0x20;
  const struct {
    const char* what;
    std::string bytes;
    int code;
  } kCases[] = {
      {"empty", "", 3326},
      {"truncated", good.substr(0, good.size() - 1), 3326},
      {"header only", good.substr(0, 33), 3326},
      {"one byte flipped", flipped, 3326},
      {"text", "this is not a key file\n", 3326},
      {"5 MiB of zeros", std::string(5u << 20, '\0'), 3326},
      {"good file with a byte more", good + "x", 3326},
      {"key file of another folder", ReadAll(KeyFile("/tmp/other.key", kOtherPassword)), 3308},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string file = env_.root().Path("/tmp/upload.bad");
    WriteFile(file, c.bytes);
    Json::Value answer = DecryptByFile("vault", file);
    EXPECT_EQ(c.code, Code(answer)) << answer;
    EXPECT_EQ(0, MountsAt("vault"));
    EXPECT_EQ(1, EncryptionState("vault"));
    EXPECT_EQ(c.bytes, ReadAll(file));  // still in place, untouched
    // The path is used again by the next case, so each one starts without the file.
    unlink(file.c_str());
  }
  // A link is not followed, a missing file is no key file.
  ASSERT_EQ(0, symlink(env_.root().Path("/tmp/good.key").c_str(),
                       env_.root().Path("/tmp/link.key").c_str()));
  // The link points to the good key file, which would unlock the folder if it were followed. A
  // missing file answers 3300 instead of 3326.
  EXPECT_EQ(3326, Code(DecryptByFile("vault", env_.root().Path("/tmp/link.key"))));
  EXPECT_EQ(3300, Code(DecryptByFile("vault", env_.root().Path("/tmp/missing.key"))));
  EXPECT_EQ(0, MountsAt("vault"));
  EXPECT_TRUE(env_.HasLog("Failed to read the key file of share [vault][0xA800"));
}

TEST_F(CryptoKeyTest, Verify) {
  MakeEncrypted("vault", kPassword);
  ASSERT_TRUE(Encrypt("vault")["success"].asBool());
  // A share record without encryption, for the "plain" case: it exists, so it answers 3300 and not
  // the 402 of an unknown name.
  AddRecord("plain", vol_);
  Json::Value answer = Key("verify", "vault", kPassword);
  ASSERT_TRUE(answer["success"].asBool()) << answer;
  EXPECT_FALSE(answer.isMember("data"));
  EXPECT_EQ(1, EncryptionState("vault"));  // still locked
  EXPECT_EQ(0, MountsAt("vault"));
  // An empty password counts as a wrong one and gives 3308. Leaving the parameter out, as done
  // after the loop, gives 403.
  const struct {
    const char* name;
    const char* password;
    int code;
  } kCases[] = {{"vault", "wrong", 3308},
                {"nothing", kPassword, 402},
                {"plain", kPassword, 3300},
                {"vault", "", 3308}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.name) + "/" + c.password);
    EXPECT_EQ(c.code, Code(Key("verify", c.name, c.password)));
  }
  Json::Value noPassword;
  noPassword["name"] = "vault";
  EXPECT_EQ(403, Code(env_.Call("TANE.Core.Share.Crypto.Key", 1, "verify", noPassword)));
  EXPECT_TRUE(env_.HasLog("Error: Share[nothing] is not exists."));
  EXPECT_EQ(0, MountsAt("vault"));
}

TEST_F(CryptoKeyTest, ExportFailuresLeaveNoFile) {
  MakeEncrypted("vault", kPassword);
  // The first two cases fail on the input. The other two use valid input and make a platform
  // function fail, so they reach error paths that good data would not.
  const struct {
    const char* what;
    const char* name;
    const char* password;
    const char* fault;  // a platform function made to fail, or null
    int code;
  } kCases[] = {
      {"wrong password", "vault", "wrong", nullptr, 3308},
      {"unknown share", "nothing", kPassword, nullptr, 402},
      {"key file not written", "vault", kPassword, "TANEShareEncKeyFileWrite", 3300},
      {"share record unreadable", "vault", kPassword, "TANEShareGet", 3300},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    // The fault is armed just before the call and reset right after it, so one that was not used
    // up cannot hit the next case.
    if (c.fault) TANETestFailNext(c.fault, TANE_ERR_DB);
    Json::Value answer = Key("export", c.name, c.password);
    TANETestReset();
    EXPECT_EQ(c.code, Code(answer)) << answer;
    // Checked after every case: a failed export may not leave its temporary key file behind, as
    // that file would open the folder.
    EXPECT_TRUE(TmpFiles(".exportkey").empty());
  }
  Json::Value noPassword;
  noPassword["name"] = "vault";
  EXPECT_EQ(403, Code(env_.Call("TANE.Core.Share.Crypto.Key", 1, "export", noPassword)));
}

}  // namespace
}  // namespace tane_test
