// Encrypted folders through the module: a volume, encrypted shares made with the module's
// create (unlocked, the password initialises the cipher folder), the Crypto API rows, and
// what a test reads back (lock state, files, mounts, index requests).
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "module/share/share_create_fixture.h"
#include "support/file_read.h"
#include "tane/crypto/crypto.h"
#include "tane/fs/fs.h"
#include "tane/system/index.h"
#include "tane/base/list.h"
#include "tane/share/attr.h"

namespace tane_test {

class CryptoModuleTest : public ShareModuleTest {
 protected:
  void SetUp() override {
    TANE_REQUIRE_FUSE();
    SetConf("support_share_encryption", "yes");
    vol_ = AddVolume();
  }
  // After every case, success and failure paths alike: no password of a folder in a log
  // line or in any file of the root or the volume (store, WAL, temporary files).
  void TearDown() override {
    for (const std::string& secret : secrets_) {
      for (const std::string& line : env_.Logs())
        EXPECT_EQ(std::string::npos, line.find(secret)) << line;
      for (const std::string& dir : {env_.root().path(), vol_}) {
        const std::vector<std::string> hits = Holding(dir, secret);
        EXPECT_TRUE(hits.empty()) << hits.front();
      }
    }
    for (const auto& n : made_) TANEShareEncShareUnmount(n.c_str());
  }

  // Makes the encrypted share name with password through the module; it is unlocked.
  void MakeEncrypted(const std::string& name, const std::string& password) {
    Json::Value info;
    info["encryption"] = true;
    info["enc_passwd"] = password;
    Json::Value answer = Create(name, vol_, info);
    ASSERT_TRUE(answer["success"].asBool()) << answer;
    made_.push_back(name);
    secrets_.push_back(password);
  }
  Json::Value Crypto(const char* method, const Json::Value& params) {
    return env_.Call("TANE.Core.Share.Crypto", 1, method, params);
  }
  Json::Value Decrypt(const std::string& name, const std::string& password) {
    Json::Value p;
    p["name"] = name;
    p["password"] = password;
    return Crypto("decrypt", p);
  }
  Json::Value Encrypt(const std::string& name) {
    Json::Value p;
    p["name"] = name;
    return Crypto("encrypt", p);
  }
  Json::Value DecryptByFile(const std::string& name, const std::string& file) {
    Json::Value p;
    p["name"] = name;
    p["password_file_tmp"] = file;
    return env_.Call("TANE.Core.Share.CryptoFile", 1, "decrypt", p);
  }
  Json::Value Key(const char* method, const std::string& name, const std::string& password) {
    Json::Value p;
    p["name"] = name;
    p["password"] = password;
    return env_.Call("TANE.Core.Share.Crypto.Key", 1, method, p);
  }
  // The "encryption" of share get: 0 plain, 1 locked, 2 unlocked; -1 when get fails.
  int EncryptionState(const std::string& name) {
    Json::Value p;
    p["name"] = name;
    p["additional"].append("encryption");
    Json::Value answer = Share("get", p);
    if (!answer["success"].asBool()) return -1;
    return answer["data"]["encryption"].asInt();
  }
  // How many file systems are mounted exactly at the share's path.
  int MountsAt(const std::string& name) { return tane_test::MountsAt(vol_ + "/" + name); }
  static std::string ReadAll(const std::string& path) { return tane_test::ReadFileBytes(path); }
  static void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // Names in dir, "." and ".." left out.
  static std::vector<std::string> Entries(const std::string& dir) {
    return tane_test::DirEntries(dir);
  }
  // Every regular file below dir (not following links), path -> bytes.
  static void Collect(const std::string& dir, std::map<std::string, std::string>* out) {
    for (const std::string& n : Entries(dir)) {
      const std::string p = dir + "/" + n;
      struct stat st;
      if (lstat(p.c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode)) Collect(p, out);
      if (S_ISREG(st.st_mode)) (*out)[p] = ReadAll(p);
    }
  }
  // The paths (below dir) whose name or bytes contain needle.
  static std::vector<std::string> Holding(const std::string& dir, const std::string& needle) {
    std::map<std::string, std::string> files;
    Collect(dir, &files);
    std::vector<std::string> hits;
    for (const auto& f : files)
      if (f.first.find(needle) != std::string::npos || f.second.find(needle) != std::string::npos)
        hits.push_back(f.first);
    return hits;
  }
  // The index requests recorded, as "<flags>:<path>".
  static std::vector<std::string> IndexRequests() {
    std::vector<std::string> out;
    tane::ListOwner list(KLIBCSzListAlloc(16));
    if (TANETaneIndexRequestEnum(list.addr()) >= 0)
      for (int i = 0; i < list->nItem; ++i) out.push_back(KLIBCSzListGet(list.get(), i));
    return out;
  }

  std::string vol_;
  std::vector<std::string> made_;
  std::vector<std::string> secrets_;
};

}  // namespace tane_test
