// The nested "snapshot_info" of the share JSON: the visible snapshots with their attributes
// and the last restore, and the snapshot schedule with its retention policy.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "share/share_handler.h"
#include "tane/base/error.h"
#include "tane/base/list.h"
#include "tane/system/sched.h"
#include "tane/snapshot/snapshot.h"

namespace {

// Per-snapshot selector: {"time": name} plus one member per name of ctx "additional".
int AppendSnapshot(const char* time, PKLIBSZHASH attrs, void* arg) {
  // arg is the ctx object built in FillSnapshotList: its "additional" names are read from it and
  // the result is added to its "snapshots" array.
  Json::Value& ctx = *static_cast<Json::Value*>(arg);
  Json::Value snapshot(Json::objectValue);
  snapshot["time"] = time;
  for (const auto& key : ctx["additional"]) {
    // A snapshot without attributes, or without this one, still gets the member with an empty
    // text, so each entry has the same keys.
    const char* value = attrs ? KLIBCSzHashGetValue(attrs, key.asCString()) : nullptr;
    snapshot[key.asString()] = value ? value : "";
  }
  ctx["snapshots"].append(snapshot);
  return 1;
}

// The attribute selector's expression outlives the listing.
char kNotHidden[] = "hide==false";

}  // namespace

// Writes to out after the listing has succeeded; when a selector or the listing fails, both
// members are left out and the failure is logged.
void ShareHandler::FillSnapshotList(_tag_TANESHARE* share, Json::Value& out) {
  Json::Value ctx(Json::objectValue);
  ctx["additional"].append("snap_size");
  ctx["additional"].append("schedule_snapshot");
  ctx["snapshots"] = Json::Value(Json::arrayValue);
  tane::ListOwner list(KLIBCSzListAlloc(512));
  tane::SnapChainOwner chain;
  // The chain is given raw pointers to ctx and kNotHidden, so both must stay alive until
  // TANEShareSnapList has returned.
  if (!list || TANEShareSnapSelectorAdd(chain.addr(), AppendSnapshot, &ctx) < 0 ||
      TANEShareSnapSelectorAdd(chain.addr(), TANEShareSnapAttrSelector, kNotHidden) < 0) {
    MLOG_ERR("%s:%d Failed to add attr selector");
    return;
  }
  if (TANEShareSnapList(share, list.addr(), chain.get()) < 0) {
    MLOG_ERR("%s:%d Failed to list share snapshot");
    return;
  }
  char lastRestore[1024];
  if (TANEShareSnapConfGet(share->szName.c_str(), "last_restore", lastRestore,
                           sizeof(lastRestore)) != 1) {
    // "-1" stands in for a share whose configuration has no last restore, or where it could not be
    // read, so the member is present either way.
    snprintf(lastRestore, sizeof(lastRestore), "-1");
  }
  out["snapshots"] = ctx["snapshots"];
  out["last_restore"] = lastRestore;
}

void ShareHandler::FillSnapshotSchedule(_tag_TANESHARE* share, Json::Value& out) {
  char taskId[1024];
  tane::SchedTaskOwner task;
  char* retention = nullptr;
  // Set when a task id is stored but its task cannot be allocated or loaded; the retention is then
  // left out too. A share with no task id keeps it false and still gets its retention.
  bool stop = false;
  if (TANEShareSnapConfGet(share->szName.c_str(), "schedule_task_id", taskId, sizeof(taskId)) ==
      1) {
    task.reset(TANESchedTaskAllocFast());
    if (!task) {
      stop = true;
    } else if (TANESchedTaskLoad(task.get(), strtol(taskId, nullptr, 10)) < 0) {
      MLOG_PLAT("%s:%d Failed to load task id(%s) [0x%04X %s:%d]", taskId);
      stop = true;
    } else {
      int enabled = 0;
      Json::Value converted(Json::objectValue);
      // A disabled task, or one that does not convert, just leaves "schedule" out; the retention
      // below is still read.
      if (TANESchedCTaskIsEnabled(&enabled, task.get()) == 0 && enabled &&
          TANESchedTaskConvertToJson_Schedule(task.get(), converted)) {
        out["schedule"] = converted["schedule"];
      }
    }
  }
  if (!stop && TANERETENTIONGetRetentionInfoStr("Share#", share->szName.c_str(), &retention) == 0) {
    Json::Value policy;
    static const Json::CharReaderBuilder builder;  // built once: a list parses one per share
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    const char* text = retention ? retention : "";
    // A policy that does not parse is dropped without failing the rest of the share's JSON.
    if (reader->parse(text, text + strlen(text), &policy, &errors)) out["retention"] = policy;
  }
  // Reached on each path, also when the retention was not fetched and the pointer is still null.
  KLIBCStrPut(retention);
}
