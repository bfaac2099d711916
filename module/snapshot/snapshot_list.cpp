// Snapshot `list`: the list context, the selector chain and the collecting selector that
// pages the snapshots into the answer.
#include <cstring>
#include <ctime>
#include <deque>

#include "snapshot/snapshot_handler.h"
#include "tane/snapshot/snapshot.h"

using tane::ListOwner;
using tane::ShareOwner;
using tane::SnapChainOwner;
using tane::module::kTypeArray;
using tane::module::kTypeInt;
using tane::module::kTypeObject;
using tane::module::kTypeObjectArray;
using tane::module::kTypeString;
using tane::module::Rules;
using tane::module::ShareReadLog;

// Works on the context that SnapshotList prepared. Each path returns 1, also for a snapshot that
// is left out, so a mismatch is not reported as a failure. Snapshots rejected by the text or
// version test return before "total" grows and so take no place in the paging.
int ShareSnapshotHandler::SnapCollect(const char* time, PKLIBSZHASH attrs, void* arg) {
  Json::Value& ctx = *static_cast<Json::Value*>(arg);
  const std::string substr = ctx["substr"].asString();
  const char* desc = KLIBCSzHashGetValue(attrs, "desc");
  if (!substr.empty()) {
    // Both sides are case-folded before the search. A snapshot without a description cannot match
    // a non-empty search text.
    if (!desc || tane::CaseFold(desc).find(tane::CaseFold(substr)) == std::string::npos) return 1;
  }
  struct tm tm;
  memset(&tm, 0, sizeof(tm));
  // The parse serves only as a test of the name's form, and tm is not read afterwards. For API
  // version 1, a name that fits this GMT pattern is left out.
  if (ctx["version"].asInt() == 1 && strptime(time, "GMT%z-%Y.%m.%d-%H.%M.%S", &tm)) return 1;
  const Json::Int64 i = ctx["total"].asInt64();
  const Json::Int64 offset = ctx["offset"].asInt64(), limit = ctx["limit"].asInt64();
  // With offset 20 and limit 10, i = 20 to 29 gives differences 0 to 9 and is kept, while i = 30
  // gives 10 and is not. The first test keeps the difference from being negative.
  if (i >= offset && (limit == -1 || i - offset < limit)) {  // i < offset + limit, no overflow
    Json::Value entry(Json::objectValue);
    entry["time"] = time;
    if (ctx.isMember("additional")) SnapFillGetParam(ctx["additional"], entry, attrs);
    ctx["snapshots"].append(entry);
  }
  // Counts matches outside the page too, so the client gets the full number; the old value was
  // this match's position.
  ctx["total"] = i + 1;
  return 1;
}

void ShareSnapshotHandler::SnapFillGetParam(const Json::Value& additional, Json::Value& entry,
                                            PKLIBSZHASH hash) {
  if (!additional.isArray()) return;
  for (const auto& item : additional) {
    if (!item.isString()) continue;
    const std::string key = item.asString();
    const char* value = KLIBCSzHashGetValue(hash, key.c_str());
    // A requested text attribute the snapshot lacks is answered as "", so the key is present
    // either way. Keys outside this chain add nothing.
    if (key == "desc" || key == "ruuid" || key == "snap_size") {
      entry[key] = value ? value : "";
    } else if (key == "lock") {
      // A missing lock value reads as locked, and so does any text but "false".
      entry[key] = value ? strcmp(value, "false") != 0 : true;
    } else if (key == "schedule_snapshot") {
      // Here a missing value means false, the opposite of "lock".
      entry[key] = value ? strcmp(value, "false") != 0 : false;
    }
  }
}

int ShareSnapshotHandler::SnapSelectorProcess(PTANESHARE share, Json::Value& context) {
  ListOwner list(KLIBCSzListAlloc(1024));
  ListOwner common;
  SnapChainOwner chain;
  std::deque<std::string> args;  // selector arguments; a deque keeps their addresses
  if (!list) {
    MLOG_PLAT("%s:%d KLIBCSzListAlloc failed.[0x%04X %s:%d]");
    return -1;
  }
  // The collector gets the address of the caller's context; what it writes there is how the page
  // and the total get back to SnapshotList.
  if (TANEShareSnapSelectorAdd(chain.addr(), SnapCollect, &context) < 0) return -1;
  // Tests presence, not content: an empty "common" array still adds the selector, with an empty
  // list.
  if (context.isMember("common")) {
    common.reset(KLIBCSzListAlloc(1024));
    if (!common) {
      MLOG_PLAT("%s:%d KLIBCSzListAlloc failed.[0x%04X %s:%d]");
      return -1;
    }
    for (const auto& item : context["common"]) {
      // A member of another kind cannot be written as text: the element lacks it.
      if (!item.isObject() || !item["time"].isString() || !item["ruuid"].isString()) continue;
      char buf[1024];
      snprintf(buf, sizeof(buf), "%s=%s", item["time"].asString().c_str(),
               item["ruuid"].asString().c_str());
      if (KLIBCSzListPush(common.addr(), buf) < 0) return -1;
    }
    // Sorted after the last push, so the selector receives the list in order.
    KLIBCSzListSortItems(common.get(), 1);
    if (TANEShareSnapSelectorAdd(chain.addr(), TANEShareSnapCommonSelector, common.get()) < 0)
      return -1;
  }
  if (context.isMember("filter")) {
    const Json::Value& filter = context["filter"];
    struct {
      const char* key;
      TANESNAPSELECTOR selector;
    } const kKinds[] = {{"attr", TANEShareSnapAttrSelector}, {"time", TANEShareSnapTimeSelector}};
    for (const auto& kind : kKinds) {
      // A filter kind that is absent or no array adds no selector; otherwise each string in it
      // becomes a selector of its own.
      if (!filter[kind.key].isArray()) continue;
      for (const auto& item : filter[kind.key]) {
        if (!item.isString()) continue;
        // Stored before its address is taken, because the selector needs text that outlives this
        // loop pass, up to the list call below.
        args.push_back(item.asString());
        if (TANEShareSnapSelectorAdd(chain.addr(), kind.selector, &args.back()[0]) < 0) return -1;
      }
    }
  }
  // The chain's arguments (context, common, args) must all be alive during this call. The list it
  // fills is not read here.
  if (TANEShareSnapList(share, list.addr(), chain.get()) < 0) {
    SnapErrorCodeSet();
    MLOG_PLAT("%s:%d Failed to list snapshots of share[%s][0x%04X %s:%d]", share->szName.c_str());
    return -1;
  }
  return 0;
}

// Answers {"snapshots": [...], "total": n}: one page of the share's snapshots.
void ShareSnapshotHandler::SnapshotList() {
  Answer([&](Json::Value& data) {
    if (!CheckRules(Rules()
                        .Add("name", kTypeString, true)
                        .Add("substr", kTypeString, false)
                        .Add("offset", kTypeInt, false)
                        .Add("limit", kTypeInt, false)
                        .Add("additional", kTypeArray, false)
                        .Add("filter", kTypeObject, false)
                        .Add("common", kTypeObjectArray, false)))
      return false;
    const std::string name = StringParam("name");
    Json::Value ctx(Json::objectValue);
    // 64-bit reads: the rule admits any integer of 64 bits.
    const Json::Int64 offset = HasParam("offset") ? Param("offset").asInt64() : 0;
    // -1 stands for no limit. A limit of 0 gives an empty page, with the matches still counted.
    const Json::Int64 limit = HasParam("limit") ? Param("limit").asInt64() : -1;
    ctx["offset"] = offset < 0 ? 0 : offset;
    ctx["limit"] = limit < -1 ? -1 : limit;
    // Copied only when sent, since the later steps decide by isMember whether to use them.
    for (const char* key : {"additional", "filter", "common"})
      if (HasParam(key)) ctx[key] = Param(key);
    ctx["substr"] = HasParam("substr") ? Param("substr").asString() : "";
    // Must start at 0: it is both the count of matches and the position of the next one.
    ctx["total"] = 0;
    ctx["snapshots"] = Json::Value(Json::arrayValue);
    ctx["version"] = request_->GetAPIVersion();
    ShareOwner share;
    if (!MREAD_SHARE(name, share, ShareReadLog::kLockAware)) return false;
    if (SnapSelectorProcess(share.get(), ctx) < 0) {
      MLOG_ERR("%s:%d failed to add selector\n");
      return false;
    }
    // Only these two members leave the context, and only after the whole listing succeeded.
    data["snapshots"] = ctx["snapshots"];
    data["total"] = ctx["total"];
    return true;
  });
}
