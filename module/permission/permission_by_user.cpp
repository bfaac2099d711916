// list_by_user and list_by_group: every shared folder (of the requested types, matching the
// search) with the right one user, or a set of groups, has on it; a page at a time.
#include <strings.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "frame/params.h"
#include "permission/permission_handler.h"
#include "permission/user_group_type.h"
#include "tane/share/acl.h"
#include "tane/base/conf.h"
#include "tane/base/error.h"
#include "tane/fs/fs.h"
#include "tane/share/attr.h"
#include "tane/base/store.h"
#include "tane/base/support.h"
#include "tane/account/user_enum.h"

using tane::HashOwner;
using tane::ListOwner;
using tane::module::IsGroupType;
using tane::module::kCodeBadParam;
using tane::module::kCodeDefault;
using tane::module::kTypeInt;
using tane::module::kTypeString;
using tane::module::kTypeStringOrArray;
using tane::module::Rules;

namespace {

// The context of one enumeration; byUser tells the two methods apart.
struct EnumContext {
  bool byUser = false;
  char user[493] = {0};
  std::string search;
  int offset = 0;
  int limit = -1;
  int matched = 0;
  int shareType = 0;
  int type = 1;
  bool supportS2s = false;  // the "support_s2s" setting, read once per request
  PKLIBSZHASH groups = nullptr;
  bool searchUpperDone = false;  // upperSearch holds the search's upper case
  char upperSearch[493] = {0};
  Json::Value row;                // the one row object, its members set anew for each folder
  tane::module::SharesText rows;  // the answer's text so far
};

// Reads offset, limit and substr into ctx.
void ReadPaging(const Json::Value& offset, const Json::Value& limit, const Json::Value& substr,
                EnumContext* ctx, size_t searchMax) {
  ctx->offset = tane::module::ClampedInt(offset, 0);
  if (ctx->offset < 0) ctx->offset = 0;
  ctx->limit = tane::module::ClampedInt(limit, -1);
  if (ctx->limit < -1) ctx->limit = -1;
  ctx->search = substr.isNull() ? "" : substr.asString().substr(0, searchMax - 1);
}

// Adds the text of ctx's row to the answer's.
void AddRow(EnumContext* ctx) { ctx->rows.Add(ctx->row); }

// Whether share is a row of the page: of the types asked, matching the search (caseless),
// within offset and limit. Every folder that matches counts, on the page or not.
bool IsOnPage(PTANESHARE share, EnumContext* ctx) {
  if (TANEShareDBEnumTypeMatched(share, static_cast<unsigned int>(ctx->shareType)) != 0)
    return false;
  char upperName[493];
  if (KLIBCUnicodeUTF8StrUpper(share->szName.c_str(), upperName, sizeof(upperName)) < 0) {
    MLOG_PLAT("%s:%d KLIBCUnicodeUTF8StrUpper(%s) failed [0x%04X %s:%d]", share->szName.c_str());
    return false;
  }
  // The search's upper case is made once; a failure is asked (and logged) again for each row.
  if (!ctx->searchUpperDone) {
    if (KLIBCUnicodeUTF8StrUpper(ctx->search.c_str(), ctx->upperSearch, sizeof(ctx->upperSearch)) <
        0) {
      MLOG_PLAT("%s:%d KLIBCUnicodeUTF8StrUpper %s) failed [0x%04X %s:%d]", ctx->search.c_str());
      return false;
    }
    ctx->searchUpperDone = true;
  }
  if (!strstr(upperName, ctx->upperSearch)) return false;
  int i = ctx->matched++;
  // In 64 bits, as the other listings page: offset + limit may pass the int range.
  return !(i < ctx->offset ||
           (ctx->limit != -1 &&
            static_cast<int64_t>(i) >= static_cast<int64_t>(ctx->offset) + ctx->limit));
}

// One row object serves every folder: made once with every member a row starts with, then
// set back to those values for each folder (no member is made or copied again); each row's
// text is added to the answer's as it is made.
void StartRow(PTANESHARE share, EnumContext* ctx) {
  using Json::StaticString;
  static const char* const kFlags[] = {"is_readonly",         "is_writable",  "is_deny",
                                       "is_custom",           "is_aclmode",   "is_mask",
                                       "is_unite_permission", "is_sync_share"};
  Json::Value& row = ctx->row;
  if (row.isNull()) {
    row = Json::Value(Json::objectValue);
    row[StaticString("name")] = StaticString("");
    row[StaticString("share_path")] = StaticString("");
  } else {
    row.removeMember("has_mount_point");
  }
  if (ctx->byUser) row[StaticString("inherit")] = StaticString("-");
  for (const char* flag : kFlags) row[StaticString(flag)] = false;
  row[StaticString("name")] = share->szName;
  row[StaticString("share_path")] = share->szPath;
  if (ctx->supportS2s && TANES2SIsSyncedShare(share->szName.c_str()) != 0)
    row[StaticString("is_sync_share")] = true;
}

// The rule set of both methods; "name" is one user, or one or more groups.
Rules ByAccountRules(int nameType) {
  Rules rules;
  rules.Add("name", nameType, true)
      .Add("user_group_type", kTypeString, true)
      .Add("limit", kTypeInt, false)
      .Add("offset", kTypeInt, false)
      .Add("substr", kTypeString, false)
      .Add("share_type", kTypeStringOrArray, false);
  return rules;
}

// Runs the enumeration (filter's context is ctx) and gives the page it gathered as the
// compact text of {"shares": [...], "total": n} in *text; false when the enumeration fails.
bool EnumerateInto(PKLIBSZLIST* list, KLIBSHAREENUMFILTER* filter, EnumContext* ctx,
                   std::string* text) {
  // One moment of the store for the whole enumeration, and the file-system facts of a volume
  // or folder asked once.
  tane::store::ReadScope oneRead;
  tane::fs::FactScope oneLook;
  if (KLIBShareEnum(list, filter) < 0) {
    MLOG_PLAT("%s:%d failed to enum share[0x%04X %s:%d]");
    return false;
  }
  *text = ctx->rows.Finish(Json::Value(ctx->matched));
  return true;
}

}  // namespace

// Answers {"shares": [...], "total": n}: a page of the folders with the user's right on each.
void SharePermission::ListSharePermissionByUsr() {
  Answer([&](Json::Value&) {
    if (!CheckRules(ByAccountRules(kTypeString))) return false;
    EnumContext ctx;
    ctx.byUser = true;
    snprintf(ctx.user, sizeof(ctx.user), "%s", Param("name").asCString());
    ReadPaging(Param("offset"), Param("limit"), Param("substr"), &ctx, 493);
    const Json::Value shareType = Param("share_type");
    ctx.shareType = GetJoinShareType(shareType.isNull() ? Json::Value("") : shareType);
    const std::string typeName = StringParam("user_group_type");
    FillUsrGrpType(typeName, &ctx.type);
    if (IsGroupType(ctx.type)) {
      MLOG_PLAT("%s:%d only can list user type, your type is [%s][0x%04X %s:%d]", typeName.c_str());
      return Fail(kCodeBadParam);
    }
    ListOwner list(KLIBCSzListAlloc(1024));
    if (!list) {
      MLOG_ERR("%s:%d KLIBCSzListAlloc failed, taneerr=0x%04X\n", (unsigned)KLIBCErrGet());
      return Fail(kCodeDefault);
    }
    if (!MTAKE_SHLOCK()) return false;
    HashOwner groups(KLIBGroupInfoHashGet(ctx.user, 1, 1));
    if (!groups) {
      MLOG_ERR("%s:%d Failed to get user gid list.");
      return Fail(kCodeDefault);
    }
    ctx.groups = groups.get();
    ctx.supportS2s = KLIBCSupportGet("support_s2s") != 0;
    KLIBSHAREENUMFILTER filter = {EnumSharePermissionCallback, &ctx};
    std::string text;
    if (!EnumerateInto(list.addr(), &filter, &ctx, &text)) return Fail(kCodeDefault);
    return SucceedWithText(std::move(text));
  });
}

// Answers {"shares": [...], "total": n}: a page of the folders with the groups' right on each.
void SharePermission::ListSharePermissionByGrp() {
  Answer([&](Json::Value&) {
    if (!CheckRules(ByAccountRules(kTypeStringOrArray))) return false;
    const Json::Value names = Param("name");
    if (names.isArray() && names.empty()) {
      MLOG_ERR("%s:%d should give at least one group name");
      return Fail(kCodeBadParam);
    }
    HashOwner groups(KLIBCSzHashAlloc(1024));
    if (!groups) {
      MLOG_PLAT("%s:%d KLIBCSzHashAlloc failed [0x%04X %s:%d]");
      return Fail(kCodeDefault);
    }
    EnumContext ctx;
    ReadPaging(Param("offset"), Param("limit"), Param("substr"), &ctx, 385);
    const Json::Value shareType = Param("share_type");
    ctx.shareType = GetJoinShareType(shareType.isNull() ? Json::Value("") : shareType);
    FillUsrGrpType(StringParam("user_group_type"), &ctx.type);
    FillJsonListtoHash(names, groups.addr());
    ctx.groups = groups.get();
    ListOwner list(KLIBCSzListAlloc(512));
    if (!list) {
      MLOG_ERR("%s:%d KLIBCSzListAlloc failed, taneerr=0x%04X\n", (unsigned)KLIBCErrGet());
      return Fail(kCodeDefault);
    }
    if (!MTAKE_SHLOCK()) return false;
    ctx.supportS2s = KLIBCSupportGet("support_s2s") != 0;
    KLIBSHAREENUMFILTER filter = {EnumSharePermissionCallback, &ctx};
    std::string text;
    if (!EnumerateInto(list.addr(), &filter, &ctx, &text)) return Fail(kCodeDefault);
    return SucceedWithText(std::move(text));
  });
}

bool SharePermission::FillJsonListtoHash(const Json::Value& names, PKLIBSZHASH* hash) {
  if (!hash || !*hash) {
    MLOG_ERR("%s:%d bad parameters");
    return false;
  }
  Json::Value list(Json::arrayValue);
  if (names.isString()) {
    list.append(names);
  } else {
    list = names;
  }
  for (const Json::Value& n : list) {
    std::string name = n.isString() ? n.asString() : "";
    char upper[385];
    if (KLIBCUnicodeUTF8StrUpper(name.c_str(), upper, sizeof(upper)) < 0) {
      MLOG_PLAT("%s:%d KLIBCUnicodeUTF8StrUpper [%s] failed [0x%04X %s:%d]", name.c_str());
      continue;
    }
    if (KLIBCSzHashSetValue(hash, upper, name.c_str()) < 0) {
      MLOG_PLAT("%s:%d KLIBCSzHashSetValue failed [0x%04X %s:%d]");
    }
  }
  return true;
}

bool SharePermission::IsPhotoShareMasked(PTANESHARE share) {
  int status = -1;
  return strcasecmp(share->szName.c_str(), "photo") == 0 &&
         KLIBCFileExist("/var/packages/Lumagram/enabled") == 1 &&
         TANEACLIsApply(share->szPath.c_str()) == 1 && KLIBShareACLStatusGet(share, &status) == 0 &&
         status == 0;
}

int SharePermission::EnumSharePermissionCallback(PTANESHARE share, void* arg) {
  EnumContext* ctx = static_cast<EnumContext*>(arg);
  if (!IsOnPage(share, ctx)) return 1;
  StartRow(share, ctx);
  Json::Value& row = ctx->row;
  using Json::StaticString;
  int skipSmb = 0;
  KLIBShareIsSkipSmbPermGet(share, &skipSmb);
  ListOwner ro(KLIBCSzListAlloc(1024)), rw(KLIBCSzListAlloc(1024)), na(KLIBCSzListAlloc(1024)),
      custom(KLIBCSzListAlloc(1024));
  if (!ro || !rw || !na || !custom) {
    MLOG_PLAT("%s:%d KLIBCSzListAlloc failed[0x%04X %s:%d]");
    return 1;
  }
  int winShare = 0;
  KLIBShareIsWinShareGet(share, &winShare);
  if (winShare != 0) {
    if (skipSmb == 0) row[StaticString("is_unite_permission")] = true;
    const int fs = TANEFSIsInMountTable(share->szPath.c_str());
    if (fs == TANE_FS_CIFS || fs == TANE_FS_NFS) {
      row[StaticString("has_mount_point")] = true;
      AddRow(ctx);
      return 1;
    }
    row[StaticString("is_aclmode")] = true;
    if (TANEShareListAcl(share, ro.addr(), rw.addr(), na.addr(), custom.addr()) < 0) {
      MLOG_ERR("%s:%d failed to get share %s acl", share->szName.c_str());
      return 1;
    }
    if (ctx->byUser) FillInheritByAcl(ctx->groups, share, row, ctx->user);
  } else {
    if (!EnumShareUsrGrp(share, ro.addr(), rw.addr(), na.addr())) {
      MLOG_ERR("%s:%d failed to get share %s permission", share->szName.c_str());
      return 1;
    }
    if (ctx->byUser)
      FillInheritByList(custom.get(), na.get(), rw.get(), ro.get(), ctx->groups, row);
  }
  const struct {
    PKLIBSZLIST list;
    const char* flag;
  } kOrder[] = {{custom.get(), "is_custom"},
                {na.get(), "is_deny"},
                {rw.get(), "is_writable"},
                {ro.get(), "is_readonly"}};
  for (const auto& o : kOrder) {
    bool applies = ctx->byUser ? isInPermissionList(ctx->type, ctx->user, o.list)
                               : IsGrpListInHash(o.list, ctx->groups);
    if (applies) {
      row[StaticString(o.flag)] = true;
      break;
    }
  }
  row[StaticString("is_mask")] = IsPhotoShareMasked(share);
  AddRow(ctx);
  return 1;
}
