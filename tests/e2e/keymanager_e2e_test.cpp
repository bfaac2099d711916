// The key manager over HTTP through tane-webapi and its worker: a store, keys added from a
// password and from an uploaded key file, two exports at once (each archive holds its own
// entries, each entry unlocks its folder), mount, and no secret (passphrase, folder
// passwords, key files, automatic-mount keys, the machine's secret key) in a log, an answer,
// a file, a command line or an environment.
#include <gtest/gtest.h>
#include <sodium.h>

#include <set>
#include <sstream>
#include <thread>

#include "e2e/encrypted_server_fixture.h"
#include "e2e/secret_search.h"
#include "support/share_record.h"
#include "support/root_fixture.h"
#include "tane/share/automount.h"
#include "tane/base/conf.h"
#include "tane/crypto/crypto.h"
#include "tane/base/exec.h"
#include "tane/keystore/keystore.h"
#include "tane/base/root.h"
#include "tane/fs/volume.h"

namespace {

using tane_e2e::DirEntries;
using tane_e2e::ReadFileBytes;

// ExpectNowhere searches for this exact text, so it must be one that occurs nowhere by chance. It
// is also pasted between quotes as JSON text in the upload below, so it must hold no quote or
// backslash.
const char kPass[] = "Store-Passphrase-5521-Kq";

class KeyManagerE2E : public tane_e2e::EncryptedServerTest {
 protected:
  void SetUp() override {
    // The base SetUp checks this too; here it comes ahead of the machine identity call.
    TANE_REQUIRE_FUSE();
    // Done before the base SetUp starts the server. The root is already in place, since root_ is a
    // member and is built before SetUp runs.
    ASSERT_EQ(0, TANEShareMachineIdentityInit());
    EncryptedServerTest::SetUp();
  }
  Json::Value Key(const std::string& method, const Json::Value& p) {
    return Call("TANE.Core.Share.KeyManager.Key", method, p);
  }
  static std::string UuidOf(const std::string& name) { return tane_test::ShareUuid(name); }
  // The names must be folders that exist already, since their UUIDs are looked up here; one
  // passphrase goes with the whole list.
  Json::Value OnUuids(const std::vector<std::string>& names, const std::string& pass) {
    Json::Value p;
    p["uuid_array"] = Json::Value(Json::arrayValue);
    for (const auto& n : names) p["uuid_array"].append(UuidOf(n));
    p["passphrase"] = pass;
    return p;
  }
  // The entries of a zip archive, unpacked into a fresh folder: name -> bytes.
  std::map<std::string, std::string> Unzip(const std::string& bytes) {
    const std::string dir = root_.MakeDir("unzip");
    // The temporary stream is destroyed at the end of this statement, so the archive is flushed
    // and closed before unzip opens it.
    std::ofstream(dir + "/a.zip", std::ios::binary) << bytes;
    const std::string zip = dir + "/a.zip", out = dir + "/out";
    const char* argv[] = {"/usr/bin/unzip", "-q", zip.c_str(), "-d", out.c_str(), nullptr};
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and so do not
    // compile in a function that returns one.
    EXPECT_EQ(0, KLIBCExec(argv));
    std::map<std::string, std::string> entries;
    for (const std::string& n : DirEntries(out)) entries[n] = ReadFileBytes(out + "/" + n);
    // The unpacked key files must be gone before ExpectNowhere searches the disk for their bytes,
    // and the next call uses the same folder name.
    const std::vector<std::string> rm = {"/bin/rm", "-rf", dir};
    KLIBCExecIO(rm, "", nullptr);
    return entries;
  }
  // Looks for the exact bytes of secret, so an encoded form needs a call of its own. It covers
  // only the answers received so far and the processes running now, so it belongs after the last
  // request and before the server stops. except is the path of one file that may hold the secret.
  void ExpectNowhere(const std::string& secret, const char* what, const std::string& except = "") {
    SCOPED_TRACE(what);
    EXPECT_EQ(std::string::npos, server_.ReadLog().find(secret));
    for (const std::string& a : answers_) EXPECT_EQ(std::string::npos, a.find(secret)) << a;
    std::vector<std::string> files;
    tane_e2e::FilesHolding(root_.path(), secret, &files);
    tane_e2e::FilesHolding(vol_, secret, &files);
    // The path is compared as text, so except must be spelled as FilesHolding reports it. A second
    // file with the secret still fails the check.
    files.erase(std::remove(files.begin(), files.end(), except), files.end());
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(files.empty()) << files.front();
    std::vector<std::string> procs = tane_e2e::ProcessesHolding(secret);
    EXPECT_TRUE(procs.empty()) << procs.front();
  }
};

TEST_F(KeyManagerE2E, KeysExportMountAndNoSecretAnywhere) {
  const std::string pwA = "Folder-A-Pass-3310", pwB = "Folder-B-Pass-8842",
                    pwC = "Folder-C-Pass-1907";
  // An empty password makes a plain folder, which then holds the key store.
  MakeShare("keys", "");
  MakeShare("Äpfel", pwA);
  MakeShare("beta", pwB);
  MakeShare("gamma", pwC);
  Json::Value init;
  init["share_name"] = "keys";
  init["passphrase"] = kPass;
  ASSERT_TRUE(Call("TANE.Core.Share.KeyManager.Store", "init", init)["success"].asBool());
  // Folder name -> (password, share_cypher): the two folders cover the values 0 and 1.
  for (const auto& kv : std::map<std::string, std::pair<std::string, int>>{{"Äpfel", {pwA, 0}},
                                                                           {"beta", {pwB, 1}}}) {
    Json::Value p;
    p["share_name"] = kv.first;
    p["share_password"] = kv.second.first;
    p["share_cypher"] = kv.second.second;
    p["passphrase"] = kPass;
    Json::Value answer = Key("add", p);
    ASSERT_TRUE(answer["success"].asBool()) << answer;
  }
  // gamma from an uploaded key file, exported by the folder itself.
  Json::Value named;
  named["name"] = "gamma";
  named["password"] = pwC;
  // Posted without Call: the body is a key file and not JSON, and Parse would put it in answers_,
  // where ExpectNowhere would then find its bytes.
  auto exported = server_.PostForm(Form("TANE.Core.Share.Crypto.Key", "export", named));
  ASSERT_TRUE(exported);
  const std::string keyFile = exported->body;
  // Plain fields carry JSON text, so strings bring their own quotes; the file part is sent as raw
  // bytes.
  httplib::MultipartFormDataItems items = {
      {"api", "TANE.Core.Share.KeyManager.Key", "", ""},
      {"version", "1", "", ""},
      {"method", "add_by_file", "", ""},
      {"share_name", "\"gamma\"", "", ""},
      {"share_cypher", "\"0\"", "", ""},
      {"passphrase", std::string("\"") + kPass + "\"", "", ""},
      {"share_password_file_tmp", keyFile, "gamma.key", "application/octet-stream"}};
  auto added = server_.PostMultipart(items);
  ASSERT_TRUE(added);
  ASSERT_TRUE(Parse(added->body)["success"].asBool()) << added->body;
  Json::Value list = Key("list", Json::objectValue);
  ASSERT_EQ(3u, list["data"]["keys"].size()) << list;

  // Two exports at once, of different folders: each archive holds its own entries.
  std::string bodies[2];
  // The sets share no folder and differ in size, so entries that land in the wrong archive show in
  // the counts as well as in the names.
  const std::vector<std::string> sets[2] = {{"Äpfel", "beta"}, {"gamma"}};
  std::thread calls[2];
  for (int i = 0; i < 2; ++i)
    calls[i] = std::thread([&, i] {
      // Each thread writes only its own element of bodies. Call would not do here, because Parse
      // appends to answers_ without a lock.
      auto res = server_.PostForm(
          Form("TANE.Core.Share.KeyManager.Key", "export", OnUuids(sets[i], kPass)));
      if (res) bodies[i] = res->body;
    });
  for (auto& t : calls) t.join();
  std::map<std::string, std::string> first = Unzip(bodies[0]), second = Unzip(bodies[1]);
  ASSERT_EQ(2u, first.size());
  ASSERT_EQ(1u, second.size());
  EXPECT_TRUE(first.count("Äpfel.key") && first.count("beta.key"));
  EXPECT_TRUE(second.count("gamma.key"));
  // find gives 0 for a name that begins with the prefix, so this fails for any such entry left in
  // /tmp.
  for (const std::string& n : DirEntries(root_.Path("/tmp")))
    EXPECT_NE(0u, n.find("ExportKey")) << n << " left behind";

  // Each entry unlocks its folder through CryptoFile decrypt; mount unlocks through the store.
  first.insert(second.begin(), second.end());
  for (const auto& kv : first) {
    // Cuts the four characters of ".key": "beta.key" gives "beta".
    const std::string name = kv.first.substr(0, kv.first.size() - 4);
    SCOPED_TRACE(name);
    Json::Value lock;
    lock["name"] = name;
    // The folder is still unlocked from its creation or the step before, so it is locked first;
    // otherwise the unlock would prove nothing.
    ASSERT_TRUE(Call("TANE.Core.Share.Crypto", "encrypt", lock)["success"].asBool());
    httplib::MultipartFormDataItems unlock = {
        {"api", "TANE.Core.Share.CryptoFile", "", ""},
        {"version", "1", "", ""},
        {"method", "decrypt", "", ""},
        {"name", "\"" + name + "\"", "", ""},
        {"password_file_tmp", kv.second, kv.first, "application/octet-stream"}};
    auto res = server_.PostMultipart(unlock);
    ASSERT_TRUE(res);
    EXPECT_TRUE(Parse(res->body)["success"].asBool()) << res->body;
    // Locked again, so that the mount after the loop has all three folders to unlock.
    ASSERT_TRUE(Call("TANE.Core.Share.Crypto", "encrypt", lock)["success"].asBool());
  }
  Json::Value answer = Key("mount", OnUuids({"Äpfel", "beta", "gamma"}, kPass));
  ASSERT_TRUE(answer["success"].asBool()) << answer;
  // beta is mounted by now, and the wrong passphrase must still be refused.
  EXPECT_EQ(3344, Key("mount", OnUuids({"beta"}, "wrong"))["error"]["code"].asInt());

  // An automatic-mount key, migrated into the store.
  PTANESHARE s = nullptr;
  ASSERT_EQ(0, TANEShareGet("gamma", &s));
  // Saved through the library in this process, not over HTTP; the migrate call then has a key to
  // move.
  ASSERT_EQ(0, TANEShareEncKeySave(s, pwC.c_str()));
  TANEShareFree(s);
  Json::Value migrate;
  // gamma already has a key in the store from the uploaded file, hence the overwrite.
  migrate["overwrite"] = true;
  ASSERT_TRUE(Call("TANE.Core.Share.KeyManager.AutoKey", "migrate", migrate)["success"].asBool());
  // Call keeps this answer in answers_, so the searches for the secret key below cover it too.
  Json::Value machine = Call("TANE.Core.Share.KeyManager.MachineKey", "get", Json::objectValue);
  ASSERT_TRUE(machine["success"].asBool()) << machine;

  for (const std::string& secret : {std::string(kPass), pwA, pwB, pwC})
    ExpectNowhere(secret, secret.c_str());
  // The first 33 bytes are left out of the search; substr throws if the file is shorter than that.
  ExpectNowhere(keyFile.substr(33), "key-file bytes");
  for (const auto& kv : first) ExpectNowhere(kv.second.substr(33), "exported key-file bytes");
  // The machine's secret key: only in its own 0600 file.
  const std::string machineFile = tane::RootPath("/usr/tane/etc/private/machine_key");
  const std::string secretKey = ReadFileBytes(machineFile).substr(32);
  // With the 32 bytes skipped above, the file must be 64 bytes long.
  ASSERT_EQ(32u, secretKey.size());
  ExpectNowhere(secretKey, "machine secret key", machineFile);
  // 32 bytes make 44 Base64 characters and a closing NUL, 45 in all; libsodium aborts if the
  // buffer is too small.
  char b64[64];
  sodium_bin2base64(b64, sizeof(b64), reinterpret_cast<const unsigned char*>(secretKey.data()), 32,
                    sodium_base64_VARIANT_ORIGINAL);
  // No file is excepted here: the key's own file holds the raw bytes, not this text.
  ExpectNowhere(b64, "machine secret key, Base64");
}

}  // namespace
