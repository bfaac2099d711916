// A real server in a fresh root with one directory volume and share encryption on: the
// calls of the encrypted-folder and key-manager e2e tests, every answer kept (to search
// them for secrets), the folders made here unmounted at the end.
#pragma once

#include <gtest/gtest.h>
#include <json/json.h>

#include <sstream>
#include <string>
#include <vector>

#include "e2e/module_server.h"
#include "support/root_fixture.h"
#include "support/json_text.h"
#include "support/share_record.h"
#include "tane/base/conf.h"
#include "tane/crypto/crypto.h"
#include "tane/fs/volume.h"

namespace tane_e2e {

class EncryptedServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TANE_REQUIRE_FUSE();
    ASSERT_EQ(0, tane_test::AddDirVolume(root_, &vol_));
    ASSERT_EQ(0, KLIBCFileSetKeyValue("/etc/taneinfo.conf", "support_share_encryption", "yes"));
    std::string error;
    ASSERT_TRUE(server_.Start(root_.path(), &error)) << error;
  }
  void TearDown() override {
    server_.Stop();
    for (const auto& n : made_) TANEShareEncShareUnmount(n.c_str());
  }

  // A form of the entry request: each parameter sent as its JSON text.
  static httplib::Params Form(const std::string& api, const std::string& method,
                              const Json::Value& params) {
    httplib::Params form{{"api", api}, {"version", "1"}, {"method", method}};
    Json::StreamWriterBuilder wb;
    wb["indentation"] = "";
    wb["emitUTF8"] = true;
    for (const auto& name : params.getMemberNames())
      form.emplace(name, Json::writeString(wb, params[name]));
    return form;
  }
  // The answer text as JSON; the text is kept in answers_.
  Json::Value Parse(const std::string& text) {
    answers_.push_back(text);
    return tane_test::ParseJson(text);
  }
  Json::Value Call(const std::string& api, const std::string& method, const Json::Value& params) {
    auto res = server_.PostForm(Form(api, method, params));
    return res ? Parse(res->body) : Json::Value();
  }
  // Makes the share name on the volume through the module, encrypted with password unless
  // it is "".
  void MakeShare(const std::string& name, const std::string& password) {
    Json::Value info;
    info["name"] = name;
    info["vol_path"] = vol_;
    if (!password.empty()) {
      info["encryption"] = true;
      info["enc_passwd"] = password;
    }
    Json::Value p;
    p["name"] = name;
    p["shareinfo"] = info;
    Json::Value answer = Call("TANE.Core.Share", "create", p);
    ASSERT_TRUE(answer["success"].asBool()) << answer;
    if (!password.empty()) made_.push_back(name);
  }

  tane_test::TestRoot root_;
  ModuleServer server_;
  std::string vol_;
  std::vector<std::string> made_;
  std::vector<std::string> answers_;
};

}  // namespace tane_e2e
