// The key-store library on real files: what the file holds (only the verifier and sealed
// keys), concurrent changes of two objects both kept, a change that conflicts refused with
// nothing written, keys sealed to one machine opening only with its key, a killed change of
// location undone.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "support/file_read.h"
#include "support/root_fixture.h"
#include "support/share_record.h"
#include "tane/base/error.h"
#include "tane/crypto/keystore_move.h"
#include "tane/share/automount.h"
#include "tane/keystore/keystore.h"
#include "tane/base/root.h"
#include "tane/share/record.h"
#include "tane/base/testing.h"
#include "tane/fs/volume.h"

namespace {

const char kPass[] = "Keystore-Pass-6618";

std::string ReadAll(const std::string& path) { return tane_test::ReadFileBytes(path); }

class KeyStoreLibTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, TANEShareMachineIdentityInit());
    std::string vol;
    ASSERT_EQ(0, tane_test::AddShareOnNewVolume(root_, "keys", &vol));
    at_ = vol + "/keys";
    ASSERT_EQ(0, TANEShareKeyStoreInit(kPass, at_));
  }
  std::unique_ptr<KeyStore> Open() {
    return std::unique_ptr<KeyStore>(KeyStore::load_instance(at_));
  }
  std::string Password(const std::string& uuid, const std::string& pass) {
    auto store = Open();
    std::unique_ptr<Key> key(store ? store->find_key(uuid) : nullptr);
    std::string out;
    if (key) key->decrypt(pass, out);
    return out;
  }

  tane_test::TestRoot root_;
  std::string at_;
};

TEST_F(KeyStoreLibTest, TheFileHoldsNoSecret) {
  auto store = Open();
  ASSERT_TRUE(store);
  ASSERT_TRUE(Key::create_instance("uuid-a", "Folder-Secret-0001", kPass, store.get()));
  MACHINEKEY* m = TANEShareMachineKeyGet(false);
  ASSERT_TRUE(Key::create_instance("uuid-b", "Folder-Secret-0002", m, store.get()));
  free(m);
  EXPECT_FALSE(Key::create_instance("uuid-c", "x", "wrong passphrase", store.get()));
  EXPECT_FALSE(Key::create_instance("uuid-a", "again", kPass, store.get())) << "held already";
  ASSERT_TRUE(store->write_cfg());
  const std::string file = ReadAll(at_ + "/.keystore");
  for (const char* secret : {"Folder-Secret-0001", "Folder-Secret-0002", kPass})
    EXPECT_EQ(std::string::npos, file.find(secret)) << secret;
  struct stat st;
  ASSERT_EQ(0, stat((at_ + "/.keystore").c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  const Json::Value cfg = Open()->get_keys()[0]->to_json_cfg();
  EXPECT_EQ((std::vector<std::string>{"auto_mount", "cypher_type", "description", "share_uuid"}),
            cfg.getMemberNames());
  EXPECT_EQ("Folder-Secret-0001", Password("uuid-a", kPass));
  EXPECT_EQ("", Password("uuid-a", "wrong passphrase"));
}

TEST_F(KeyStoreLibTest, ConcurrentChangesAreBothKept) {
  {
    auto seed = Open();
    ASSERT_TRUE(Key::create_instance("uuid-old", "old password", kPass, seed.get()));
    ASSERT_TRUE(seed->write_cfg());
  }
  auto one = Open(), two = Open();
  ASSERT_TRUE(Key::create_instance("uuid-1", "password 1", kPass, one.get()));
  ASSERT_TRUE(Key::create_instance("uuid-2", "password 2", kPass, two.get()));
  std::unique_ptr<Key> old(two->find_key("uuid-old"));
  old->set_description("described by two");
  ASSERT_TRUE(two->set_key(*old));
  one->set_eject_after_boot(true);
  ASSERT_TRUE(one->write_cfg());
  ASSERT_TRUE(two->write_cfg());
  auto now = Open();
  EXPECT_TRUE(now->has_key("uuid-1"));
  EXPECT_TRUE(now->has_key("uuid-2"));
  EXPECT_TRUE(now->get_eject_after_boot());
  std::unique_ptr<Key> described(now->find_key("uuid-old"));
  EXPECT_EQ("described by two", described->get_description());
  EXPECT_EQ("password 1", Password("uuid-1", kPass));
  EXPECT_EQ("password 2", Password("uuid-2", kPass));

  // A new passphrase meanwhile: keys sealed under the old one cannot be written.
  auto late = Open();
  ASSERT_TRUE(Key::create_instance("uuid-3", "password 3", kPass, late.get()));
  auto rekey = Open();
  ASSERT_TRUE(rekey->change_passphrase(kPass, "Second-Pass-7710"));
  ASSERT_TRUE(rekey->write_cfg());
  const std::string before = ReadAll(at_ + "/.keystore");
  EXPECT_FALSE(late->write_cfg());
  EXPECT_EQ(TANE_ERR_LOCKED, KLIBCErrGet());
  EXPECT_EQ(before, ReadAll(at_ + "/.keystore"));
  EXPECT_EQ("password 1", Password("uuid-1", "Second-Pass-7710"));
  // A removal and a passphrase change meet without conflict.
  auto remover = Open(), rekey2 = Open();
  ASSERT_TRUE(remover->destroy_key("uuid-2"));
  ASSERT_TRUE(rekey2->change_passphrase("Second-Pass-7710", "Third-Pass-2231"));
  ASSERT_TRUE(remover->write_cfg());
  ASSERT_TRUE(rekey2->write_cfg());
  EXPECT_FALSE(Open()->has_key("uuid-2"));
  EXPECT_EQ("password 1", Password("uuid-1", "Third-Pass-2231"));
}

TEST_F(KeyStoreLibTest, MachineKeysAndOtherMachines) {
  EXPECT_EQ(nullptr, TANESharePublicMachineKeyConvert("short"));
  EXPECT_EQ(TANE_ERR_BAD_PARAM, KLIBCErrGet());
  MACHINEKEY* mine = TANEShareMachineKeyGet(true);
  ASSERT_NE(nullptr, mine);
  EXPECT_EQ(1, mine->hasSecret);
  MACHINEKEY* other = TANESharePublicMachineKeyConvert(TANEShareBase64PublicMachineKeyGet());
  ASSERT_NE(nullptr, other);
  EXPECT_EQ(0, memcmp(other->publicKey, mine->publicKey, 32));
  EXPECT_EQ(0, other->hasSecret);
  auto store = Open();
  ASSERT_TRUE(Key::create_instance("uuid-m", "machine password", other, store.get()));
  std::unique_ptr<Key> key(store->find_key("uuid-m"));
  std::string out;
  EXPECT_FALSE(key->decrypt(other, out)) << "the public half opens nothing";
  EXPECT_TRUE(key->decrypt(mine, out));
  EXPECT_EQ("machine password", out);
  free(mine);
  free(other);
  // A store made for another machine is neither found nor opened here.
  ASSERT_EQ(0, TANEShareKeyStoreInit(kPass, "/usr/tane/etc/.encrypt",
                                     "0b0b0b0b-1111-4222-8333-444455556666"));
  EXPECT_EQ(nullptr, KeyStore::load_instance("/usr/tane/etc/.encrypt"));
  std::unique_ptr<KeyStore> theirs(
      KeyStore::load_instance("/usr/tane/etc/.encrypt", "0b0b0b0b-1111-4222-8333-444455556666"));
  EXPECT_TRUE(theirs);
  PKLIBSZLIST list = KLIBCSzListAlloc(4);
  EXPECT_EQ(1, TANEShareKeyStoreSearch(&list));
  EXPECT_EQ(at_, KLIBCSzListGet(list, 0));
  KLIBCSzListFree(list);
}

// Processes adding different keys to one store at the same time (each a load, an add and a
// write, again and again) contend for the store's lock: every key of every process is kept.
TEST_F(KeyStoreLibTest, ProcessesAddingKeysAtOnceKeepEveryKey) {
  const int kProcesses = 6, kKeysEach = 5;
  int go[2];
  ASSERT_EQ(0, pipe(go));
  std::vector<pid_t> pids;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(go[1]);
      char c;
      if (read(go[0], &c, 1) != 0) _exit(3);  // all start when the pipe closes
      MACHINEKEY* m = TANEShareMachineKeyGet(false);
      int failed = m ? 0 : 1;
      for (int k = 0; k < kKeysEach && m; ++k) {
        const std::string uuid = "uuid-" + std::to_string(p) + "-" + std::to_string(k);
        std::unique_ptr<KeyStore> store(KeyStore::load_instance(at_));
        if (!store || !Key::create_instance(uuid, "password " + uuid, m, store.get()) ||
            !store->write_cfg())
          ++failed;
      }
      free(m);
      _exit(failed ? 1 : 0);
    }
    pids.push_back(pid);
  }
  close(go[0]);
  close(go[1]);
  for (pid_t pid : pids) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  auto store = Open();
  ASSERT_TRUE(store);
  EXPECT_EQ(static_cast<size_t>(kProcesses * kKeysEach), store->get_keys().size());
  MACHINEKEY* m = TANEShareMachineKeyGet(true);
  ASSERT_NE(nullptr, m);
  for (int p = 0; p < kProcesses; ++p) {
    for (int k = 0; k < kKeysEach; ++k) {
      const std::string uuid = "uuid-" + std::to_string(p) + "-" + std::to_string(k);
      std::unique_ptr<Key> key(store->find_key(uuid));
      std::string out;
      EXPECT_TRUE(key && key->decrypt(m, out) && out == "password " + uuid) << uuid;
    }
  }
  free(m);
}

// The machine key reaches the disk before it gets its name: a failing sync leaves no key
// file (and no temporary one), and the next attempt makes the key.
TEST_F(KeyStoreLibTest, AMachineKeyWhoseSyncFailsIsNotLinked) {
  const std::string key = tane::RootPath("/usr/tane/etc/private/machine_key");
  ASSERT_EQ(0, unlink(key.c_str()));
  TANETestFailNext("TANEShareMachineKeyInit.fsync", TANE_ERR_IO);
  EXPECT_EQ(-1, TANEShareMachineKeyInit());
  struct stat st;
  EXPECT_NE(0, lstat(key.c_str(), &st));
  const std::string dir = key.substr(0, key.rfind('/'));
  std::vector<std::string> left;
  if (DIR* d = opendir(dir.c_str())) {
    while (struct dirent* e = readdir(d))
      if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) left.push_back(e->d_name);
    closedir(d);
  }
  EXPECT_EQ(std::vector<std::string>{}, left);
  TANETestReset();
  EXPECT_EQ(0, TANEShareMachineKeyInit());
  EXPECT_EQ(0, lstat(key.c_str(), &st));
  EXPECT_EQ(64, st.st_size);
}

// A change of location killed before its new store was made is undone by the next look;
// a destination folder that was never made stays absent (no file is made in its place,
// which would keep any store from being made there later).
TEST_F(KeyStoreLibTest, UndoingAKilledMoveMakesNothingAtAMissingDestination) {
  const std::string system = tane::RootPath(kTaneKeyStoreSystemLocation);
  struct stat st;
  ASSERT_NE(0, lstat(system.c_str(), &st));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(TANEShareKeyStoreMoveBegin(at_, kTaneKeyStoreSystemLocation) == 0 ? 0 : 1);
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::vector<std::string> done;
  EXPECT_EQ(1, TANEShareKeyStoreMoveRecover(&done));
  EXPECT_EQ(1u, done.size());
  EXPECT_NE(0, lstat(system.c_str(), &st)) << "something was made at " << system;
  EXPECT_EQ(0, lstat((at_ + "/.keystore").c_str(), &st));  // the old store stays
  EXPECT_EQ(0, TANEShareKeyStoreInit(kPass, kTaneKeyStoreSystemLocation));
}

}  // namespace
