// Keys through the module, on real encrypted folders: list, add, add_by_file, set, delete,
// mount and export (entries re-imported through CryptoFile decrypt), and the secrets of each
// case searched for in logs, answers and files.
#include <fcntl.h>
#include <unistd.h>

#include <functional>

#include "module/keymanager/keymanager_crypto_fixture.h"
#include "tane/base/error.h"
#include "tane/base/exec.h"
#include "tane/base/testing.h"

namespace tane_test {
namespace {

// Checks key requests both by the code and data of their JSON answers and by what they leave
// behind: keys in the store file, log lines, lock states and temporary files. A folder and a store
// must both exist before a key can be added, so the cases begin with MakeEncrypted and MakeStore,
// in either order, and then call Add. Export is handled apart because its zip goes to standard
// output instead of into the answer: Export captures the bytes and Unpack turns them back into key
// files. Cypher 0 means a key sealed with the store passphrase and 1 a key sealed with the machine
// key. Three of the cases finish with ExpectNowhere, which needs the folders and the store still
// in place to search them.
const char kPass[] = "store passphrase 1";

Json::Value Strings(std::initializer_list<const char*> items) {
  Json::Value a(Json::arrayValue);
  for (const char* i : items) a.append(i);
  return a;
}

class KeyTest : public KeyManagerCryptoTest {
 protected:
  Json::Value Add(const std::string& name, const std::string& password, int cypher,
                  const std::string& passphrase = kPass) {
    return km_.AddKey(name, password, cypher, passphrase);
  }
  Json::Value List() { return km_.Key("list", Json::objectValue); }
  // ASSERT_TRUE leaves only this helper when it fails, and the test runs on; the caller's own
  // assertion on Add is what stops it then.
  void MakeStore() { ASSERT_TRUE(km_.InitIn("keys", kPass)["success"].asBool()); }
  // Runs fn with standard output going to a file; what it wrote.
  std::string Stdout(const std::function<void()>& fn) {
    const std::string path = env_.root().Path("/stdout.capture");
    // Flushes text buffered before the capture while descriptor 1 is still the real output.
    // Otherwise it would land in the file, and an export that wrote nothing would look as if it
    // had.
    fflush(stdout);
    // Redirects the descriptor rather than the stdio stream, so that direct writes to descriptor 1
    // and output of child processes are captured as well.
    const int saved = dup(1);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    close(fd);
    fn();
    // Must come before descriptor 1 is put back: bytes still in the stdio buffer would otherwise
    // go to the real output and be missing from the result.
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    const std::string out = ReadAll(path);
    unlink(path.c_str());
    return out;
  }
  // Export of uuids; the streamed bytes in *out, the envelope (null when streamed).
  Json::Value Export(const Json::Value& uuids, const std::string& passphrase, std::string* out) {
    Json::Value answer;
    *out = Stdout([&] { answer = km_.OnUuids("export", uuids, passphrase); });
    return answer;
  }
  // The zip part of an export's bytes unpacked into a fresh folder; the folder.
  std::string Unpack(const std::string& streamed) {
    const std::string head =
        "Content-Type:application/octet-stream\n"
        "Content-Disposition:inline; filename=\"ExportKey.zip\"\n\n";
    // The header has to be the very first output, byte for byte. Only 40 characters are shown on
    // failure because binary zip data follows. EXPECT is used since ASSERT cannot return from a
    // function that yields a string.
    EXPECT_EQ(0u, streamed.find(head)) << streamed.substr(0, 40);
    const std::string dir = env_.root().MakeDir("unpacked");
    WriteFile(dir + "/all.zip", streamed.substr(head.size()));
    // Both paths are held in named strings because args keeps only their pointers, which must stay
    // valid until the command has run. Unpacking into a subfolder keeps all.zip itself out of the
    // entries the caller lists.
    const std::string zip = dir + "/all.zip", out = dir + "/out";
    const char* args[] = {"/usr/bin/unzip", "-q", zip.c_str(), "-d", out.c_str(), nullptr};
    EXPECT_EQ(0, KLIBCExec(args));
    return dir + "/out";
  }
  // Matches on the start of the name, so any temporary file or folder beginning with ExportKey
  // counts, whatever suffix it carries.
  std::vector<std::string> ExportLeftovers() {
    std::vector<std::string> out;
    for (const std::string& n : Entries(env_.root().Path("/tmp")))
      if (n.find("ExportKey") == 0) out.push_back(n);
    return out;
  }
  // No secret in the logs, or in any file of the root or the volume.
  void ExpectNowhere(const std::vector<std::string>& secrets) {
    for (const std::string& s : secrets) {
      SCOPED_TRACE(s);
      for (const std::string& line : env_.Logs()) EXPECT_EQ(std::string::npos, line.find(s));
      EXPECT_TRUE(Holding(env_.root().path(), s).empty());
      EXPECT_TRUE(Holding(vol_, s).empty());
    }
  }
};

// Moves through growing states: no store, an empty store, one key, then three. Each refusal is
// tried where only the tested value is wrong; the wrong password for alpha, for example, comes
// before alpha has a key, so the refusal of a duplicate cannot hide it.
TEST_F(KeyTest, AddListAndRefusals) {
  Json::Value none = List();
  ASSERT_TRUE(none["success"].asBool()) << none;
  EXPECT_EQ(0u, none["data"]["keys"].size());
  MakeEncrypted("alpha", "alpha password");
  MakeEncrypted("beta", "beta password");
  MakeEncrypted("gamma", "gamma password");
  // The password is right, so the refusal can only be about the store. Listing without a store, by
  // contrast, succeeds with an empty array.
  EXPECT_EQ(3300, Code(Add("alpha", "alpha password", 0))) << "no store";
  MakeStore();

  // A wrong folder password has its own code, 3308, while a wrong store passphrase on add gives
  // the general 3300. The log line is what tells the 3300 cases apart.
  EXPECT_EQ(3308, Code(Add("alpha", "wrong", 0)));
  EXPECT_TRUE(env_.HasLog("password is incorrect: alpha"));
  EXPECT_EQ(3300, Code(Add("alpha", "alpha password", 0, "wrong passphrase")));
  EXPECT_TRUE(env_.HasLog("fail to add key to store: alpha"));
  EXPECT_EQ(3300, Code(Add("alpha", "alpha password", 5)));
  EXPECT_TRUE(env_.HasLog("unknown cypher: 5"));
  // A cypher number outside the int range is read clamped, as any other unknown cypher.
  const struct {
    // The value 2^40 is chosen because its low 32 bits are all zero: cut down to an int it would
    // become 0, a known cypher, and the add would succeed. Clamped, it becomes 2147483647 and is
    // refused; the negative value likewise becomes -2147483648.
    Json::Value cypher;
    const char* line;
  } kFarCyphers[] = {{Json::Value(Json::Int64(1) << 40), "unknown cypher: 2147483647"},
                     {Json::Value(-(Json::Int64(1) << 40)), "unknown cypher: -2147483648"}};
  for (const auto& c : kFarCyphers) {
    SCOPED_TRACE(c.line);
    Json::Value far;
    far["share_name"] = "alpha";
    far["share_password"] = "alpha password";
    far["share_cypher"] = c.cypher;
    far["passphrase"] = kPass;
    // Cleared in each round so that the line found belongs to this request. The request goes
    // through km_.Key because Add takes an int and could not carry the value.
    env_.ClearLogs();
    EXPECT_EQ(3300, Code(km_.Key("add", far)));
    EXPECT_TRUE(env_.HasLog(c.line));
  }
  ASSERT_TRUE(Add("alpha", "alpha password", 0)["success"].asBool());
  ASSERT_TRUE(Add("beta", "beta password", 1)["success"].asBool());
  env_.ClearLogs();
  EXPECT_EQ(3300, Code(Add("alpha", "alpha password", 0)));
  EXPECT_TRUE(env_.HasLog("fail to add key due to it's already existed"));

  // add_by_file with a key file the folder exported; "1" selects the machine key.
  Json::Value e;
  e["name"] = "gamma";
  e["password"] = "gamma password";
  const std::string file = env_.root().Path("/tmp/upload.key");
  // Writes the key file from the folder's own password with the export salt, so add_by_file has to
  // recover that password before it can seal it in the store.
  ASSERT_EQ(
      0, TANEShareEncKeyFileWrite(file.c_str(), TANEShareEncExportKeySaltGet(), "gamma password"));
  Json::Value p;
  p["share_name"] = "gamma";
  p["share_password_file_tmp"] = file;
  p["share_cypher"] = "1";
  p["passphrase"] = kPass;
  const std::string damaged = env_.root().Path("/tmp/damaged.key");
  WriteFile(damaged, "not a key file at all");
  // The same request is sent three times with one field changed: first a damaged file, then a far
  // cypher, then the valid pair. The good path and cypher must be put back before the last one.
  p["share_password_file_tmp"] = damaged;
  // A file that cannot be read as a key file answers 3326, apart from the 3308 of a wrong
  // password.
  EXPECT_EQ(3326, Code(km_.Key("add_by_file", p)));
  EXPECT_TRUE(Exists(damaged)) << "the upload is kept";
  p["share_password_file_tmp"] = file;
  // Here the cypher arrives as text. 99999999999 is above the int range, so it is read as
  // 2147483647 and refused like the number earlier.
  p["share_cypher"] = "99999999999";
  env_.ClearLogs();
  EXPECT_EQ(3300, Code(km_.Key("add_by_file", p)));
  EXPECT_TRUE(env_.HasLog("unknown cypher: 2147483647"));
  p["share_cypher"] = "1";
  ASSERT_TRUE(km_.Key("add_by_file", p)["success"].asBool());
  // The key file stays after success as well as after failure; removing it is left to the caller.
  EXPECT_TRUE(Exists(file));

  Json::Value list = List();
  ASSERT_EQ(3u, list["data"]["keys"].size()) << list;
  const std::string at = vol_ + "/keys";
  // Reads the types from the store on disk, not from the list answer: alpha was added with 0, beta
  // with 1 and gamma with the text "1".
  EXPECT_EQ(0, KeyManagerCalls::TypeOf(at, UuidOf("alpha")));
  EXPECT_EQ(1, KeyManagerCalls::TypeOf(at, UuidOf("beta")));
  EXPECT_EQ(1, KeyManagerCalls::TypeOf(at, UuidOf("gamma")));
  for (const Json::Value& k : list["data"]["keys"]) {
    EXPECT_EQ(UuidOf(k["share_name"].asString()), k["share_uuid"].asString());
    // The sealed form of a key belongs in the store file only and must not appear in an answer.
    EXPECT_FALSE(k.isMember("sealed"));
  }
  const std::string text = list.toStyledString();
  for (const char* s : {"alpha password", "beta password", "gamma password", kPass})
    EXPECT_EQ(std::string::npos, text.find(s));

  // A deleted folder's key is not listed.
  Json::Value d;
  d["name"] = "beta";
  ASSERT_TRUE(Share("delete", d)["success"].asBool());
  // Keeps made_ in step with the folders that still exist. The erase relies on beta being in the
  // list, since std::find gives end() otherwise, and erase must not be passed that.
  made_.erase(std::find(made_.begin(), made_.end(), "beta"));
  list = List();
  ASSERT_EQ(2u, list["data"]["keys"].size()) << list;
  ExpectNowhere({"alpha password", "beta password", "gamma password", kPass});
}

TEST_F(KeyTest, SetDeleteAndWrongPassphrases) {
  MakeEncrypted("alpha", "alpha password");
  MakeStore();
  ASSERT_TRUE(Add("alpha", "alpha password", 0)["success"].asBool());
  const std::string uuid = UuidOf("alpha");
  Json::Value items(Json::arrayValue);
  Json::Value one;
  one["share_uuid"] = uuid;
  one["description"] = "the alpha key";
  one["auto_mount"] = true;
  items.append(one);
  // append copies the value, so changing the UUID here gives a second entry without touching the
  // first.
  one["share_uuid"] = "no-such-uuid";
  items.append(one);
  Json::Value p;
  p["key_array"] = items;
  p["passphrase"] = "wrong";
  // A wrong passphrase on set answers 3344, not the 3300 that add gives. The next call reuses the
  // request with only the passphrase put right.
  EXPECT_EQ(3344, Code(km_.Key("set", p)));
  p["passphrase"] = kPass;
  // The unknown UUID does not fail the request, and the count of 1 below shows that it creates no
  // key either.
  ASSERT_TRUE(km_.Key("set", p)["success"].asBool());
  Json::Value list = List();
  ASSERT_EQ(1u, list["data"]["keys"].size());
  EXPECT_EQ("the alpha key", list["data"]["keys"][0]["description"].asString());
  EXPECT_TRUE(list["data"]["keys"][0]["auto_mount"].asBool());

  // The three requests share one rule: the passphrase is checked before anything is done. For
  // export this means that not even the header is written, hence the empty out.
  for (const char* method : {"delete", "mount", "export"}) {
    SCOPED_TRACE(method);
    std::string out;
    Json::Value answer = std::string(method) == "export"
                             ? Export(Strings({uuid.c_str()}), "wrong", &out)
                             : km_.OnUuids(method, Strings({uuid.c_str()}), "wrong");
    EXPECT_EQ(3344, Code(answer));
    EXPECT_TRUE(out.empty());
  }
  EXPECT_TRUE(ExportLeftovers().empty());
  env_.ClearLogs();
  // The unknown UUID stands first on purpose: its removal fails with a log line, yet the request
  // goes on to delete alpha and still succeeds.
  ASSERT_TRUE(
      km_.OnUuids("delete", Strings({"no-such-uuid", uuid.c_str()}), kPass)["success"].asBool());
  EXPECT_TRUE(env_.HasLog("fail to remove key: no-such-uuid"));
  EXPECT_EQ(0u, List()["data"]["keys"].size());
}

TEST_F(KeyTest, MountUnlocksThreeFoldersAndStopsAtAFailure) {
  const char* names[] = {"alpha", "beta", "gamma"};
  MakeStore();
  for (const char* n : names) {
    MakeEncrypted(n, std::string(n) + " password");
    // beta gets cypher 1 and the other two cypher 0, so a single mount request has to unseal both
    // kinds.
    ASSERT_TRUE(Add(n, std::string(n) + " password", n[0] == 'b' ? 1 : 0)["success"].asBool());
    // Locks the folder again (state 1), as a mount that finds it already unlocked would prove
    // nothing. State 2 is unlocked.
    ASSERT_TRUE(Encrypt(n)["success"].asBool());
  }
  Json::Value uuids = Strings({"no-such-uuid"});
  for (const char* n : names) uuids.append(UuidOf(n));
  ASSERT_TRUE(km_.OnUuids("mount", uuids, kPass)["success"].asBool());
  EXPECT_TRUE(env_.HasLog("no key for no-such-uuid, ignore it"));
  for (const char* n : names) EXPECT_EQ(2, EncryptionState(n)) << n;
  // One mount exactly: the folder must not be mounted a second time over itself.
  EXPECT_EQ(1, MountsAt("alpha"));

  // A key whose share went: skipped with its line.
  const std::string at = vol_ + "/keys";
  // Puts a key straight into the store under a UUID no folder has, which is how the store looks
  // after a share is removed.
  ASSERT_TRUE(KeyManagerCalls::AddRaw(at, "gone-uuid", "x", kPass, 0));
  // A second folder whose key does not open it: the first unlocked, the third locked.
  for (const char* n : names) ASSERT_TRUE(Encrypt(n)["success"].asBool());
  auto store = KeyManagerCalls::Open(at);
  ASSERT_TRUE(store->destroy_key(UuidOf("beta")));
  // Replaces beta's key under the same UUID with one holding a wrong folder password. The store
  // passphrase is right, so the key unseals and the failure comes only when the folder is opened.
  ASSERT_TRUE(::Key::create_instance(UuidOf("beta"), "not beta's", kPass, store.get()));
  // The edits live in this store object until they are written; the module would otherwise still
  // find beta's good key on disk.
  ASSERT_TRUE(store->write_cfg());
  env_.ClearLogs();
  uuids = Strings({"gone-uuid"});
  for (const char* n : names) uuids.append(UuidOf(n));
  // A skipped UUID and a failed mount differ: gone-uuid is passed over, but beta's failure ends
  // the request. alpha stays unlocked, as nothing is rolled back, and gamma is never reached, so
  // the order of the UUIDs matters.
  EXPECT_EQ(3300, Code(km_.OnUuids("mount", uuids, kPass)));
  EXPECT_TRUE(env_.HasLog("no share for gone-uuid, ignore it"));
  EXPECT_TRUE(env_.HasLog("fail to mount share: beta"));
  EXPECT_EQ(2, EncryptionState("alpha"));
  EXPECT_EQ(1, EncryptionState("beta"));
  EXPECT_EQ(1, EncryptionState("gamma"));
  ExpectNowhere({"alpha password", "beta password", "gamma password", "not beta's", kPass});
}

TEST_F(KeyTest, AMovedStoreMountsWithItsNewPassphrase) {
  MakeStore();
  // The new location must be the folder of a known share, so the record is made before the move.
  AddRecord("other", vol_);
  MakeEncrypted("alpha", "alpha password");
  MakeEncrypted("beta", "beta password");
  ASSERT_TRUE(Add("alpha", "alpha password", 0)["success"].asBool());
  ASSERT_TRUE(Add("beta", "beta password", 1)["success"].asBool());
  Json::Value answer = km_.ChangeLocation(vol_ + "/other", kPass, "moved passphrase");
  ASSERT_TRUE(answer["success"].asBool()) << answer;
  // Locks the folders after the move, so the states checked at the end can come only from the
  // moved keys.
  for (const char* n : {"alpha", "beta"}) ASSERT_TRUE(Encrypt(n)["success"].asBool());
  Json::Value uuids = Strings({});
  for (const char* n : {"alpha", "beta"}) uuids.append(UuidOf(n));
  // The old passphrase is refused for the whole request, even though beta's key is sealed with the
  // machine key and needs none.
  EXPECT_EQ(3344, Code(km_.OnUuids("mount", uuids, kPass)));
  ASSERT_TRUE(km_.OnUuids("mount", uuids, "moved passphrase")["success"].asBool());
  EXPECT_EQ(2, EncryptionState("alpha"));
  EXPECT_EQ(2, EncryptionState("beta"));
}

TEST_F(KeyTest, ExportedEntriesUnlockTheirFolders) {
  // The second name has a space and letters outside ASCII, which must survive in the zip entry
  // names unchanged.
  const std::vector<std::string> names = {"alpha", "bêta ü"};
  MakeStore();
  for (size_t i = 0; i < names.size(); ++i) {
    MakeEncrypted(names[i], "password " + std::to_string(i));
    // The index doubles as the cypher, so the first key is sealed with the passphrase and the
    // second with the machine key; both kinds must export.
    ASSERT_TRUE(
        Add(names[i], "password " + std::to_string(i), static_cast<int>(i))["success"].asBool());
  }
  Json::Value uuids = Strings({"no-such-uuid"});
  for (const auto& n : names) uuids.append(UuidOf(n));
  std::string out;
  Json::Value answer = Export(uuids, kPass, &out);
  EXPECT_EQ(0, Code(answer)) << "streamed: nothing answered through the host " << answer;
  const std::string dir = Unpack(out);
  std::vector<std::string> entries = Entries(dir);
  // The order in which a folder is read is not fixed, so the names are sorted before the
  // comparison.
  std::sort(entries.begin(), entries.end());
  ASSERT_EQ((std::vector<std::string>{"alpha.key", "bêta ü.key"}), entries);
  EXPECT_TRUE(ExportLeftovers().empty());
  for (const auto& n : names) {
    SCOPED_TRACE(n);
    ASSERT_TRUE(Encrypt(n)["success"].asBool());
    // Unlocks with the exported file alone, which shows that it holds the right password and can
    // be read back in.
    Json::Value unlocked = DecryptByFile(n, dir + "/" + n + ".key");
    EXPECT_TRUE(unlocked["success"].asBool()) << unlocked;
    EXPECT_EQ(2, EncryptionState(n));
  }
  // Takes the unpacked key files away before the search for secrets, which is meant for what the
  // module itself left.
  RemoveTree(dir);
  RemoveTree(env_.root().Path("/stdout.capture"));
  ExpectNowhere({"password 0", "password 1", kPass});

  // Every UUID skipped: nothing written at all, nothing left.
  answer = Export(Strings({"no-such-uuid"}), kPass, &out);
  EXPECT_TRUE(out.empty()) << out;
  EXPECT_TRUE(ExportLeftovers().empty());
  // A failing archive step: 3300, nothing left.
  TANETestFailNext("KLIBCExec", TANE_ERR_IO);
  // The fault has to be set after Unpack, which also runs a command through KLIBCExec and would
  // use it up. The empty out shows that the archive is finished before the first byte is streamed.
  answer = Export(uuids, kPass, &out);
  EXPECT_EQ(3300, Code(answer));
  EXPECT_TRUE(env_.HasLog("fail to zip export keys"));
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(ExportLeftovers().empty());
  Json::Value noPass;
  noPass["uuid_array"] = uuids;
  // Without a passphrase field the request is refused as malformed with 403, unlike the 3344 of a
  // wrong passphrase.
  EXPECT_EQ(403, Code(km_.Key("export", noPass)));
  EXPECT_TRUE(ExportLeftovers().empty());
}

}  // namespace
}  // namespace tane_test
