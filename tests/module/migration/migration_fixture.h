// Fixture of the migration tests: plain folders with real trees on a volume folder, accounts,
// the conversion run in process (the polling child itself, every answer recorded) or as a
// real background task, and readers of the ACLs left on the files.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "migration/migration_handler.h"
#include "module/permission/permission_fixture.h"
#include "support/ace.h"
#include "tane/share/acl.h"
#include "tane/share/record.h"
#include "tane/system/task.h"
#include "tane/account/user_enum.h"
#include "tane_webapi/api_request.h"
#include "tane_webapi/polling.h"

namespace tane_test {

class MigrationTest : public PermissionTest {
 protected:
  static constexpr const char* kApi = "TANE.Core.Share.Migration";

  std::string PathOf(const std::string& share) const { return vol_ + "/" + share; }
  // Whether the walk logged that it passed over rel of share (neither a folder nor a file).
  bool LoggedSkip(const std::string& share, const std::string& rel) {
    return env_.HasLog("[" + PathOf(share) + "/" + rel +
                       "] not dir or regular file. skip migration!");
  }

  // Makes dir (and its parents) below the share's folder; files get a few bytes.
  void MakeDir(const std::string& share, const std::string& rel) const {
    std::string path = PathOf(share);
    size_t at = 0;
    while (at != std::string::npos) {
      at = rel.find('/', at + 1);
      mkdir((path + "/" + rel.substr(0, at)).c_str(), 0755);
    }
  }
  void MakeFile(const std::string& share, const std::string& rel, mode_t mode = 0644) const {
    const std::string path = PathOf(share) + "/" + rel;
    std::ofstream(path) << "data";
    chmod(path.c_str(), mode);
  }
  // A folder with `dirs` top-level directories of `files` files each.
  void MakeTree(const std::string& share, int dirs, int files) const {
    for (int d = 0; d < dirs; ++d) {
      const std::string dir = "d" + std::to_string(d);
      MakeDir(share, dir);
      for (int f = 0; f < files; ++f) MakeFile(share, dir + "/f" + std::to_string(f));
    }
  }

  static unsigned int Uid(const char* name) {
    unsigned int id = 0;
    EXPECT_EQ(0, TANEUserGet(name, &id)) << name;
    return id;
  }
  static unsigned int Gid(const char* name) {
    unsigned int id = 0;
    EXPECT_EQ(0, TANEGroupGet(name, &id)) << name;
    return id;
  }
  static void WriteAcl(const std::string& path, const std::vector<TANE_ACE>& aces,
                       unsigned int flags = 0) {
    TANE_ACL acl;
    acl.flags = flags;
    acl.aces = aces;
    acl.nAce = static_cast<int>(aces.size());
    ASSERT_EQ(0, TANEACLSet(path.c_str(), -1, &acl));
  }
  // The ACL of path; `present` false when the file carries none.
  struct Acl {
    bool present = false;
    unsigned int flags = 0;
    std::vector<TANE_ACE> aces;
  };
  static Acl ReadAcl(const std::string& path) {
    Acl out;
    out.present = TANEACLIsSupport(path.c_str(), -1, 2) == 1;
    tane::AclOwner acl;
    if (out.present && TANEACLGet(path.c_str(), -1, 1, acl.addr()) == 0) {
      out.flags = acl->flags;
      out.aces = acl->aces;
    }
    return out;
  }
  // "t:id:mask:inherit:allow" per entry, for readable comparisons.
  static std::vector<std::string> Text(const std::vector<TANE_ACE>& aces) {
    std::vector<std::string> out;
    char buf[96];
    for (const TANE_ACE& e : aces) {
      snprintf(buf, sizeof(buf), "%d:%u:0x%X:%u:%d", e.idType, e.id, e.mask, e.inherit, e.allow);
      out.push_back(buf);
    }
    return out;
  }
  static std::string EntryText(int type, unsigned int id, unsigned int mask, int allow) {
    return Text({Ace(type, id, mask, allow)})[0];
  }
  static bool Inherits(const Acl& acl) { return acl.present && acl.flags == 1 && acl.aces.empty(); }

  // The record: ACL mode and its lists.
  struct Record {
    bool aclMode = false;
    std::string na, rw, ro;
    bool kept = false;  // the kept root of an unfinished conversion
  };
  static Record ReadRecord(const std::string& share) {
    Record r;
    tane::ShareOwner s;
    EXPECT_EQ(0, TANEShareGet(share.c_str(), s.addr()));
    if (!s.get()) return r;
    r.aclMode = (s->fStatus & TANE_SHARE_ST_ACL) != 0 && s->attrs["win_share"] == "1";
    r.na = s->szNAList;
    r.rw = s->szRWList;
    r.ro = s->szROList;
    r.kept = s->attrs.count(ShareMigrationHandler::kPrevAclAttr) != 0;
    return r;
  }

  static Json::Value Shares(std::initializer_list<const char*> names) {
    Json::Value a(Json::arrayValue);
    for (const char* n : names) a.append(n);
    return a;
  }

  // Runs the conversion child in this process; returns its last answer's data and fills
  // `answers` with every answer's data in order.
  Json::Value RunMigrate(const Json::Value& shares, int method,
                         std::vector<Json::Value>* answers = nullptr) {
    Json::Value p(Json::objectValue);
    p["shares"] = shares;
    p["migrate_method"] = method;
    return RunChild(ShareMigrationHandler::MigrateChildFunc, p, answers);
  }
  Json::Value RunSuggestion(const Json::Value& shares) {
    Json::Value p(Json::objectValue);
    p["shares"] = shares;
    return RunChild(ShareMigrationHandler::SuggestionChildFunc, p, nullptr);
  }
  static Json::Value RunChild(TANE::APIPollingChild child, const Json::Value& params,
                              std::vector<Json::Value>* answers) {
    TANE::APIRequest request(kApi, 1, "start", params, "admin");
    TANE::APIResponse response;
    response.SetAnswerHook([answers](const TANE::APIResponse& r) {
      if (answers) answers->push_back(r.GetData());
    });
    child(&request, &response, nullptr);
    return response.GetData();
  }

  // ---- real background tasks ----------------------------------------------------------
  Json::Value Api(const char* method, const Json::Value& params, const char* api = kApi) {
    return env_.Call(api, 1, method, params);
  }
  // Starts a task; its id ("" when refused).
  std::string StartTask(const char* polling, const Json::Value& shares, int method = 0) {
    Json::Value p(Json::objectValue);
    p["polling"] = polling;
    p["shares"] = shares;
    p["migrate_method"] = method;
    Json::Value a = Api("start", p);
    return a["data"]["task_id"].asString();
  }
  // The task's status as `status` answers it (the envelope's data).
  Json::Value Status(const std::string& id) {
    Json::Value p(Json::objectValue);
    p["task_id"] = id;
    return Api("status", p)["data"];
  }
  // Polls until the task finished; its last status.
  Json::Value WaitTask(const std::string& id, int seconds = 60) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    Json::Value s;
    while (std::chrono::steady_clock::now() < end) {
      s = Status(id);
      if (s["finish"].asBool()) return s;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "task " << id << " did not finish";
    return s;
  }
  static int TaskPid(const std::string& id) {
    auto task = VUK::TaskMgr("@administrators").getTask(id.substr(id.find('/') + 1));
    return task ? task->getProperty("pid").asInt() : 0;
  }
  // Polls the task's progress until pred(progress data) holds; false on timeout or finish.
  template <typename Pred>
  bool WaitProgress(const std::string& id, Pred pred, int seconds = 60) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
      Json::Value s = Status(id);
      if (s["finish"].asBool()) return false;
      if (pred(s["data"])) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
};

}  // namespace tane_test
