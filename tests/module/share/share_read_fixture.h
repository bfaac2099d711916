// Fixture of the share read-path tests: volumes and share records made directly in the
// platform (real folders; btrfs subvolumes on a btrfs volume), and calls of list and get.
#pragma once

#include <btrfsutil.h>
#include <sys/stat.h>

#include <map>
#include <string>

#include "support/module_fixture.h"
#include "tane/base/conf.h"
#include "tane/share/record.h"
#include "tane/fs/volume.h"

namespace tane_test {

class ShareReadTest : public ::testing::Test {
 protected:
  // Registers a fresh folder (under dir when given) as a volume; returns its path.
  std::string AddVolume(int kind, const std::string& display = "", const std::string& dir = "") {
    TANEVOLUME vol;
    vol.path = dir.empty() ? env_.root().MakeDir("vol") : dir;
    vol.kind = kind;
    vol.displayName = display;
    EXPECT_EQ(0, TANEVolumeAdd(vol));
    return vol.path;
  }

  // Stores a share "<vol>/<name>" (a subvolume when subvol) with status bits and attributes.
  std::string AddShare(const std::string& vol, const std::string& name, unsigned int status = 0,
                       const std::map<std::string, std::string>& attrs = {}, bool subvol = false) {
    TANESHARE share;
    share.szName = name;
    share.szPath = vol + "/" + name;
    share.szVolPath = vol;
    share.szComment = "about " + name;
    share.fStatus = status;
    share.attrs = attrs;
    if (subvol) {
      EXPECT_EQ(BTRFS_UTIL_OK,
                btrfs_util_create_subvolume(share.szPath.c_str(), 0, nullptr, nullptr));
    } else {
      mkdir(share.szPath.c_str(), 0755);
    }
    EXPECT_EQ(0, TANEShareInsert(&share));
    return share.szPath;
  }

  void SetConf(const char* key, const char* value) {
    EXPECT_EQ(0, KLIBCFileSetKeyValue("/etc/taneinfo.conf", key, value));
  }

  Json::Value List(const Json::Value& params = Json::Value(Json::objectValue)) {
    return env_.Call("TANE.Core.Share", 1, "list", params);
  }
  // get of name with the extras; the share object, or null when the call failed.
  Json::Value Get(const std::string& name, const Json::Value& additional = Json::Value()) {
    Json::Value params(Json::objectValue);
    params["name"] = name;
    if (!additional.isNull()) params["additional"] = additional;
    Json::Value answer = env_.Call("TANE.Core.Share", 1, "get", params);
    EXPECT_TRUE(answer["success"].asBool()) << answer.toStyledString();
    return answer["data"];
  }

  static Json::Value Array(std::initializer_list<const char*> items) {
    Json::Value a(Json::arrayValue);
    for (const char* i : items) a.append(i);
    return a;
  }

  ModuleEnv env_;
};

}  // namespace tane_test
