// ShareMigrationHandler: "TANE.Core.Share.Migration" and ".Migration.Task": conversion of
// permission lists to ACLs. One object per request, built by the entry function; the operations
// answer the response. The conversion and the suggestion run as polling children, each with a
// handler of its own.
//
// Files: migration_check.cpp (check, feasibility, mount list, parameter readers),
// migration_convert.cpp (the root ACL of one folder), migration_walk.cpp (the tree walk and
// the record switch), migration_task.cpp (start, the children, progress, status/stop/list).
#pragma once

#include <json/json.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "frame/handler_frame.h"
#include "frame/log.h"
#include "tane/share/acl.h"
#include "tane/base/list.h"
#include "tane/share/record.h"
#include "tane/fs/tree_walk.h"

namespace TANE {
class APIPolling;
}  // namespace TANE

#ifndef TANE_LOG_TAG
#define TANE_LOG_TAG "migration"
#endif

class ShareMigrationHandler : public tane::module::HandlerFrame {
 public:
  ShareMigrationHandler(TANE::APIRequest* request, TANE::APIResponse* response);

  // API methods (one per row of the method table).
  void CheckShareACL();
  void MigrateStart();
  void MigrateStatus();
  void MigrateStop();
  void MigrateList();

  // Polling children: each builds a handler on the child's request and response and runs
  // Migrate or CheckSuggestion.
  static void MigrateChildFunc(TANE::APIRequest* request, TANE::APIResponse* response, void* arg);
  static void SuggestionChildFunc(TANE::APIRequest* request, TANE::APIResponse* response,
                                  void* arg);

  // The share attribute that keeps a folder's root ACL as it was before its conversion began
  // (written before the root ACL is, dropped by the record switch), so that a run after a kill
  // starts from the same root as an uninterrupted one.
  static constexpr const char* kPrevAclAttr = "migrate_prev_acl";

 private:
  // ---- parameters (migration_check.cpp) ---------------------------------------------------
  bool ReadSharesParam(Json::Value& shares);
  bool ReadIntParam(const char* name, int& value);
  // 2 "migrate", 1 "suggestion"; false for anything else.
  bool ReadPollingParam(int& kind);

  // ---- feasibility (migration_check.cpp) --------------------------------------------------
  // REQUIRES: the share lock (/tmp/sharelock) held exclusive (UnderShareLock).
  bool CheckShareCanMigrate(const Json::Value& name, Json::Value& detail);
  bool IncludeCifsMount(const char* path);
  bool GetMountList();
  // Adds name under key (unless null) and under "fail_shares", each at most once.
  static void AddFail(Json::Value& detail, const char* key, const std::string& name);
  static std::string ShareNameText(const Json::Value& name);

  // ---- the root ACL of one folder (migration_convert.cpp) ---------------------------------
  // REQUIRES: the share lock (/tmp/sharelock) held exclusive (UnderShareLock).
  bool ConvertShare(const char* name);
  bool ExtractPathACL(const char* path, TANE_ACL** acl, bool* fresh);
  bool IsOldShareDefaultACL(const TANE_ACL* acl);
  bool DefaultACLReset(TANE_ACL* acl, bool* fresh);
  bool ConvertCustomRule(const char* name, TANE_ACL* acl);
  bool ConvertNameList(const char* names, int kind, TANE_ACL* acl, bool fresh);
  bool ConvertShareNA(unsigned int id, int idType, TANE_ACL* acl, bool fresh);
  bool ConvertShareRW(unsigned int id, int idType, TANE_ACL* acl, bool fresh, bool admin);
  bool ConvertShareRO(unsigned int id, int idType, TANE_ACL* acl, bool fresh, bool admin);
  bool FilterROPerm(unsigned int id, int idType, TANE_ACL* acl);
  bool GetACLPerm(unsigned int id, int idType, const TANE_ACL* acl, unsigned int* allow,
                  unsigned int* deny);
  int CountValidName(const char* names);
  int CountValidAdmin(const char* names);
  // The root ACL the conversion starts from: the kept copy of an interrupted run, else the
  // root's own (kept in the record before anything is written).
  bool StartingRootACL(PTANESHARE share, TANE_ACL** acl, bool* fresh);
  // Appends a new entry (inheritance 6) to acl.
  bool AppendAce(TANE_ACL* acl, unsigned int id, int idType, unsigned int mask, int allow);

  // ---- the tree and the record switch (migration_walk.cpp) --------------------------------
  bool ReplaceShare(const char* name);
  // The folder's tree through the platform's walker, post-order (children before their
  // folder), each folder held open while it and its entries are changed: anything but a folder or
  // file skipped with a line, each entry made to inherit (the root excepted), the personal web
  // folders of "homes" given their own ACL and not entered; at the top two levels of folders
  // progress shown under the folder's name ("homes" for it).
  bool ReplaceTree(const char* name, const std::string& path, bool homes);
  bool SetWebFolder(const tane::TreeEntry& e, unsigned int webMask);
  unsigned int GetPersonalWebPerm(const char* name, int depth);
  bool ChownAsParentDir(const tane::TreeEntry& e);
  bool AllocACLWebDefault(unsigned int mask);
  bool ModifyACLWebDefault(unsigned int mask);
  // REQUIRES: the share lock (/tmp/sharelock) held exclusive (UnderShareLock).
  bool SetShareStatus(const char* name);
  bool SetInherit(const tane::TreeEntry& e);
  int SetEntryAcl(const tane::TreeEntry& e, const TANE_ACL* acl);

  // ---- tasks (migration_task.cpp) ---------------------------------------------------------
  void Migrate();
  void CheckSuggestion();
  int CountProgressTotal(const Json::Value& shares, int method, Json::Value& detail);
  void UpdateProgress(const char* share, const std::string& path);
  void EndProgress(const Json::Value& detail);
  int GetSuggestion(const char* share, const std::string& path);
  // Stop and list: the ids of the tasks of the kind named by "polling" (by this
  // administrator), in the listing's order; false with the code set.
  bool TaskIdsOfKind(TANE::APIPolling& polling, std::vector<std::string>* ids);
  // One folder of a conversion: check and root, tree, switch; the share lock held for the
  // first and the last step only.
  void MigrateOne(const Json::Value& name, int method, Json::Value& detail);
  // Runs step holding the share lock (exclusive); false when the lock cannot be had
  // (logged) or the step fails.
  bool UnderShareLock(const std::string& name, const std::function<bool()>& step);

  int total_ = 0;              // progress steps of the running task
  int done_ = 0;               // steps reported so far, at most total_
  tane::ListOwner mountList_;  // mount points of the mount configuration, loaded once
  Json::Value shares_;         // the "shares" array of the running task
  tane::AclOwner inheritAcl_;  // allocated by the constructor, flag word 1
  tane::AclOwner webDefaultAcl_;

  // The folder being converted: its path (progress paths are shown from its name on) and the
  // lists its root ACL was built from (the switch rebuilds the root when they changed since).
  std::string currentPath_;
  // Progress is published at most every kProgressInterval (each publication is a write of
  // the task record), and always for the first and the last step.
  std::chrono::steady_clock::time_point lastPublished_;
  bool published_ = false;
  bool built_ = false;  // ConvertShare wrote the current folder's root
  std::string builtNA_, builtRW_, builtRO_;
};
