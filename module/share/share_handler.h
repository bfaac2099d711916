// ShareHandler: "TANE.Core.Share": list, get, create, clone, delete, restore, edit and move of
// shared folders. One object per request, built by the entry function; the operations answer the
// response.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <string>

#include "tane/base/conf.h"
#include "tane/fs/fs.h"
#include "tane/share/record.h"
#include "tane/folder/create.h"

#include "frame/handler_frame.h"
#include "frame/log.h"

namespace tane::module {
struct ShareJsonFlags;
struct ShareJsonPass;
}  // namespace tane::module

#ifndef TANE_LOG_TAG
#define TANE_LOG_TAG "share"
#endif

class ShareHandler : public tane::module::HandlerFrame {
 public:
  ShareHandler(TANE::APIRequest* request, TANE::APIResponse* response);
  ~ShareHandler() override;
  bool ExLock() override;

  // Checks shared with the permission setting (share_delete.cpp). CheckDeleteRename gives 0
  // for the protected "homes" folder (appended to warnings["warning_homes"]), else 1.
  static int CheckDeleteRename(std::string name, Json::Value& warnings);
  static bool CheckShareIsAnonymousRoot(std::string name);

  // API methods (one per row of the method table).
  void CreateShare();
  void UpdateShare();
  void PreActionUpdateShare();
  void ListShare();
  void GetShare();
  void DeleteShare();
  void PreActionDeteleteShare();
  void MoveShareStatus();
  void MoveShareStop();
  void RestoreShare();
  void CloneShare();

 private:
  TaneConf conf_;
  bool needResumeIndexd = false;
  bool needResumeMkthumbd = false;
  bool needResumeMkflvd = false;

  // List and get (share_list.cpp).
  bool FillGetShareParam(Json::Value& flags);
  // The enumeration callback of ListShare: 0 keeps the share, 1 leaves it out.
  static int ListShareEnumCallback(_tag_TANESHARE* share, void* flags);

  // Share record to JSON (share_json.cpp).
  static void ShareStrctToJson(_tag_TANESHARE* share, tane::module::ShareJsonPass& pass,
                               Json::Value& out);
  static void FillIdentityKeys(_tag_TANESHARE* share, Json::Value& out);
  static void FillSnapshotKeys(_tag_TANESHARE* share, const tane::module::ShareJsonFlags& flags,
                               const std::string& entityPath, Json::Value& out);
  static void FillSnapshotList(_tag_TANESHARE* share, Json::Value& out);
  static void FillSnapshotSchedule(_tag_TANESHARE* share, Json::Value& out);
  // 3 SD card, 1 USB, 2 eSATA, 0 internal.
  static int CheckIsExternalShare(std::string name);
  bool IsSupportEncryption();

  // Create (share_create.cpp).
  // The request's `shareinfo` as every method reads it: without the keys only the move task
  // writes (HasSchedTask, SchedTaskID), which a client never sets.
  Json::Value ShareInfoParam() const;
  // Whether shareinfo's share_quota (when sent) is a quota the platform can set (logged
  // when not).
  static bool ShareQuotaInRange(const Json::Value& shareinfo);
  bool CheckShareParam(std::string& name, Json::Value& shareinfo);
  // REQUIRES: the share lock (/tmp/sharelock) held exclusive.
  bool SetCreateShareParam(Json::Value& shareinfo, _tag_TANESHARE* share, _TANESHAREARGS* args);
  bool OverShareMax();
  void GetShareBinPath(std::string name, std::string volume, std::string& path);
  // -1 error, else the platform's count of conflicts (added to result["hard"|"soft"][name]).
  int FeasibilityCheckLevel(Json::Value& result, int op, bool hard, const char* name,
                            const char* a1, const char* a2);
  // -1 error, 1 conflicts found, 0 none.
  int RunFeasibilityCheck(Json::Value& result, int op, const char* name, const char* a1,
                          const char* a2);
  void RemoveCreatedShare(const std::string& name);
  // The steps of CreateShare: the checks and the record to write (under the exclusive lock),
  // the folder made (and an encrypted one mounted), the folder's follow-ups.
  struct CreatePlan;
  bool PrepareCreate(CreatePlan& plan);
  // REQUIRES: the share lock (/tmp/sharelock) held exclusive.
  bool MakeCreatedShare(CreatePlan& plan);
  // REQUIRES: the share lock (/tmp/sharelock) held exclusive.
  void FinishCreatedShare(CreatePlan& plan);

  // True when object[key] is the JSON true (a missing key or another type is false).
  static bool BoolOfKey(const Json::Value& object, const char* key);
  // The record writes of create (and clone) and of set (share_record_attr.cpp).
  enum class ShareWrite { kCreate, kSet };
  // What ApplyShareAttributes found on its way, for the steps after the record is saved.
  struct AppliedAttributes {
    bool recycleChanged = false;  // enable_recycle_bin differs from the record's state
    bool unite = false;           // set: the unified permission was switched on
  };
  // Writes into the record (not saved) what shareinfo sets of the description, visibility,
  // recycle bin (with its folder's ACL), unified permission (set only) and advanced rights;
  // false at the first that fails (logged). shareinfo is read as the callers read it
  // (operator[]: an absent key becomes a null member, which the move task then carries).
  // REQUIRES: the share lock (/tmp/sharelock) held exclusive.
  bool ApplyShareAttributes(Json::Value& shareinfo, _tag_TANESHARE* share, ShareWrite op,
                            AppliedAttributes* applied);
  bool SetRecycleBinACL(std::string path, bool adminOnly);
  // Logs a failed TANEShareCreate (kCreate) or TANEShareUpdate (kSet) and maps its platform
  // error to the answer's code; path is the folder's path.
  void MapShareWriteError(ShareWrite op, const std::string& name, const std::string& path);

  // Delete and its pre-check (share_delete.cpp). The names of "name" (one or an array);
  // false with 403, logged, when the rule fails.
  bool CheckDeleteShareParam(Json::Value& names);
  bool CheckIsClusterShare(std::string name, bool& isCluster);
  bool CheckShareHasMountPoint(std::string name, bool& hasMountPoint);
  bool IsServiceUsingShare(std::string name, Json::Value& info);
  bool CheckCopyDestination(const std::string& name, Json::Value& warnings, const char* setting,
                            int kind, const char* prefix);

  // Btrfs attributes and indexing services (share_attr.cpp).
  int UpdateBtrfsShareAttribute(Json::Value& shareinfo);
  int PauseService(const char* name);
  void ResumeService(bool indexd, bool mkthumbd, bool mkflvd) const;
  void ResumeService() const;

  // Edit (share_update.cpp, share_update_attr.cpp).
  // REQUIRES: the share lock held exclusive through fd (handed to the move task on a move).
  bool UpdateShareSteps(const std::string& name, Json::Value& shareinfo,
                        const TANEMOUNTVOLINFO& dst, int fd, tane::ShareOwner& share,
                        bool& handedOver);
  bool ValidateUpdate(const std::string& name, const Json::Value& shareinfo, Json::Value& body,
                      Json::Value& warnings);
  bool NeedMoveTask(_tag_TANESHARE* share, const Json::Value& shareinfo, std::string& transform,
                    bool& start);
  bool DoesServiceNeedPause(const std::string& name, const Json::Value& shareinfo);
  // REQUIRES: the share lock (/tmp/sharelock) held exclusive.
  int RenameShare(std::string& name, Json::Value& shareinfo);
  int SchedUpdateConf(const std::string& oldName, const std::string& newName);
  // REQUIRES: the share lock (/tmp/sharelock) held exclusive.
  int UpdateShareAttribute(Json::Value& shareinfo);
  // REQUIRES: the share lock (/tmp/sharelock) held exclusive.
  int UpdateEncShare(const Json::Value& shareinfo, _tag_TANESHARE* share);

  // Move task (share_move.cpp, share_move_child.cpp).
  // REQUIRES: the share lock held exclusive through fd, which the move task takes over.
  void MoveShareStart(const std::string& name, const std::string& path,
                      const std::string& transform, int fd, const Json::Value& shareinfo);
  bool MoveShareInitBGTaskProgFile();
  // ended: the polling task says the child is gone (a move task it did not finish failed).
  bool MoveShareBGTaskStatus(const std::string& bgTaskId, bool ended, Json::Value& result);
  static void ShareMoveChildFunc(TANE::APIRequest* request, TANE::APIResponse* response,
                                 void* params);
  void RunMoveChild(Json::Value params);
  // The steps of RunMoveChild, under the share lock held shared: the platform's arguments,
  // the capacity check with the task marked as started, the copy, the end recorded.
  struct MoveRun;
  // REQUIRES: the share lock (/tmp/sharelock) held shared (RunMoveChild takes it).
  bool RunMoveSteps(MoveRun& run);
  bool PrepareMoveArgs(MoveRun& run);
  bool CheckAndMarkMoveStart(MoveRun& run);
  bool CopyMovedShare(MoveRun& run);
  void RecordMoveSuccess(MoveRun& run);
  static int SchedIDGet(const char* name, char* buf, int size);
  static void WriteShareCheckingStart();
  static void WriteShareCheckingEnd(uint64_t total);
  int CheckVolumeCapacityEnoughForShare(const std::string& name, const std::string& path,
                                        bool encrypting, uint64_t& size, int& errorCode,
                                        Json::Value& errorData);
  int MoveShare(const std::string& name, const std::string& path, _TANESHAREARGS* args,
                int& errorCode);
  int TransformShare(const std::string& name, const std::string& path, _TANESHAREARGS* args,
                     int& errorCode);
  // Maps the platform error of a failed move or transform into errorCode (logged).
  static void MapMoveError(const std::string& name, const std::string& path, int& errorCode);
  static int WriteShareMovingFinishSize(uint64_t bytes, uint64_t second);

  // Clone and restore (share_clone.cpp, share_restore.cpp).
  bool CheckCloneShareParam(std::string& name, std::string& nameOrg, std::string& snapshot,
                            Json::Value& shareinfo);
  bool CloneShareSteps(const std::string& name, const std::string& nameOrg,
                       const std::string& snapshot, Json::Value& shareinfo, Json::Value& result);
  void MapShareCloneError(const std::string& name, const std::string& path);
  bool RestoreShareSteps(const std::string& name, const std::string& snapshot, bool restoreConfig,
                         std::string& message);

  friend class ShareHandlerTestPeer;  // tests of the operations above
};
