// Fixture of the edit and move tests: the share fixture with `set`, `get` and the move
// methods called by name.
#pragma once

#include <string>
#include <utility>

#include "module/share/share_create_fixture.h"

namespace tane_test {

class ShareUpdateTest : public ShareModuleTest {
 protected:
  // `set` of name with shareinfo; name and vol_path default to the current ones.
  Json::Value Set(const std::string& name, Json::Value shareinfo, const std::string& vol) {
    return Share("set", SetParams(name, std::move(shareinfo), vol));
  }
  Json::Value Validate(const std::string& name, Json::Value shareinfo, const std::string& vol) {
    return Share("validate_set", SetParams(name, std::move(shareinfo), vol));
  }
  static Json::Value SetParams(const std::string& name, Json::Value shareinfo,
                               const std::string& vol) {
    if (!shareinfo.isMember("name")) shareinfo["name"] = name;
    if (!shareinfo.isMember("vol_path")) shareinfo["vol_path"] = vol;
    Json::Value params;
    params["name"] = name;
    params["shareinfo"] = shareinfo;
    return params;
  }
  // `get` of name with the extras named.
  Json::Value Get(const std::string& name, std::initializer_list<const char*> extras) {
    Json::Value params;
    params["name"] = name;
    params["additional"] = Json::Value(Json::arrayValue);
    for (const char* e : extras) params["additional"].append(e);
    return Share("get", params)["data"];
  }
  // Create's extra parameters for an encrypted folder opened with password.
  static Json::Value Encrypted(const char* password) {
    Json::Value info;
    info["encryption"] = true;
    info["enc_passwd"] = password;
    return info;
  }
  // Turns on a daily snapshot schedule (03:00) for name; set_schedule's answer.
  Json::Value ScheduleSnapshots(const std::string& name) {
    Json::Value sched;
    sched["name"] = name;
    sched["task_id"] = -1;
    sched["enable_snapshot_schedule"] = true;
    sched["schedule"]["hour"] = 3;
    sched["schedule"]["minute"] = 0;
    return env_.Call("TANE.Core.Share.Snapshot", 1, "set_schedule", sched);
  }
  // The record of name, or an empty one.
  static TANESHARE Record(const std::string& name) {
    TANESHARE out;
    PTANESHARE s = nullptr;
    if (TANEShareGet(name.c_str(), &s) == 0) out = *s;
    TANEShareFree(s);
    return out;
  }
};

}  // namespace tane_test
