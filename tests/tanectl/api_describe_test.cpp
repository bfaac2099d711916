// `tanectl api describe`: the OpenAPI document of the real module against its loaded table,
// its parameter rules and the page's table of error sentences (web/codes.json).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "tane/base/json.h"
#include "tane_webapi/host_errors.h"
#include "tane_webapi/module_table.h"
#include "tanectl/ctl_exec.h"

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The document tanectl writes for the real module (its exit code must be 0).
Json::Value Describe() {
  const std::string out =
      std::string(TANE_BUILD_DIR) + "/describe-test." + std::to_string(getpid()) + ".json";
  pid_t pid = fork();
  if (pid == 0) {
    tane_test::ExecTanectl({"api", "describe", "--module", TANE_MODULE_PATH, "--codes",
                            std::string(TANE_SOURCE_DIR) + "/web/codes.json", "--output", out});
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  Json::Value doc;
  EXPECT_TRUE(tane::ParseJson(ReadFile(out), &doc));
  std::remove(out.c_str());
  return doc;
}

std::string PathOf(const std::string& api, int version, const std::string& method) {
  return "/webapi/entry.cgi?api=" + api + "&version=" + std::to_string(version) +
         "&method=" + method;
}

// The form fields of the method at path (the schema its body refers to).
const Json::Value& FormSchema(const Json::Value& doc, const std::string& path) {
  const std::string ref = doc["paths"][path]["post"]["requestBody"]["content"]
                             ["application/x-www-form-urlencoded"]["schema"]["$ref"]
                                 .asString();
  const std::string prefix = "#/components/schemas/";
  if (ref.compare(0, prefix.size(), prefix) != 0) return Json::Value::nullSingleton();
  return doc["components"]["schemas"][ref.substr(prefix.size())];
}

bool Required(const Json::Value& schema, const std::string& name) {
  for (const Json::Value& r : schema["required"]) {
    if (r.asString() == name) return true;
  }
  return false;
}

class ApiDescribe : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { doc_ = new Json::Value(Describe()); }
  static void TearDownTestSuite() { delete doc_; }
  static Json::Value* doc_;
};
Json::Value* ApiDescribe::doc_ = nullptr;

// Every row of the loaded table is a path; no path stands for a method the table lacks.
TEST_F(ApiDescribe, EveryMethodOfTheTableIsDescribed) {
  const Json::Value& doc = *doc_;
  ASSERT_EQ(doc["openapi"].asString(), "3.0.3");
  std::string error;
  auto table = TANE::LoadModule(TANE_MODULE_PATH, &error);
  ASSERT_TRUE(table) << error;
  std::set<std::string> expected;
  for (int i = 0; i < table->count; ++i) {
    const TANE::APITableRow& row = table->rows[i];
    const std::string path = PathOf(row.api, row.version, row.method);
    expected.insert(path);
    const Json::Value& schema = FormSchema(doc, path);
    ASSERT_TRUE(schema.isObject()) << path;
    EXPECT_EQ(schema["properties"]["method"]["enum"][0].asString(), row.method);
    EXPECT_EQ(schema["properties"]["version"]["enum"][0].asInt(), row.version);
    EXPECT_TRUE(Required(schema, "api") && Required(schema, "version") &&
                Required(schema, "method"));
  }
  for (const std::string& path : doc["paths"].getMemberNames()) {
    if (path.rfind("/webapi/entry.cgi", 0) == 0) {
      EXPECT_EQ(expected.count(path), 1u) << path;
    }
  }
}

// The parameters of a few methods as their rule sets say: name, kind, required-ness.
TEST_F(ApiDescribe, ParametersCarryTheirRules) {
  struct Case {
    const char* api;
    const char* method;
    const char* param;
    const char* type;  // the schema's type, or "oneOf" for the either-kinds
    bool required;
  } cases[] = {
      {"TANE.Core.Share", "create", "name", "string", true},
      {"TANE.Core.Share", "create", "shareinfo", "object", true},
      {"TANE.Core.Share", "delete", "name", "oneOf", true},
      {"TANE.Core.Share", "clone", "shareinfo", "object", true},
      {"TANE.Core.Share", "clone", "snapshot", "string", false},
      {"TANE.Core.Share.Snapshot", "delete", "snapshots", "array", true},
      {"TANE.Core.Share.CryptoFile", "decrypt", "password_file_tmp", "string", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.api) + " " + c.method + " " + c.param);
    const Json::Value& schema = FormSchema(*doc_, PathOf(c.api, 1, c.method));
    const Json::Value& p = schema["properties"][c.param];
    ASSERT_TRUE(p.isObject());
    if (std::string(c.type) == "oneOf") {
      EXPECT_EQ(p["oneOf"].size(), 2u);
    } else {
      EXPECT_EQ(p["type"].asString(), c.type);
    }
    EXPECT_EQ(Required(schema, c.param), c.required);
  }
}

// The methods that hand no rule set to the checker (they check their parameters by hand),
// whose parameters the document cannot name. A new method must bring its rule set, or be
// named here knowingly.
TEST_F(ApiDescribe, MethodsWithoutRuleSetsAreKnown) {
  const std::set<std::string> known = {
      "TANE.Core.Share.Crypto decrypt",           "TANE.Core.Share.Crypto encrypt",
      "TANE.Core.Share.Crypto validate_encrypt",  "TANE.Core.Share.KeyManager.AutoKey list",
      "TANE.Core.Share.KeyManager.Key list",      "TANE.Core.Share.KeyManager.MachineKey get",
      "TANE.Core.Share.KeyManager.Store explore", "TANE.Core.Share.KeyManager.Store get",
      "TANE.Core.Share.Migration check",          "TANE.Core.Share.Migration start",
      "TANE.Core.Share.Migration status",         "TANE.Core.Share.Migration stop",
      "TANE.Core.Share.Migration.Task list",
  };
  std::set<std::string> without;
  for (const std::string& path : (*doc_)["paths"].getMemberNames()) {
    if (path.rfind("/webapi/entry.cgi", 0) != 0) continue;
    const Json::Value& props = FormSchema(*doc_, path)["properties"];
    if (props.size() == 3) {  // api, version and method only
      without.insert(props["api"]["enum"][0].asString() + " " +
                     props["method"]["enum"][0].asString());
    }
  }
  EXPECT_EQ(without, known);
}

// The error codes and their sentences are the page's table, and the table has a sentence
// for every code the host answers itself.
TEST_F(ApiDescribe, ErrorCodesComeFromThePagesTable) {
  Json::Value codes;
  ASSERT_TRUE(tane::ParseJson(ReadFile(std::string(TANE_SOURCE_DIR) + "/web/codes.json"), &codes));
  const Json::Value& code = (*doc_)["components"]["schemas"]["Error"]["properties"]["code"];
  size_t listed = 0;
  for (const std::string& k : codes.getMemberNames()) {
    if (k[0] == '-') {
      EXPECT_FALSE(code["x-sentences"].isMember(k)) << "the page's own code " << k;
      continue;
    }
    ++listed;
    EXPECT_EQ(code["x-sentences"][k].asString(), codes[k].asString()) << k;
  }
  EXPECT_EQ(code["enum"].size(), listed);
  for (int host : {100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 400, 407, 413}) {
    EXPECT_TRUE(codes.isMember(std::to_string(host))) << "no sentence for host code " << host;
  }
}

}  // namespace
