// Tests against a real smbd on 127.0.0.1: a fresh root with the file service on, a volume,
// smbd started on a free port with the root's own configuration (stopped by the fixture),
// accounts with Samba passwords, the module called in-process, and the answers an SMB client
// and a local process of an account get.
#pragma once

#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "support/module_fixture.h"

namespace tane_test {

// What an account may do in a folder, each found by trying it.
struct Answers {
  bool list = false, read = false, write = false, remove = false;
  bool operator==(const Answers& o) const {
    return list == o.list && read == o.read && write == o.write && remove == o.remove;
  }
};
std::string ToString(const Answers& a);

struct ProgramRun {
  int rc = -1;
  std::string out;  // standard output and error
};
// Runs argv (no shell), its output captured, killed after timeoutMs.
ProgramRun RunProgram(const std::vector<std::string>& argv, int timeoutMs = 30000);

// Skips (fails under CI=true) without smbd, smbclient, nss_wrapper or root.
#define TANE_REQUIRE_SAMBA()                       \
  do {                                             \
    std::string why = ::tane_test::SambaMissing(); \
    if (!why.empty()) {                            \
      if (::tane_test::InCi()) FAIL() << why;      \
      GTEST_SKIP() << why;                         \
    }                                              \
  } while (0)
// What is missing for these tests, or "".
std::string SambaMissing();

class SambaTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A local user with a password (store and Samba) and its groups.
  void AddUser(const std::string& name, const std::string& password);
  void AddGroup(const std::string& name, const std::vector<std::string>& members);
  // A folder made through the module on vol (default: the fixture's volume).
  void CreateShare(const std::string& name, const std::string& vol = "");
  // Switches the folder to ACL mode (as the conversion leaves it, its ACL empty).
  void MakeAclMode(const std::string& name);
  // The module's permission set: flag one of is_readonly, is_writable, is_deny, is_custom.
  void SetRight(const std::string& share, const std::string& account, bool group, const char* flag);
  Json::Value Call(const std::string& api, const std::string& method, const Json::Value& params);
  // Puts the files the answers try (seed.txt to read, victims to delete) as root.
  void Seed(const std::string& share);
  std::string SharePath(const std::string& share) const { return vol_ + "/" + share; }

  // smbclient as user on the share running one command string.
  ProgramRun Smb(const std::string& user, const std::string& share, const std::string& command);
  // True when the command ran without an NT_STATUS error.
  bool SmbOk(const std::string& user, const std::string& share, const std::string& command);
  Answers SmbAnswers(const std::string& user, const std::string& share);
  // The same tries made by a forked process running as the user (its uid and groups).
  Answers LocalAnswers(const std::string& user, const std::string& share);

  ModuleEnv env_;
  std::string vol_;
  int port_ = 0;
  pid_t smbd_ = -1;
  std::vector<std::pair<std::string, std::string>> passwords_;
  bool skipped_ = false;
};

}  // namespace tane_test
