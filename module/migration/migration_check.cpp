// `check`: whether folders can be converted, with the reasons of those that cannot; the
// parameter readers of the migration methods; the mount points of the mount configuration.
#include <string>
#include <utility>

#include "migration/migration_handler.h"
#include "tane/base/conf.h"
#include "tane/base/json.h"
#include "tane/share/attr.h"

using tane::AclOwner;
using tane::ListOwner;
using tane::ShareOwner;
using tane::module::kCodeDefault;
using tane::module::ShareReadLog;

namespace {
// Decides for each folder of the "shares" array whether it can be converted, and collects the
// refused names in one JSON detail object. CheckShareACL passes every element to
// CheckShareCanMigrate, which stops at the first obstacle and files the name under that reason
// through AddFail. The mount points are read on first use into mountList_ and then serve the later
// folders too. The last test prepares the starting ACL the way ConvertShare does and compares a
// count of entries with the platform's limit; that ACL is not set on the root here.
constexpr const char* kMountConf = "/usr/tane/etc/mount.conf";
}

bool ShareMigrationHandler::ReadSharesParam(Json::Value& shares) {
  if (!HasParam("shares")) {
    MLOG_ERR("%s:%d loass parameter: shares");
    return false;
  }
  // Assigned before its type is tested, so on false shares may hold something other than an array.
  shares = Param("shares");
  if (!shares.isArray()) {
    MLOG_ERR("%s:%d lost parameter: shares not a array");
    return false;
  }
  return true;
}

bool ShareMigrationHandler::ReadIntParam(const char* name, int& value) {
  if (!HasParam(name)) {
    MLOG_ERR("%s:%d lost parameter: %s", name);
    return false;
  }
  const Json::Value v = Param(name);
  // JsonCpp's isInt also refuses numbers outside the int range, such as 3000000000; value is
  // untouched on false.
  if (!v.isInt()) {
    MLOG_ERR("%s:%d lost parameter: %s not a int", name);
    return false;
  }
  value = v.asInt();
  return true;
}

bool ShareMigrationHandler::ReadPollingParam(int& kind) {
  const Json::Value v = Param("polling");
  if (!HasParam("polling") || !v.isString()) {
    MLOG_ERR("%s:%d polling parm:[%s]", "");
    return false;
  }
  const std::string text = v.asString();
  // Matched with case: "Migrate" is refused, and kind keeps its old value.
  if (text == "migrate") {
    kind = 2;
  } else if (text == "suggestion") {
    kind = 1;
  } else {
    MLOG_ERR("%s:%d polling parm:[%s]", text.c_str());
    return false;
  }
  return true;
}

std::string ShareMigrationHandler::ShareNameText(const Json::Value& name) {
  if (name.isString()) return name.asString();
  return tane::CompactJson(name);
}

void ShareMigrationHandler::AddFail(Json::Value& detail, const char* key, const std::string& name) {
  for (const char* k : {key, "fail_shares"}) {
    if (!k) continue;
    Json::Value& list = detail[k];
    // A key not used before yields a JSON null, which must become an array before names are
    // appended.
    if (!list.isArray()) list = Json::Value(Json::arrayValue);
    bool held = false;
    for (const Json::Value& n : list) held = held || (n.isString() && n.asString() == name);
    if (!held) list.append(name);
  }
}

// Answers null when every folder can be converted, else 3300 with the failure detail.
void ShareMigrationHandler::CheckShareACL() {
  Answer([&](Json::Value&) {
    Json::Value shares;
    if (!ReadSharesParam(shares)) {
      MLOG_ERR("%s:%d failed to check parameter %s", "shares");
      return false;
    }
    if (shares.empty()) return false;
    Json::Value detail(Json::objectValue);
    detail["fail_shares"] = Json::Value(Json::arrayValue);
    bool all = true;
    // The check stands left of && so that it runs for later folders even after one has failed;
    // swapped, the lists would end at the first refusal.
    for (const Json::Value& name : shares) all = CheckShareCanMigrate(name, detail) && all;
    if (all) return true;
    return Fail(kCodeDefault, detail);
  });
}

bool ShareMigrationHandler::CheckShareCanMigrate(const Json::Value& nameValue,
                                                 Json::Value& detail) {
  const std::string name = ShareNameText(nameValue);
  auto fail = [&](const char* reason) {
    AddFail(detail, reason, name);
    return false;
  };
  if (!nameValue.isString()) return fail("other");
  ShareOwner share;
  if (!MREAD_SHARE(name, share, ShareReadLog::kPlatform)) return fail("other");
  const char* path = share->szPath.c_str();
  int state = 0;
  if (KLIBShareIsEncryptedGet(share.get(), &state) < 0) return fail("other");
  if (state != 0) return fail("umount_enc");
  // IncludeCifsMount loads the list, and answers false both for "no mount" and for a failed load.
  // The mountList_ test after it tells the two apart, so it must stay second.
  if (IncludeCifsMount(path)) return fail("cifs_share");
  if (!mountList_) return fail("other");  // the mount points could not be read
  if (TANEACLIsSupport(path, -1, 1) == 0) return fail("not_support");
  int win = 0;
  if (KLIBShareIsWinShareGet(share.get(), &win) < 0) return fail("other");
  if (win) return fail("migrated_before");
  const int supported = TANEShareIsSupportAcl(share.get());
  if (supported == 0) return fail("service_share");
  if (supported < 0) return fail("other");
  AclOwner acl;
  bool fresh = false;
  if (!StartingRootACL(share.get(), acl.addr(), &fresh) || !DefaultACLReset(acl.get(), &fresh))
    return fail("other");
  const char* na = share->szNAList.c_str();
  const char* rw = share->szRWList.c_str();
  const char* ro = share->szROList.c_str();
  // Follows the rules of ConvertNameList: on an existing ACL the RW and RO lists add entries for
  // administrators only. With 5 entries, 3 valid NA names, 2 valid RW names of which 1 is an
  // administrator, and no RO administrator, the total is 5 + 3 + 1 + 0 = 9.
  int counts[4];
  if (fresh) {
    counts[0] = 0;
    counts[1] = CountValidName(na);
    counts[2] = CountValidName(rw);
    counts[3] = CountValidName(ro);
  } else {
    counts[0] = acl->nAce;
    counts[1] = CountValidName(na);
    counts[2] = CountValidAdmin(rw);
    counts[3] = CountValidAdmin(ro);
  }
  long total = 0;
  for (int c : counts) {
    // Negative means that a list or an account could not be checked; added up, it would lower the
    // total.
    if (c < 0) return fail("other");
    total += c;
  }
  if (total > TANEACLGetMaxACECount()) return fail("acl_exceed");
  return true;
}

bool ShareMigrationHandler::IncludeCifsMount(const char* path) {
  if (!path) return false;
  if (!mountList_ && !GetMountList()) {
    MLOG_ERR("%s:%d GetMountList Fail");
    return false;
  }
  const std::string base = path;
  for (const std::string& point : mountList_->items) {
    // The added slash keeps siblings apart: for base "/v/a" the point "/v/a/b" matches and "/v/ab"
    // does not.
    if (point == base || point.compare(0, base.size() + 1, base + "/") == 0) return true;
  }
  return false;
}

bool ShareMigrationHandler::GetMountList() {
  ListOwner list(KLIBCSzListAlloc(1024));
  if (!list) {
    MLOG_PLAT("%s:%d KLIBCSzListAlloc fail!! [0x%04X %s:%d]");
    return false;
  }
  if (KLIBCFileEnumSection(kMountConf, list.addr()) < 0) {
    MLOG_PLAT("%s:%d KLIBCFileEnumSection [%s] fail!! [0x%04X %s:%d]", kMountConf);
    return false;
  }
  const int general = KLIBCSzListFind(list.get(), "general");
  if (general >= 0) KLIBCSzListRemove(list.get(), general);
  // Stored only once complete, so that after a failure the next folder tries the load again.
  mountList_ = std::move(list);
  return true;
}
