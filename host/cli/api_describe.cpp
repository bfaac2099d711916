// `tanectl api describe [--module PATH]... [--codes FILE] [--output FILE]`: the OpenAPI 3
// document of the modules (by default the one beside tanectl), with the error sentences of
// the page's table (codes.json: by default the server's copy of the page beside tanectl in
// a build, /usr/share/tane/web in the installed layout). Each method is called once with no
// parameters in a child on a scratch root, so that its rule set is caught (openapi.h).
// The build writes docs/openapi.json with it; the server answers /webapi/openapi.json so.
#include <ftw.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "api_describe.h"
#include "call.h"
#include "tane/base/json.h"
#include "tane/system/root_setup.h"
#include "tane_webapi/openapi.h"

namespace tane {
namespace host {
namespace {

// The folder of this program ("." when unknown).
std::string ProgramDir() {
  const std::string dir = SelfDir();
  return dir.empty() ? "." : dir;
}

// A method stops at its first check at once; one that runs on is given this long.
constexpr int kMethodTimeoutSec = 3;

int Usage() {
  std::fprintf(stderr,
               "usage: tanectl api describe [--module PATH]... [--codes FILE] [--output FILE]\n");
  return 2;
}

// A scratch system root, removed with its owner.
class ScratchRoot {
 public:
  ScratchRoot() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tane-describe.XXXXXX";
    if (mkdtemp(&pattern[0])) path_ = pattern;
  }
  ~ScratchRoot() {
    if (path_.empty()) return;
    nftw(
        path_.c_str(), [](const char* p, const struct stat*, int, FTW*) { return remove(p); }, 16,
        FTW_DEPTH | FTW_PHYS);
  }
  ScratchRoot(const ScratchRoot&) = delete;
  ScratchRoot& operator=(const ScratchRoot&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

bool ReadCodes(const std::string& given, Json::Value* codes) {
  const std::string dir = ProgramDir();
  std::vector<std::string> candidates = {given};
  if (given.empty())
    candidates = {dir + "/web/codes.json", dir + "/../../../share/tane/web/codes.json"};
  for (const std::string& path : candidates) {
    std::string text;
    if (!ReadWholeFile(path, &text)) continue;
    if (ParseJson(text, codes) && codes->isObject()) return true;
    std::fprintf(stderr, "tanectl api describe: %s is no JSON object\n", path.c_str());
    return false;
  }
  std::fprintf(stderr, "tanectl api describe: no codes.json (--codes FILE names it)\n");
  return false;
}

}  // namespace

bool DescribeModules(const std::vector<std::string>& modules, const Json::Value& codes,
                     Json::Value* doc) {
  std::vector<std::unique_ptr<TANE::LoadedModule>> loaded;
  std::vector<TANE::DescribedMethod> methods;
  ScratchRoot scratch;
  if (scratch.path().empty() || MakeRoot(scratch.path()) < 0) {
    std::fprintf(stderr, "tanectl api describe: cannot make a scratch root\n");
    return false;
  }
  for (const std::string& path : modules) {
    std::string error;
    loaded.push_back(TANE::LoadModule(path, &error));
    if (!loaded.back()) {
      std::fprintf(stderr, "tanectl api describe: %s\n", error.c_str());
      return false;
    }
    for (int i = 0; i < loaded.back()->count; ++i) {
      const TANE::APITableRow& row = loaded.back()->rows[i];
      TANE::DescribedMethod m{&row, Json::Value(Json::arrayValue)};
      if (!TANE::CaptureMethodRules(row, scratch.path(), kMethodTimeoutSec, &m.ruleSets, &error)) {
        // The method is still listed, marked as not described.
        std::fprintf(stderr, "tanectl api describe: %s\n", error.c_str());
        m.ruleSets = Json::Value(Json::arrayValue);
        m.described = false;
      }
      methods.push_back(std::move(m));
    }
  }
  std::sort(methods.begin(), methods.end(), [](const auto& a, const auto& b) {
    return std::make_tuple(std::string(a.row->api), a.row->version, std::string(a.row->method)) <
           std::make_tuple(std::string(b.row->api), b.row->version, std::string(b.row->method));
  });
  *doc = TANE::BuildOpenAPI(methods, codes);
  return true;
}

int RunApiCommand(int argc, char** argv) {
  if (argc < 1 || std::strcmp(argv[0], "describe") != 0) return Usage();
  std::vector<std::string> modules;
  std::string codesPath, output;
  for (int i = 1; i < argc; ++i) {
    if (i + 1 >= argc) return Usage();
    if (!std::strcmp(argv[i], "--module")) {
      modules.push_back(argv[++i]);
    } else if (!std::strcmp(argv[i], "--codes")) {
      codesPath = argv[++i];
    } else if (!std::strcmp(argv[i], "--output")) {
      output = argv[++i];
    } else {
      return Usage();
    }
  }
  if (modules.empty()) modules.push_back(ProgramDir() + "/../module/TANE.Core.Share.so");
  Json::Value codes, doc;
  if (!ReadCodes(codesPath, &codes) || !DescribeModules(modules, codes, &doc)) return 1;
  Json::StreamWriterBuilder w;
  w["indentation"] = "  ";
  w["emitUTF8"] = true;
  const std::string text = Json::writeString(w, doc) + "\n";
  if (output.empty()) {
    std::cout << text;
    return std::cout ? 0 : 1;
  }
  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) {
    std::fprintf(stderr, "tanectl api describe: cannot write %s\n", output.c_str());
    return 1;
  }
  return 0;
}

}  // namespace host
}  // namespace tane
