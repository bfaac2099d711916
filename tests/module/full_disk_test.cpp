// A full volume and a full store file system (small loop-mounted ext4 and btrfs images): every
// changing method answers with a clean envelope, the records and folders still agree, and
// nothing that a failed call did not ask to change is lost. The store case is where a
// deletion used to remove the data and then fail to drop the record.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/store.h"
#include "support/module_fixture.h"
#include "support/file_read.h"
#include "support/root_fixture.h"
#include "tane/check/check.h"
#include "tane/base/conf.h"
#include "tane/crypto/crypto.h"
#include "tane/fs/fs.h"
#include "tane/share/record.h"
#include "tane/folder/create.h"
#include "tane/account/user.h"
#include "tane/fs/volume.h"

namespace {

using tane_test::Exists;
using tane_test::ReadFileBytes;

// An image of mb megabytes mounted on a fresh folder: ext4 (no blocks reserved for root),
// or btrfs (data and metadata mixed, as on a small disk).
class LoopFs {
 public:
  explicit LoopFs(int mb, bool btrfs = false) {
    if (geteuid() != 0) return;
    const char* tmp = getenv("TANE_TEST_TMP");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/full.XXXXXX";
    std::vector<char> t(tmpl.begin(), tmpl.end());
    t.push_back('\0');
    if (!mkdtemp(t.data())) return;
    mount_ = t.data();
    image_ = mount_ + ".img";
    std::string cmd = "truncate -s " + std::to_string(mb) + "M '" + image_ +
                      (btrfs ? "' && mkfs.btrfs -q -f --mixed '" : "' && mkfs.ext4 -q -F -m 0 '") +
                      image_ + "' >/dev/null 2>&1 && mount -o loop '" + image_ + "' '" + mount_ +
                      "'";
    mounted_ = system(cmd.c_str()) == 0;
  }
  ~LoopFs() {
    if (mounted_) umount2(mount_.c_str(), MNT_DETACH);
    if (!image_.empty()) unlink(image_.c_str());
    if (!mount_.empty()) rmdir(mount_.c_str());
  }
  bool ok() const { return mounted_; }
  const std::string& path() const { return mount_; }

  // Writes a filler file until the file system takes no more.
  void Fill() {
    int fd = open((mount_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char> block(1 << 20, 'f');
    for (size_t size = block.size(); size >= 512; size /= 2) {
      while (write(fd, block.data(), size) == static_cast<ssize_t>(size)) {
      }
    }
    fsync(fd);
    close(fd);
    for (int i = 0; i < 10000; ++i) {  // the inodes too, for new folders
      if (mkdir((mount_ + "/fill-" + std::to_string(i)).c_str(), 0700) != 0) break;
    }
  }
  void Free() { unlink((mount_ + "/filler").c_str()); }

 private:
  std::string mount_, image_;
  bool mounted_ = false;
};

const char kVaultPassword[] = "Full-Disk-Vault-4471";

struct Call {
  const char* api;
  const char* method;
  Json::Value params;
};

// The changing methods, each on the share "docs" (renamed to "docs-renamed" and back, cloned
// to "docs-copy", restored from its snapshot snap) or the encrypted "vault", or making "fresh".
std::vector<Call> ChangingCalls(const std::string& vol, const std::string& snapName) {
  Json::Value create(Json::objectValue);
  create["name"] = "fresh";
  create["shareinfo"]["name"] = "fresh";
  create["shareinfo"]["vol_path"] = vol;
  Json::Value entry(Json::objectValue);
  entry["name"] = "bob";
  entry["is_writable"] = true;
  entry["is_readonly"] = false;
  entry["is_deny"] = false;
  Json::Value perm(Json::objectValue);
  perm["name"] = "docs";
  perm["user_group_type"] = "local_user";
  perm["permissions"].append(entry);
  Json::Value byUser(Json::objectValue);
  byUser["name"] = "bob";
  byUser["user_group_type"] = "local_user";
  Json::Value shareEntry(Json::objectValue);
  shareEntry["name"] = "docs";
  shareEntry["is_readonly"] = true;
  shareEntry["is_writable"] = false;
  shareEntry["is_deny"] = false;
  byUser["permissions"].append(shareEntry);
  Json::Value snap(Json::objectValue);
  snap["name"] = "docs";
  Json::Value schedule(Json::objectValue);
  schedule["name"] = "docs";
  schedule["task_id"] = -1;
  schedule["enable_snapshot_schedule"] = true;
  schedule["schedule"] = Json::Value(Json::objectValue);
  Json::Value snapSet(Json::objectValue);
  snapSet["name"] = "docs";
  snapSet["snapshot"] = snapName;
  snapSet["snapinfo"]["desc"] = "written on a full disk";
  snapSet["snapinfo"]["lock"] = true;
  Json::Value snapDel(Json::objectValue);
  snapDel["name"] = "docs";
  snapDel["snapshots"].append(snapName);
  auto set = [&vol](const char* from, const char* to, const char* desc) {
    Json::Value p(Json::objectValue);
    p["name"] = from;
    p["shareinfo"]["name"] = to;
    p["shareinfo"]["vol_path"] = vol;
    if (desc) p["shareinfo"]["desc"] = desc;
    return p;
  };
  Json::Value clone(Json::objectValue);
  clone["shareinfo"]["name"] = "docs-copy";
  clone["shareinfo"]["name_org"] = "docs";
  clone["shareinfo"]["vol_path"] = vol;
  Json::Value restore(Json::objectValue);
  restore["name"] = "docs";
  restore["snapshot"] = snapName;
  Json::Value lock(Json::objectValue);
  lock["name"] = "vault";
  Json::Value unlock = lock;
  unlock["password"] = kVaultPassword;
  Json::Value del(Json::objectValue);
  del["name"] = "docs";
  return {{"TANE.Core.Share", "create", create},
          {"TANE.Core.Share.Permission", "set", perm},
          {"TANE.Core.Share.Permission", "set_by_user_group", byUser},
          {"TANE.Core.Share.Snapshot", "create", snap},
          {"TANE.Core.Share.Snapshot", "set", snapSet},
          {"TANE.Core.Share.Snapshot", "set_schedule", schedule},
          {"TANE.Core.Share", "set", set("docs", "docs", "a description on a full disk")},
          {"TANE.Core.Share", "set", set("docs", "docs-renamed", nullptr)},
          {"TANE.Core.Share", "set", set("docs-renamed", "docs", nullptr)},
          {"TANE.Core.Share", "clone", clone},
          {"TANE.Core.Share", "restore", restore},
          {"TANE.Core.Share.Crypto", "encrypt", lock},
          {"TANE.Core.Share.Crypto", "decrypt", unlock},
          {"TANE.Core.Share.Snapshot", "delete", snapDel},
          {"TANE.Core.Share", "delete", del}};
}

class FullDiskTest : public ::testing::Test {
 protected:
  // The environment, its root on rootDir when given.
  void MakeEnv(const std::string& rootDir) {
    const char* old = getenv("TANE_TEST_TMP");
    std::string saved = old ? old : "";
    if (!rootDir.empty()) setenv("TANE_TEST_TMP", rootDir.c_str(), 1);
    env_.reset(new tane_test::ModuleEnv());
    if (old) {
      setenv("TANE_TEST_TMP", saved.c_str(), 1);
    } else {
      unsetenv("TANE_TEST_TMP");
    }
    TANEUSERREC bob;
    bob.name = "bob";
    ASSERT_EQ(0, TANEUserAdd(bob, nullptr));
  }

  void AddVolume(const std::string& dir) {
    TANEVOLUME v;
    v.path = dir;
    ASSERT_EQ(0, TANEVolumeAdd(v));
    vol_ = dir;
  }

  void TearDown() override {
    if (env_ && vault_) TANEShareEncShareUnmount("vault");  // nothing stays mounted on the image
  }

  // "docs" with a file and, on btrfs, a snapshot holding it; "vault" (encrypted, unlocked,
  // with a file) when encrypted folders can be made here.
  void MakeDocs() {
    Json::Value p(Json::objectValue);
    p["name"] = "docs";
    p["shareinfo"]["name"] = "docs";
    p["shareinfo"]["vol_path"] = vol_;
    ASSERT_TRUE(env_->Call("TANE.Core.Share", 1, "create", p)["success"].asBool());
    std::ofstream(vol_ + "/docs/kept") << "kept data";
    Json::Value snap(Json::objectValue);
    snap["name"] = "docs";
    Json::Value a = env_->Call("TANE.Core.Share.Snapshot", 1, "create", snap);
    snap_ = a["success"].asBool() ? a["data"].asString() : "GMT+00-2020.01.01-00.00.00";
    if (!tane_test::HaveFuse()) return;
    ASSERT_EQ(0, KLIBCFileSetKeyValue("/etc/taneinfo.conf", "support_share_encryption", "yes"));
    p["name"] = "vault";
    p["shareinfo"]["name"] = "vault";
    p["shareinfo"]["encryption"] = true;
    p["shareinfo"]["enc_passwd"] = kVaultPassword;
    a = env_->Call("TANE.Core.Share", 1, "create", p);
    ASSERT_TRUE(a["success"].asBool()) << a;
    vault_ = true;
    std::ofstream(vol_ + "/vault/secret") << "vault data";
  }

  // The vault as share get answers it: 1 locked, 2 unlocked, -1 when get fails.
  int VaultState() {
    Json::Value p(Json::objectValue);
    p["name"] = "vault";
    p["additional"].append("encryption");
    Json::Value a = env_->Call("TANE.Core.Share", 1, "get", p);
    return a["success"].asBool() ? a["data"]["encryption"].asInt() : -1;
  }

  // The name "docs" has now: "docs", "docs-renamed", or "" when it is gone.
  std::string DocsName() {
    for (const char* n : {"docs", "docs-renamed"})
      if (HasShare(n)) return n;
    return "";
  }

  bool HasShare(const char* name) {
    int exists = -1;
    EXPECT_EQ(0, KLIBShareIsExist(name, &exists));
    return exists == 1;
  }

  // Runs every changing call; after each the answer is clean, the check finds nothing, and
  // "docs" is whole unless a delete of it succeeded (then it is wholly gone).
  void RunAll() {
    for (const Call& c : ChangingCalls(vol_, snap_)) {
      const std::string what = std::string(c.api) + " " + c.method;
      const bool wasUnlocked = vault_ && VaultState() == 2;
      Json::Value a = env_->Call(c.api, 1, c.method, c.params);
      ASSERT_TRUE(a["success"].isBool()) << what;
      if (!a["success"].asBool()) {
        EXPECT_TRUE(a["error"]["code"].isInt()) << what;
      }
      std::vector<TANECHECKFINDING> findings;
      int left = TANESystemCheck(0, &findings);
      std::string found;
      for (const auto& f : findings)
        found += std::string(TANESystemCheckKindName(f.kind)) + " " + f.path + "\n";
      EXPECT_EQ(0, left) << what << "\n" << found;
      const std::string method = c.method, api = c.api;
      const bool ok = a["success"].asBool();
      const bool deleted = method == "delete" && api == "TANE.Core.Share" && ok;
      const std::string docs = DocsName();
      EXPECT_EQ(deleted, docs.empty()) << what;
      if (!deleted) {
        EXPECT_EQ("kept data", ReadFileBytes(vol_ + "/" + docs + "/kept")) << what;
        EXPECT_EQ(docs == "docs", !HasShare("docs-renamed") && !Exists(vol_ + "/docs-renamed"))
            << what;
      } else {
        EXPECT_FALSE(Exists(vol_ + "/docs")) << what;
      }
      if (method == "create" && api == "TANE.Core.Share") {
        EXPECT_EQ(ok, HasShare("fresh")) << what;
        EXPECT_EQ(ok, Exists(vol_ + "/fresh")) << what;
      }
      if (method == "clone") {
        EXPECT_EQ(ok, HasShare("docs-copy")) << what;
        EXPECT_EQ(ok ? "kept data" : "", ReadFileBytes(vol_ + "/docs-copy/kept")) << what;
      }
      if (vault_) {
        // Locked or unlocked, the vault's data is there once it is unlocked.
        // What the record says is what the mount table says; a refused lock or unlock
        // leaves the vault as it was.
        const bool unlocked = TANEFSIsInMountTable((vol_ + "/vault").c_str()) == TANE_FS_FUSE;
        EXPECT_EQ(unlocked ? 2 : 1, VaultState()) << what;
        if (api == "TANE.Core.Share.Crypto") {
          EXPECT_EQ(ok ? method == "decrypt" : wasUnlocked, unlocked) << what;
        }
        if (unlocked) {
          EXPECT_EQ("vault data", ReadFileBytes(vol_ + "/vault/secret")) << what;
        }
        EXPECT_TRUE(HasShare("vault")) << what;
      }
    }
    if (vault_ && TANEFSIsInMountTable((vol_ + "/vault").c_str()) != TANE_FS_FUSE) {
      // Still readable with the password, as soon as it mounts.
      Json::Value unlock(Json::objectValue);
      unlock["name"] = "vault";
      unlock["password"] = kVaultPassword;
      if (env_->Call("TANE.Core.Share.Crypto", 1, "decrypt", unlock)["success"].asBool()) {
        EXPECT_EQ("vault data", ReadFileBytes(vol_ + "/vault/secret"));
      }
    }
  }

  std::unique_ptr<LoopFs> fs_;  // goes after the environment whose root it may hold
  std::unique_ptr<tane_test::ModuleEnv> env_;
  std::string vol_, snap_;
  bool vault_ = false;
};

TEST_F(FullDiskTest, FullVolume) {
  fs_.reset(new LoopFs(16));
  if (!fs_->ok()) GTEST_SKIP() << "loop mounts need root and mkfs.ext4";
  MakeEnv("");
  ASSERT_EQ(0, mkdir((fs_->path() + "/vol").c_str(), 0755));
  AddVolume(fs_->path() + "/vol");
  MakeDocs();
  fs_->Fill();
  RunAll();
}

TEST_F(FullDiskTest, FullStore) {
  fs_.reset(new LoopFs(16));
  if (!fs_->ok()) GTEST_SKIP() << "loop mounts need root and mkfs.ext4";
  MakeEnv(fs_->path());
  const char* tmp = getenv("TANE_TEST_TMP");
  const std::string vol =  // beside the image, not on it
      std::string(tmp && *tmp ? tmp : "/tmp") + "/fullstore-vol-" + std::to_string(getpid());
  ASSERT_EQ(0, mkdir(vol.c_str(), 0755));
  AddVolume(vol);
  MakeDocs();
  // Every write must now grow the store's files.
  ASSERT_TRUE(tane::store::Exec("PRAGMA wal_checkpoint(TRUNCATE)"));
  fs_->Fill();
  RunAll();
  // With room again, a deletion that was refused goes through.
  fs_->Free();
  Json::Value del(Json::objectValue);
  del["name"] = "docs";
  if (HasShare("docs")) {
    EXPECT_TRUE(env_->Call("TANE.Core.Share", 1, "delete", del)["success"].asBool());
  }
  EXPECT_FALSE(Exists(vol + "/docs"));
  env_.reset();
  tane_test::RemoveTree(vol);
}

// The same on btrfs, where the snapshot, clone and restore calls do their work: a full
// volume (a small btrfs image), then a full store beside a btrfs volume.
TEST_F(FullDiskTest, FullBtrfsVolume) {
  fs_.reset(new LoopFs(128, true));
  if (!fs_->ok()) GTEST_SKIP() << "loop mounts need root and mkfs.btrfs";
  MakeEnv("");
  ASSERT_EQ(0, mkdir((fs_->path() + "/vol").c_str(), 0755));
  AddVolume(fs_->path() + "/vol");
  MakeDocs();
  ASSERT_NE("GMT+00-2020.01.01-00.00.00", snap_);
  fs_->Fill();
  RunAll();
}

TEST_F(FullDiskTest, FullStoreBesideBtrfs) {
  std::string dir;
  TANE_REQUIRE_BTRFS(dir);
  fs_.reset(new LoopFs(16));
  if (!fs_->ok()) GTEST_SKIP() << "loop mounts need root and mkfs.ext4";
  MakeEnv(fs_->path());
  AddVolume(dir);
  MakeDocs();
  ASSERT_NE("GMT+00-2020.01.01-00.00.00", snap_);
  ASSERT_TRUE(tane::store::Exec("PRAGMA wal_checkpoint(TRUNCATE)"));
  fs_->Fill();
  RunAll();
  fs_->Free();
  if (vault_) TANEShareEncShareUnmount("vault");
  vault_ = false;
  env_.reset();
  tane_test::RemoveTree(dir);
}

}  // namespace
