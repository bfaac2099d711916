// A module environment for the create, delete and attribute tests: volumes, settings and
// shares made with the platform, and the share API called through the module's table.
#pragma once

#include <sys/stat.h>

#include <fstream>
#include <initializer_list>
#include <string>

#include "support/file_read.h"
#include "support/module_fixture.h"
#include "support/share_record.h"
#include "tane/base/conf.h"
#include "tane/share/record.h"
#include "tane/folder/create.h"
#include "tane/fs/volume.h"
#include "tane/service/service.h"

namespace tane_test {

class ShareModuleTest : public ::testing::Test {
 protected:
  // Registers dir (a fresh directory when empty) as a volume of kind.
  std::string AddVolume(int kind = TANE_VOL_INTERNAL, std::string dir = "") {
    TANEVOLUME vol;
    vol.path = dir.empty() ? env_.root().MakeDir("vol") : dir;
    vol.kind = kind;
    EXPECT_EQ(0, TANEVolumeAdd(vol));
    return vol.path;
  }
  // A key of "/etc/taneinfo.conf".
  void SetConf(const char* key, const char* value) {
    EXPECT_EQ(0, KLIBCFileSetKeyValue("/etc/taneinfo.conf", key, value));
  }
  Json::Value Share(const char* method, const Json::Value& params) {
    return env_.Call("TANE.Core.Share", 1, method, params);
  }
  // create of name on vol with the extra members of shareinfo.
  Json::Value Create(const std::string& name, const std::string& vol,
                     Json::Value shareinfo = Json::Value(Json::objectValue)) {
    shareinfo["name"] = name;
    shareinfo["vol_path"] = vol;
    Json::Value params;
    params["name"] = name;
    params["shareinfo"] = shareinfo;
    return Share("create", params);
  }
  // Stores a share record and makes its folder, without the module.
  void AddRecord(const std::string& name, const std::string& vol, unsigned int status = 0) {
    EXPECT_EQ(0, InsertShareRecord(vol, name, status)) << name;
  }
  bool HasShare(const std::string& name) {
    int exists = -1;
    EXPECT_EQ(0, KLIBShareIsExist(name.c_str(), &exists));
    return exists == 1;
  }
  static bool Exists(const std::string& path) { return tane_test::Exists(path); }
  // Registers the services ids (each shown under its id), which an edit or a move pauses.
  static void AddServices(std::initializer_list<const char*> ids) {
    for (const char* id : ids) {
      TANESERVICE s;
      s.id = id;
      s.displayName = id;
      ASSERT_EQ(0, TANEServiceAdd(s));
    }
  }
  static int Code(const Json::Value& answer) { return answer["error"]["code"].asInt(); }

  ModuleEnv env_;
};

}  // namespace tane_test
