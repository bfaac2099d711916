// `tanectl call API METHOD [--version N] [--url URL] [--account NAME] [--output FILE]
//  [--ca FILE | --fingerprint SHA256] [--local [--module PATH]] [name=value | name=@file ...]`. A
//  value is sent as text (the
// server decodes JSON); a "@file" value uploads the file's bytes under that name, "@-" takes
// the value from standard input as text (its final line break dropped). A JSON
// answer is printed; a download goes to --output (or standard output). --local runs the
// call in a worker of this machine instead (call_local.cpp).
#include "call.h"

#include <fcntl.h>
#include <httplib.h>
#include <json/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "call_session.h"
#include "call_wait.h"
#include "tane/base/json.h"
#include "tane/base/unique_fd.h"
#include "tane/base/write_all.h"

namespace tane {
namespace host {
namespace {

bool ParseArgs(int argc, char** argv, CallArgs* a) {
  std::vector<std::string> positional;
  for (int i = 0; i < argc; ++i) {
    std::string s = argv[i];
    auto next = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    if (s == "--version") {
      if (!next(&a->version)) return false;
    } else if (s == "--url") {
      if (!next(&a->conn.url)) return false;
    } else if (s == "--ca") {
      if (!next(&a->conn.ca)) return false;
    } else if (s == "--fingerprint") {
      if (!next(&a->conn.fingerprint)) return false;
    } else if (s == "--account") {
      if (!next(&a->conn.account)) return false;
    } else if (s == "--output") {
      if (!next(&a->output)) return false;
    } else if (s == "--local") {
      a->local = true;
    } else if (s == "--wait") {
      a->wait = true;
    } else if (s == "--module") {
      if (!next(&a->module)) return false;
    } else if (s.compare(0, 2, "--") == 0) {
      return false;
    } else if (positional.size() < 2) {
      positional.push_back(s);
    } else {
      size_t eq = s.find('=');
      if (eq == std::string::npos || eq == 0) return false;
      std::string name = s.substr(0, eq), value = s.substr(eq + 1);
      if (value == "@-") {
        // The value from standard input (read once), so that no secret stands on a
        // command line; the final line break is dropped.
        if (a->valueFromStdin) return false;
        a->valueFromStdin = true;
        std::ostringstream text;
        text << std::cin.rdbuf();
        value = text.str();
        if (!value.empty() && value.back() == '\n') value.pop_back();
        if (!value.empty() && value.back() == '\r') value.pop_back();
        // Sent as a JSON string, so that text such as 12345 or true stays that text.
        Json::StreamWriterBuilder w;
        w["indentation"] = "";
        w["emitUTF8"] = true;
        a->values.emplace_back(name, Json::writeString(w, Json::Value(value)));
      } else if (!value.empty() && value[0] == '@') {
        a->files.emplace_back(name, value.substr(1));
      } else {
        a->values.emplace_back(name, value);
      }
    }
  }
  if (positional.size() != 2) return false;
  a->api = positional[0];
  a->method = positional[1];
  return true;
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  *out = s.str();
  return !in.bad();
}

std::string SelfDir() {
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (n <= 0) return "";
  self[n] = '\0';
  std::string dir(self);
  return dir.substr(0, dir.rfind('/'));
}

std::string ModulePath(const CallArgs& a) {
  return a.module.empty() ? SelfDir() + "/../module/TANE.Core.Share.so" : a.module;
}

// Writes a download (a key file, a key archive) readable by its owner only: a new file is
// created 0600 and an existing regular file is narrowed to it before a byte is written;
// what is not a regular file (a pipe, a terminal) keeps its mode.
static bool WriteDownload(const std::string& path, const std::string& body) {
  tane::UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (fd.get() < 0) return false;
  struct stat st;
  if (fstat(fd.get(), &st) != 0) return false;
  if (S_ISREG(st.st_mode) && (st.st_mode & 0177) != 0 && fchmod(fd.get(), st.st_mode & 0600) != 0)
    return false;
  return tane::fs::WriteAll(fd.get(), body.data(), body.size()) && close(fd.release()) == 0;
}

int PrintAnswer(int status, const std::string& type, const std::string& body,
                const std::string& output) {
  if (type.find("application/json") == 0) {
    std::cout << body;
    if (body.empty() || body.back() != '\n') std::cout << "\n";
    Json::Value env;
    bool ok = tane::ParseJson(body, &env) && env.isObject() && env["success"].isBool() &&
              env["success"].asBool();
    return ok ? 0 : 1;
  }
  // A failed or empty download is no file: nothing is written and the call fails.
  if (status != 200 || body.empty()) {
    std::fprintf(stderr, "tanectl: no download (HTTP %d, %zu bytes)\n", status, body.size());
    return 1;
  }
  if (!output.empty()) {
    if (!WriteDownload(output, body)) {
      std::fprintf(stderr, "tanectl: cannot write %s\n", output.c_str());
      return 1;
    }
  } else {
    std::cout.write(body.data(), static_cast<std::streamsize>(body.size()));
  }
  return 0;
}

int RunCall(int argc, char** argv) {
  CallArgs a;
  if (!ParseArgs(argc, argv, &a)) {
    std::fprintf(stderr,
                 "usage: tanectl call API METHOD [--version N] [--url URL] [--account NAME]\n"
                 "                    [--ca FILE | --fingerprint SHA256]\n"
                 "                    [--output FILE] [--local [--module PATH]] [--wait]\n"
                 "                    [name=value | name=@file | name=@- ...]\n");
    return 2;
  }
  // --wait follows the task that the method starts, as the module's table names it.
  std::unique_ptr<TANE::LoadedModule> table;
  const TaskMethods* task = nullptr;
  if (a.wait && !a.local) {
    std::string error;
    table = TANE::LoadModule(ModulePath(a), &error);
    if (!table) {
      // The module's table says which methods start a task: without it nothing can be told.
      std::fprintf(stderr, "tanectl: --wait reads the module's table: %s (--module PATH)\n",
                   error.c_str());
      return 2;
    }
    task = table->FindTask(a.api, a.method);
  }
  if (a.wait && (!task || a.local)) {
    std::fprintf(stderr,
                 a.local ? "tanectl: --wait is for calls through a server\n"
                         : "tanectl: %s %s starts no background task to wait for\n",
                 a.api.c_str(), a.method.c_str());
    return 2;
  }
  if (a.local) return RunLocalCall(a);
  if (a.valueFromStdin && !std::getenv("TANECTL_PASSWORD")) {
    // Standard input holds the value: the login password must come from the environment.
    std::fprintf(stderr, "tanectl: name=@- needs the login password in TANECTL_PASSWORD\n");
    return 2;
  }
  httplib::MultipartFormDataItems items;
  items.push_back({"api", a.api, "", ""});
  items.push_back({"version", a.version, "", ""});
  items.push_back({"method", a.method, "", ""});
  for (const auto& v : a.values) items.push_back({v.first, v.second, "", ""});
  for (const auto& f : a.files) {
    std::string content;
    if (!ReadWholeFile(f.second, &content)) {
      std::fprintf(stderr, "tanectl: cannot read %s\n", f.second.c_str());
      return 1;
    }
    std::string base = f.second.substr(f.second.rfind('/') + 1);
    items.push_back({f.first, content, base, "application/octet-stream"});
  }
  CallSession session(a.conn);
  if (!session.Valid()) return 2;
  if (!session.Login()) return 1;
  int status = 0;
  std::string type, body;
  bool sent = session.Call(items, &status, &type, &body);
  int code = 1;
  if (sent && task) {
    // The start's answer first; then the task's progress, its final status and result.
    Json::Value env;
    code = PrintAnswer(status, type, body, a.output);
    if (code == 0 && ParseJson(body, &env)) {
      code = WaitForTask(session, a, *task, env["data"]);
    }
  } else if (sent) {
    code = PrintAnswer(status, type, body, a.output);
  }
  session.Logout();
  return code;
}

}  // namespace host
}  // namespace tane
