// SharePermission: "TANE.Core.Share.Permission": permission listing and setting.
// One object per request, built by the entry function; the operations answer the response.
#pragma once

#include <json/json.h>

#include <string>

#include "frame/handler_frame.h"
#include "frame/log.h"
#include "tane/base/list.h"
#include "tane/share/record.h"
#include "tane/account/user.h"

#ifndef TANE_LOG_TAG
#define TANE_LOG_TAG "permission"
#endif

class SharePermission : public tane::module::HandlerFrame {
 public:
  SharePermission(TANE::APIRequest* request, TANE::APIResponse* response);
  ~SharePermission() override;

  // API methods (one per row of the method table).
  void ListSharePermission();
  void ListSharePermissionByUsr();
  void ListSharePermissionByGrp();
  void SetSharePermission();
  void SetSharePermissioniByUsrGrp();

 private:
  // Building blocks of every permission method (permission_common.cpp).
  static void FillUsrGrpType(const std::string& type, int* out);
  static int GetShareType(const std::string& type);
  static int GetJoinShareType(const Json::Value& type);
  static bool EnumShareUsrGrp(PTANESHARE share, PKLIBSZLIST* ro, PKLIBSZLIST* rw, PKLIBSZLIST* na);
  static bool SepRight2List(char* text, PKLIBSZLIST* list);
  static bool isInPermissionList(int type, const char* name, PKLIBSZLIST list);
  static bool isUncodeMatch(const char* a, const char* b);
  static bool IsGrpListInHash(PKLIBSZLIST list, PKLIBSZHASH hash);
  static void FillInheritByList(PKLIBSZLIST custom, PKLIBSZLIST na, PKLIBSZLIST rw, PKLIBSZLIST ro,
                                PKLIBSZHASH groups, Json::Value& item);
  static void FillInheritByAcl(PKLIBSZHASH groups, PTANESHARE share, Json::Value& item,
                               const char* name);

  // list (permission_list.cpp, permission_fill.cpp).
  bool CheckListShareParam(Json::Value& work);
  bool EnumUsrGrpPermission(Json::Value& work, PTANESHARE share);
  bool EnumUsrGrpList(Json::Value& work, PKLIBSZLIST* names);
  bool FillUsrGrpPermission(PKLIBSZLIST na, PKLIBSZLIST ro, PKLIBSZLIST rw, PKLIBSZLIST custom,
                            PKLIBSZLIST names, PTANESHARE share, Json::Value& work, bool aclMode);
  bool FillUsrGrpPermission(PKLIBSZLIST na, PKLIBSZLIST ro, PKLIBSZLIST rw, PKLIBSZLIST custom,
                            PTANESHARE share, Json::Value& work, bool aclMode);
  // The steps of the second FillUsrGrpPermission (the filters other than "all").
  class ListFilter;
  static int EnumInternalUsr(int offset, int limit, const char* search, PKLIBSZLIST* users);
  static int EnumUsrCallback(const TANEUSERREC* user, void* list);
  static int EnumGrpCallback(const TANEGROUPREC* group, void* list);

  // list_by_user, list_by_group (permission_by_user.cpp).
  // REQUIRES: the share lock (/tmp/sharelock) held shared or exclusive.
  static int EnumSharePermissionCallback(PTANESHARE share, void* ctx);
  static bool FillJsonListtoHash(const Json::Value& names, PKLIBSZHASH* hash);
  static bool IsPhotoShareMasked(PTANESHARE share);

  // set, set_by_user_group (permission_set.cpp).
  bool CheckSetSharePermissionParam(std::string& name, int& type, Json::Value& permissions,
                                    bool namesInEntries);
  // REQUIRES: the share lock (/tmp/sharelock) held exclusive.
  bool SetSharePriv(PTANESHARE share, const Json::Value& permissions, int type);
  // REQUIRES: the share lock (/tmp/sharelock) held exclusive.
  bool UpdateRecord(PTANESHARE share);
  bool CheckAccountOfType(const std::string& who, int type);
  bool FillSharePermission(const Json::Value& entry, int type, PKLIBSZHASH* na, PKLIBSZHASH* rw,
                           PKLIBSZHASH* ro);
  static bool FillListtoHash(PKLIBSZLIST list, PKLIBSZHASH* hash);
  static bool TransferHashVal2String(PKLIBSZHASH hash, std::string& text);
  // REQUIRES: the share lock (/tmp/sharelock) held exclusive.
  bool SetAllACLModeShare(PTANESHARE share, int type, const Json::Value& entries);
  // TANEShareSetAcl for one user or group (by type); false with 3302 (logged only when
  // logUnsupported), 3321, or the code kept and the failure logged.
  bool WriteAclRight(PTANESHARE share, int type, const std::string& who, int right,
                     bool logUnsupported);
  // REQUIRES: the share lock (/tmp/sharelock) held exclusive.
  bool SetSingleSharePermissionByUsrGrp(const std::string& who, int type, const Json::Value& entry);
  // REQUIRES: the share lock (/tmp/sharelock) held exclusive.
  bool SetSharePrivByUsrGrp(PTANESHARE share, const Json::Value& entry, int type,
                            const std::string& who);
  // REQUIRES: the share lock (/tmp/sharelock) held exclusive.
  bool SetAllACLModeShareByUsrGrp(PTANESHARE share, const Json::Value& entry, int type,
                                  const std::string& who);
};
