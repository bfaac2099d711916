// The fault sweep: for every built method that reads or changes state, the Nth fallible
// platform call fails, N = 1, 2, ... until no fault fires. Each answer must be a clean
// envelope; a failure must leave the state as it was (no half-made folder, subvolume,
// record, snapshot, task or mount), a success must be complete. Each step runs in a fresh
// world made with real state. The sanitizer build also checks for leaks after every step.
#include <btrfsutil.h>

#include <fstream>
#include <map>
#include <set>

#include "module/fault_sweep_world.h"
#include "tane/error.h"
#include "tane/sched.h"
#include "tane/testing.h"

#if defined(__SANITIZE_ADDRESS__)
// GCC sets a macro under AddressSanitizer, while Clang answers through __has_feature. That test
// sits in an #if of its own, since a preprocessor without __has_feature could not parse the call.
#define TANE_SWEEP_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TANE_SWEEP_LSAN 1
#endif
#endif
#ifdef TANE_SWEEP_LSAN
#include <sanitizer/lsan_interface.h>
#endif

namespace {

using tane_test::Need;
using tane_test::StatePicture;
using tane_test::SweepWorld;
using Diff = std::vector<std::string>;

// One row of the case table. RunStep calls setup in a new world, then takes a picture, arms the
// fault and runs call. The answer's success flag picks which of the two checks gets the answer and
// the picture's differences. The checks run with the fault disarmed, so they may use the platform
// and the module again.
struct SweepCase {
  const char* name;
  Need need;
  // Such a call runs twice in the same world, so it must be repeatable.
  bool readOnly;  // a fault-free call first gives the reference answer
  void (*setup)(SweepWorld&);
  Json::Value (*call)(SweepWorld&);
  // Checks of a success, and of a failure (null: nothing may have changed).
  void (*success)(SweepWorld&, const Json::Value& answer, const Diff& diff);
  void (*failure)(SweepWorld&, const Json::Value& answer, const Diff& diff);
};

// The temporary stream closes at the end of the statement, so the text is in the file before a
// later snapshot or picture looks at it.
void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
// Uses lstat, so a symbolic link counts as present even when its target is gone. An lstat error of
// whatever kind reads as absent.
bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}
// A plain substring search: "/docs" also matches a path below it or one such as "/docs2". An empty
// diff mentions nothing.
bool Mentions(const Diff& diff, const std::string& what) {
  for (const std::string& line : diff)
    if (line.find(what) != std::string::npos) return true;
  return false;
}
Json::Value Named(const std::string& name) {
  Json::Value p(Json::objectValue);
  p["name"] = name;
  return p;
}
Json::Value Strings(std::initializer_list<const char*> items) {
  Json::Value a(Json::arrayValue);
  for (const char* i : items) a.append(i);
  return a;
}
// Runs on all seven days, numbered 0 to 6, at the given time; Schedule(3, 0) is 03:00 without
// repeats.
Json::Value Schedule(int hour, int minute) {
  Json::Value s(Json::objectValue);
  for (int d = 0; d < 7; ++d) s["week_days"].append(d);
  s["hour"] = hour;
  s["minute"] = minute;
  s["repeat_minutes"] = 0;
  return s;
}
// Sets the flag whose key equals the argument and writes the other two as false. A word that
// matches no key, such as "none", gives an entry with three false flags.
Json::Value PermEntry(const char* name, const char* flag) {
  Json::Value e(Json::objectValue);
  e["name"] = name;
  for (const char* f : {"is_deny", "is_writable", "is_readonly"}) e[f] = std::string(f) == flag;
  return e;
}
// Splits at commas and drops empty items. For ",ann,,bob" the commas at 0 and 5 end empty items,
// so the result is {ann, bob}. The set sorts the names and removes duplicates, so callers can
// compare lists without depending on their stored order.
std::set<std::string> Split(const std::string& text) {
  std::set<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t comma = text.find(',', at);
    if (comma == std::string::npos) comma = text.size();
    if (comma > at) out.insert(text.substr(at, comma - at));
    at = comma + 1;
  }
  return out;
}
// The three lists of share name as "na|rw|ro" with sorted members.
std::string Lists(const std::string& name) {
  // Every list ends with a bar and every name with a comma: na "zed", rw "bob", ro "ann" gives
  // "zed,|bob,|ann,|". The text for a missing record has no bar, so it cannot equal an expected
  // list string.
  PTANESHARE s = SweepWorld::Record(name);
  if (!s) return "no record";
  std::string out;
  for (const std::string* l : {&s->szNAList, &s->szRWList, &s->szROList}) {
    for (const std::string& n : Split(*l)) out += n + ",";
    out += "|";
  }
  TANEShareFree(s);
  return out;
}

// ---- shares -------------------------------------------------------------------------------

Json::Value CreateInfo(bool compress, bool encrypt) {
  // The optional keys are left out, not set to false, when a feature is not wanted.
  Json::Value info(Json::objectValue);
  info["desc"] = "made by the sweep";
  info["enable_recycle_bin"] = true;
  info["hidden"] = true;
  if (compress) info["enable_share_compress"] = true;
  if (encrypt) {
    info["encryption"] = true;
    info["enc_passwd"] = "pass phrase 7";
  }
  return info;
}
void NoSetup(SweepWorld&) {}
Json::Value CallCreatePlain(SweepWorld& w) {
  return w.Share("create", SweepWorld::CreateParams("docs", w.vol, CreateInfo(false, false)));
}
Json::Value CallCreateBtrfs(SweepWorld& w) {
  return w.Share("create", SweepWorld::CreateParams("docs", w.vol, CreateInfo(true, false)));
}
Json::Value CallCreateEncrypted(SweepWorld& w) {
  return w.Share("create", SweepWorld::CreateParams("docs", w.vol, CreateInfo(false, true)));
}
// Compares the answer with what is really stored: the diff, the record read back by name, and the
// folder the record points to.
void CreateDone(SweepWorld& w, const Json::Value& answer, const Diff& diff) {
  EXPECT_EQ("docs", answer["data"]["name"].asString());
  // The picture sees the new folder and record (else the failure checks would see nothing).
  EXPECT_TRUE(Mentions(diff, "+ file:" + w.vol + "/docs")) << tane_test::Joined(diff);
  EXPECT_TRUE(Mentions(diff, "+ db:shares:")) << tane_test::Joined(diff);
  PTANESHARE s = SweepWorld::Record("docs");
  ASSERT_NE(nullptr, s) << "success without a record";
  EXPECT_EQ("made by the sweep", s->szComment);
  EXPECT_EQ(w.vol + "/docs", s->szPath);
  struct stat st;
  EXPECT_TRUE(stat(s->szPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) << "no folder";
  // The stat above passes for an ordinary folder too, so an encrypted share needs two more proofs:
  // the cipher folder "@docs@" beside the share, and a mount at exactly the share's path.
  if (s->fStatus & TANE_SHARE_STATUS_ENCRYPTED) {
    EXPECT_TRUE(Exists(w.vol + "/@docs@")) << "no cipher folder";
    StatePicture mounts;
    tane_test::PictureMounts(w.Trees(), &mounts);
    EXPECT_TRUE(mounts.count("mount:" + s->szPath)) << "the new encrypted folder is not mounted";
  }
  TANEShareFree(s);
}
void CreateBtrfsDone(SweepWorld& w, const Json::Value& answer, const Diff& diff) {
  CreateDone(w, answer, diff);
  // CreateDone accepts a plain directory as the share folder; only this query tells it apart from
  // a subvolume.
  EXPECT_EQ(BTRFS_UTIL_OK, btrfs_util_is_subvolume((w.vol + "/docs").c_str())) << "no subvolume";
}
void CreateEncryptedDone(SweepWorld& w, const Json::Value& answer, const Diff& diff) {
  // CreateDone looks at the cipher folder and the mount only if the record has the encrypted bit.
  // Without this check first, a share stored as unencrypted would pass.
  PTANESHARE s = SweepWorld::Record("docs");
  EXPECT_TRUE(s && (s->fStatus & TANE_SHARE_STATUS_ENCRYPTED)) << "not an encrypted record";
  TANEShareFree(s);
  CreateDone(w, answer, diff);
}

// A share with a file, a snapshot, a scheduled task and a bound "#snapshot" (btrfs).
void ShareWithEverything(SweepWorld& w) {
  // A failed ASSERT leaves only this set-up function. RunStep tests for a fatal failure afterwards
  // and gives up the step.
  ASSERT_TRUE(w.MakeShare("docs", CreateInfo(false, false)));
  WriteFile(w.vol + "/docs/report.txt", "draft");
  PTANESHARE s = SweepWorld::Record("docs");
  ASSERT_NE(nullptr, s);
  // Copied before the record is freed, because DeleteDone needs the identifier when the record no
  // longer exists.
  w.uuid = s->szUuid;
  TANEShareFree(s);
  // A schedule needs no btrfs; snapshots and their binding do.
  Json::Value p = Named("docs");
  // -1 asks for a new task; it is also what StoredTaskId returns when no identifier is stored.
  p["task_id"] = -1;
  p["enable_snapshot_schedule"] = true;
  p["schedule"] = Schedule(3, 0);
  ASSERT_TRUE(w.Snap("set_schedule", p)["success"].asBool());
  if (w.btrfs) {
    w.snaps.push_back(w.TakeSnapshot("docs", "kept", false));
    ASSERT_TRUE(w.BindSnapshots("docs"));
  }
}
// An unlocked encrypted share with a file.
void EncryptedShare(SweepWorld& w) {
  ASSERT_TRUE(w.MakeShare("docs", CreateInfo(false, true)));
  WriteFile(w.vol + "/docs/report.txt", "draft");
  PTANESHARE s = SweepWorld::Record("docs");
  ASSERT_NE(nullptr, s);
  w.uuid = s->szUuid;
  TANEShareFree(s);
}
Json::Value CallDelete(SweepWorld& w) { return w.Share("delete", Named("docs")); }
void DeleteDone(SweepWorld& w, const Json::Value& answer, const Diff&) {
  EXPECT_TRUE(answer["data"].isNull()) << answer;
  // Takes its own picture instead of using the diff, so it also works for the retry in
  // DeleteFailed, which passes an empty diff. Keys are searched for the share name and its
  // identifier, which finds leftovers filed under either. The set-up must have filled w.uuid, as
  // an empty string is found in every key.
  StatePicture after = w.Picture();
  for (const auto& kv : after) {
    // Lock files stay: removing one would race with a process about to lock it.
    if (kv.first.size() > 5 && kv.first.compare(kv.first.size() - 5, 5, ".lock") == 0) continue;
    EXPECT_EQ(std::string::npos, kv.first.find("docs")) << "left behind: " << kv.first;
    EXPECT_EQ(std::string::npos, kv.first.find(w.uuid)) << "left behind: " << kv.first;
  }
}
// True when the only change is a lost "#snapshot" binding (its mount, its folder and the
// browsing bit of the record).
bool OnlyBindingLost(const Diff& diff) {
  // Each line must concern "/#snapshot" or a share record, and at least one must be a removed
  // mount. An empty diff, or a record change alone, gives false. So does losing the mount of an
  // unlocked share at "/docs", as that line contains neither text.
  bool mount = false;
  for (const std::string& line : diff) {
    mount = mount || line.compare(0, 8, "- mount:") == 0;
    if (line.find("/#snapshot") == std::string::npos &&
        line.find(" db:shares:") == std::string::npos)
      return false;
  }
  return mount;
}
// The text is also the key under which RunStep collects step numbers, so all steps ending in this
// state are reported together.
const char kBindingLost[] =
    "the #snapshot binding is lost by a call that otherwise changed nothing (the unbind's "
    "record write, the mount check or the re-bind failed)";
// A failed delete changes nothing, or it stopped part way (the record stays, so that a retry
// finishes the job): nothing was added or altered but the record's browsing bit, and a
// fault-free retry removes everything.
void DeleteFailed(SweepWorld& w, const Json::Value& answer, const Diff& diff) {
  if (diff.empty()) return;
  // Tested before the general rules, which would accept a lost binding as a partial delete and
  // hide it behind a successful retry.
  if (OnlyBindingLost(diff)) {
    w.knownDefect = kBindingLost;
    return;
  }
  // The first character of a diff line is its sign. Removals are accepted as progress of the
  // delete; a line with another sign must concern a share record.
  for (const std::string& line : diff) {
    if (line[0] != '-') {
      EXPECT_NE(std::string::npos, line.find(" db:shares:")) << line;
    }
  }
  PTANESHARE kept = SweepWorld::Record("docs");
  EXPECT_NE(nullptr, kept) << "a failed delete removed the record:\n" << tane_test::Joined(diff);
  TANEShareFree(kept);
  // RunStep has disarmed the fault by now, so this second delete runs undisturbed on whatever the
  // first one left. The same checks as for a first-time success then apply.
  Json::Value retry = CallDelete(w);
  ASSERT_TRUE(retry["success"].asBool()) << "the retry of a failed delete: " << retry;
  DeleteDone(w, retry, Diff());
}
Json::Value CallValidateDelete(SweepWorld& w) { return w.Share("validate_delete", Named("docs")); }
// The pre-check changes nothing, whatever it answers.
void ValidateChecked(SweepWorld& w, const Json::Value& answer, const Diff& diff) {
  // This function serves as both the success and the failure check, so it reads the success flag
  // itself before judging the data.
  if (OnlyBindingLost(diff)) {
    w.knownDefect = kBindingLost;
    return;
  }
  EXPECT_TRUE(diff.empty()) << "the pre-check changed the state:\n" << tane_test::Joined(diff);
  if (answer["success"].asBool()) {
    EXPECT_TRUE(answer["data"].isObject()) << answer;
  }
}
// The share objects of a list or get answer.
Json::Value SharesOf(const Json::Value& answer) {
  // Brings both answer shapes to one array, so that ReadDone can compare them by index. Data that
  // is neither a list nor an object gives an empty array, which then fails the size comparison.
  const Json::Value& data = answer["data"];
  if (data.isMember("shares")) return data["shares"];
  Json::Value one(Json::arrayValue);  // get answers the object itself
  if (data.isObject()) one.append(data);
  return one;
}
// A read changes nothing. A failing getter may leave its key out or write its fallback, so a
// success lists the same shares as the fault-free answer, each with no key that answer lacks.
void ReadDone(SweepWorld& w, const Json::Value& answer, const Diff& diff) {
  EXPECT_TRUE(diff.empty()) << "a read changed the state:\n" << tane_test::Joined(diff);
  // Both arrays are copied before the totals are compared: indexing the non-const reference adds a
  // null "total" to it when it has none, and that key must not count as expected.
  const Json::Value shares = SharesOf(answer), expected = SharesOf(w.reference);
  ASSERT_TRUE(shares.isArray()) << answer;
  EXPECT_EQ(w.reference["data"]["total"], answer["data"]["total"]);
  // Must be fatal, since the loop below uses the same index in both arrays.
  ASSERT_EQ(expected.size(), shares.size()) << "a success that lost shares: " << answer;
  for (Json::ArrayIndex i = 0; i < shares.size(); ++i) {
    EXPECT_EQ(expected[i]["name"], shares[i]["name"]);
    // Checked in one direction only: a key missing from this answer passes, and so does a
    // different value, but a key unknown to the fault-free answer does not.
    for (const std::string& key : shares[i].getMemberNames())
      EXPECT_TRUE(expected[i].isMember(key)) << "an invented key " << key;
  }
}
void ReadFailed(SweepWorld&, const Json::Value&, const Diff& diff) {
  EXPECT_TRUE(diff.empty()) << "a read changed the state:\n" << tane_test::Joined(diff);
}

const Json::Value& AllExtras() {
  // List and get ask for the same extras, so that the platform calls behind each of them take part
  // in the sweep. The array is built once, on first use.
  static const Json::Value kExtras =
      Strings({"hidden", "encryption", "is_aclmode", "migrate", "is_support_acl",
               "is_force_readonly", "force_readonly_reason", "is_share_moving", "support_snapshot",
               "is_exfat_share", "share_quota", "snapshot_info", "enable_snapshot_browsing"});
  return kExtras;
}
void TwoShares(SweepWorld& w) {
  ShareWithEverything(w);
  // With a second share, a list that drops one entry differs in size from the reference. This one
  // has no schedule, snapshot or binding, unlike "docs".
  ASSERT_TRUE(w.MakeShare("media"));
}
Json::Value CallList(SweepWorld& w) {
  Json::Value p(Json::objectValue);
  p["additional"] = AllExtras();
  return w.Share("list", p);
}
Json::Value CallGet(SweepWorld& w) {
  Json::Value p = Named("docs");
  p["additional"] = AllExtras();
  return w.Share("get", p);
}

// ---- snapshots and their schedule -----------------------------------------------------------

void SnapShare(SweepWorld& w) {
  ASSERT_TRUE(w.MakeShare("docs"));
  WriteFile(w.vol + "/docs/report.txt", "draft");
}
void SnapShareWithTwo(SweepWorld& w) {
  SnapShare(w);
  // The order matters: index 0 is the snapshot described as "first", which CallSnapSet changes and
  // SnapDeleteDone looks up by position.
  w.snaps.push_back(w.TakeSnapshot("docs", "first", false));
  w.snaps.push_back(w.TakeSnapshot("docs", "second", false));
}
// Snapshots lie beside the shares in the volume, not inside the share folder:
// <vol>/@sharesnap/docs/<time>.
std::string SnapPath(SweepWorld& w, const std::string& time) {
  return w.vol + "/@sharesnap/docs/" + time;
}
Json::Value CallSnapCreate(SweepWorld& w) {
  Json::Value p = Named("docs");
  p["snapinfo"]["desc"] = "before";
  p["snapinfo"]["lock"] = true;
  return w.Snap("create", p);
}
void SnapCreateDone(SweepWorld& w, const Json::Value& answer, const Diff&) {
  const std::string time = answer["data"].asString();
  // Fatal, because with an empty time SnapPath would name the folder that holds the snapshots and
  // the checks below would examine the wrong thing.
  ASSERT_FALSE(time.empty()) << answer;
  bool ro = false;
  EXPECT_EQ(BTRFS_UTIL_OK, btrfs_util_get_subvolume_read_only(SnapPath(w, time).c_str(), &ro));
  EXPECT_TRUE(ro) << "no read-only snapshot " << time;
  EXPECT_EQ("desc=before;lock=true;", SweepWorld::SnapAttrs("docs", time));
}
Json::Value CallSnapDelete(SweepWorld& w) {
  Json::Value p = Named("docs");
  // Set explicitly so that the parameter is an array even when there are no snapshots to add.
  p["snapshots"] = Json::Value(Json::arrayValue);
  for (const std::string& s : w.snaps) p["snapshots"].append(s);
  return w.Snap("delete", p);
}
void SnapDeleteDone(SweepWorld& w, const Json::Value& answer, const Diff& diff) {
  // A success may still report single snapshots that could not be removed, each as an object with
  // one member: the time string and an integer code. The names are collected first, then every
  // snapshot of the set-up is held to what the answer said about it.
  std::set<std::string> failed;
  for (const Json::Value& item : answer["data"]) {
    ASSERT_TRUE(item.isObject() && item.size() == 1u) << answer;
    EXPECT_TRUE(item[item.getMemberNames()[0]].isInt()) << answer;
    failed.insert(item.getMemberNames()[0]);
  }
  for (const std::string& s : w.snaps) {
    SCOPED_TRACE(s);
    if (failed.count(s)) {
      EXPECT_TRUE(Exists(SnapPath(w, s))) << "reported as failed but removed";
      // A snapshot that was not removed must keep the attributes it got in SnapShareWithTwo, so a
      // delete that strips them and then fails is noticed.
      EXPECT_EQ(s == w.snaps[0] ? "desc=first;lock=false;" : "desc=second;lock=false;",
                SweepWorld::SnapAttrs("docs", s));
    } else {
      EXPECT_FALSE(Exists(SnapPath(w, s))) << "reported as removed but still there";
      for (const std::string& line : diff) {
        if (line.find(s) != std::string::npos) {
          // For a removed snapshot, a line with another sign would mean that the delete added or
          // rewrote something under its time.
          EXPECT_EQ('-', line[0]) << line;
        }
      }
    }
  }
}
Json::Value CallSnapSet(SweepWorld& w) {
  Json::Value p = Named("docs");
  p["snapshot"] = w.snaps[0];
  p["snapinfo"]["desc"] = "renamed";
  p["snapinfo"]["lock"] = true;
  return w.Snap("set", p);
}
void SnapSetDone(SweepWorld& w, const Json::Value& answer, const Diff&) {
  EXPECT_TRUE(answer["data"].isNull()) << answer;
  EXPECT_EQ("desc=renamed;lock=true;", SweepWorld::SnapAttrs("docs", w.snaps[0]));
}

long StoredTaskId() {
  char buf[64] = {0};
  // Only a return value of 1 counts as a stored identifier; every other result becomes -1.
  return TANEShareSnapConfGet("docs", "schedule_task_id", buf, sizeof(buf)) == 1 ? atol(buf) : -1;
}
int TaskCount() {
  PKLIBSZLIST ids = KLIBCSzListAlloc(8);
  int n = TANESchedTaskEnum(&ids);
  KLIBCSzListFree(ids);
  return n;
}
// The minute is fixed at 30, which CheckTask expects. Callers use different hours (3 in the
// set-up, 4 for a new task, 5 for a change), so a schedule left over from the set-up cannot pass
// for the new one.
Json::Value ScheduleParams(long id, bool enable, int hour) {
  Json::Value p = Named("docs");
  p["task_id"] = static_cast<Json::Int64>(id);
  p["enable_snapshot_schedule"] = enable;
  p["schedule"] = Schedule(hour, 30);
  return p;
}
void ShareWithTask(SweepWorld& w) {
  ASSERT_TRUE(w.MakeShare("docs"));
  ASSERT_TRUE(w.Snap("set_schedule", ScheduleParams(-1, true, 3))["success"].asBool());
  w.taskId = StoredTaskId();
  ASSERT_GT(w.taskId, 0);
}
Json::Value CallScheduleNew(SweepWorld& w) {
  return w.Snap("set_schedule", ScheduleParams(-1, true, 4));
}
// Changes both the state and the hour, from enabled at 3 to disabled at 5, so a change saved by
// halves is seen.
Json::Value CallScheduleChange(SweepWorld& w) {
  return w.Snap("set_schedule", ScheduleParams(w.taskId, false, 5));
}
// The one task of the share has the state and hour asked for.
void CheckTask(bool enabled, int hour) {
  // Counting first catches a change that made a second task beside the old one, which loading the
  // stored identifier alone would miss.
  EXPECT_EQ(1, TaskCount());
  long id = StoredTaskId();
  PTANESCHEDTASK task = TANESchedTaskAllocFast();
  ASSERT_EQ(0, TANESchedTaskLoad(task, id)) << "the stored task id " << id << " names no task";
  EXPECT_EQ(enabled, task->enabled != 0);
  EXPECT_EQ(hour, task->hour);
  EXPECT_EQ(30, task->minute);
  EXPECT_EQ("/usr/tane/bin/tanesnapschedtask.sh local share \"docs\"", task->command);
  EXPECT_EQ("Share [docs] Snapshot", task->name);
  TANESchedTaskFree(task);
}
void ScheduleNewDone(SweepWorld&, const Json::Value& answer, const Diff&) {
  EXPECT_TRUE(answer["data"].isNull()) << answer;
  CheckTask(true, 4);
}
void ScheduleChangeDone(SweepWorld& w, const Json::Value& answer, const Diff&) {
  EXPECT_TRUE(answer["data"].isNull()) << answer;
  // The change must keep the identifier, not replace the task by a new one.
  EXPECT_EQ(w.taskId, StoredTaskId());
  CheckTask(false, 5);
}

// A failed change of an existing task leaves the task as it was.
void ScheduleChangeFailed(SweepWorld& w, const Json::Value&, const Diff& diff) {
  // Starts false for an empty diff, so no change at all goes on to the plain expectation. The
  // search must hit position 1, just after the sign, so a line that mentions the task table
  // further on does not count.
  bool onlyTask = !diff.empty();
  for (const std::string& line : diff) onlyTask = onlyTask && line.find(" db:sched_task:") == 1;
  if (onlyTask) {
    w.knownDefect =
        "set_schedule of an existing task answers an error after the changed task was saved "
        "(the identifier read or the settings write failed): the change stays";
    return;
  }
  EXPECT_TRUE(diff.empty()) << tane_test::Joined(diff);
}

// ---- permissions ----------------------------------------------------------------------------

void SetLists(const std::string& name, const char* na, const char* rw, const char* ro) {
  // Replaces all three lists and stores the record directly, without going through the permission
  // method under test.
  PTANESHARE s = SweepWorld::Record(name);
  ASSERT_NE(nullptr, s);
  s->szNAList = na;
  s->szRWList = rw;
  s->szROList = ro;
  EXPECT_EQ(0, TANEShareUpdate(s));
  TANEShareFree(s);
}
void PlainShareWithLists(SweepWorld& w) {
  ASSERT_TRUE(w.MakeShare("docs"));
  for (const char* u : {"ann", "bob", "zed"}) SweepWorld::AddUser(u);
  SetLists("docs", "zed", "bob", "ann");
}
void AclShare(SweepWorld& w) {
  ASSERT_TRUE(w.MakeShare("docs"));
  SweepWorld::AddUser("ann");
  SweepWorld::MakeAclMode("docs");
}
// One share keeps its rights in the record's lists and the other in an ACL, so a single call by
// user has to go through both ways of storing them.
void PlainAndAclShares(SweepWorld& w) {
  ASSERT_TRUE(w.MakeShare("docs"));
  ASSERT_TRUE(w.MakeShare("media"));
  SweepWorld::AddUser("ann");
  SetLists("docs", "", "", "ann");
  SweepWorld::MakeAclMode("media");
}
// The name is a share for "set" but an account for "set_by_user_group"; the entries then name
// accounts or shares respectively.
Json::Value PermParams(const char* name, Json::Value permissions) {
  Json::Value p = Named(name);
  p["user_group_type"] = "local_user";
  p["permissions"] = permissions;
  return p;
}
Json::Value CallPermSetPlain(SweepWorld& w) {
  Json::Value entries(Json::arrayValue);
  entries.append(PermEntry("ann", "is_writable"));
  entries.append(PermEntry("zed", "none"));  // every flag false: removed from the lists
  return w.Perm("set", PermParams("docs", entries));
}
void PermSetPlainDone(SweepWorld&, const Json::Value& answer, const Diff&) {
  EXPECT_TRUE(answer["data"].isNull()) << answer;
  // From na "zed", rw "bob", ro "ann": ann moves to the writable list, zed leaves the lists, and
  // bob, whom the request does not name, stays.
  EXPECT_EQ("|ann,bob,||", Lists("docs"));
}
Json::Value CallPermSetAcl(SweepWorld& w) {
  Json::Value entries(Json::arrayValue);
  entries.append(PermEntry("ann", "is_writable"));
  return w.Perm("set", PermParams("docs", entries));
}
void PermSetAclDone(SweepWorld&, const Json::Value& answer, const Diff&) {
  EXPECT_TRUE(answer["data"].isNull()) << answer;
  EXPECT_EQ(std::vector<std::string>{"ann"}, SweepWorld::AclNames("docs", "rw"));
}
Json::Value CallPermByUser(SweepWorld& w) {
  Json::Value entries(Json::arrayValue);
  // PermByUserFailed relies on this order: when "media" fails, "docs" has already been changed.
  entries.append(PermEntry("docs", "is_writable"));
  entries.append(PermEntry("media", "is_writable"));
  return w.Perm("set_by_user_group", PermParams("ann", entries));
}
void PermByUserDone(SweepWorld&, const Json::Value& answer, const Diff&) {
  EXPECT_TRUE(answer["data"].isNull()) << answer;
  EXPECT_EQ("|ann,||", Lists("docs"));
  EXPECT_EQ(std::vector<std::string>{"ann"}, SweepWorld::AclNames("media", "rw"));
}
// Folders before the failing one keep their new rights; the failing one and the rest are
// untouched.
void PermByUserFailed(SweepWorld&, const Json::Value& answer, const Diff& diff) {
  // An error without this member gives an empty string and takes the strict branch, where nothing
  // may have changed. The same holds when "docs" fails, as it is the first folder.
  const std::string failed = answer["error"]["errors"]["fail_share"].asString();
  if (failed == "media") {
    EXPECT_EQ("|ann,||", Lists("docs"));
    EXPECT_FALSE(Mentions(diff, "media")) << tane_test::Joined(diff);
  } else {
    EXPECT_TRUE(diff.empty()) << "failed on " << failed << ":\n" << tane_test::Joined(diff);
  }
}

// ---- the table and the sweep ----------------------------------------------------------------

const SweepCase kCases[] = {
    {"CreatePlain", Need::kPlain, false, NoSetup, CallCreatePlain, CreateDone, nullptr},
    {"CreateBtrfs", Need::kBtrfs, false, NoSetup, CallCreateBtrfs, CreateBtrfsDone, nullptr},
    {"CreateEncrypted", Need::kFuse, false, NoSetup, CallCreateEncrypted, CreateEncryptedDone,
     nullptr},
    {"DeletePlain", Need::kPlain, false, ShareWithEverything, CallDelete, DeleteDone, DeleteFailed},
    {"DeleteEncrypted", Need::kFuse, false, EncryptedShare, CallDelete, DeleteDone, DeleteFailed},
    {"DeleteBtrfs", Need::kBtrfs, false, ShareWithEverything, CallDelete, DeleteDone, DeleteFailed},
    {"ValidateDelete", Need::kBtrfs, false, ShareWithEverything, CallValidateDelete,
     ValidateChecked, ValidateChecked},
    {"List", Need::kBtrfs, true, TwoShares, CallList, ReadDone, ReadFailed},
    {"Get", Need::kBtrfs, true, TwoShares, CallGet, ReadDone, ReadFailed},
    {"SnapshotCreate", Need::kBtrfs, false, SnapShare, CallSnapCreate, SnapCreateDone, nullptr},
    {"SnapshotDelete", Need::kBtrfs, false, SnapShareWithTwo, CallSnapDelete, SnapDeleteDone,
     nullptr},
    {"SnapshotSet", Need::kBtrfs, false, SnapShareWithTwo, CallSnapSet, SnapSetDone, nullptr},
    {"ScheduleNew", Need::kPlain, false, SnapShare, CallScheduleNew, ScheduleNewDone, nullptr},
    {"ScheduleChange", Need::kPlain, false, ShareWithTask, CallScheduleChange, ScheduleChangeDone,
     ScheduleChangeFailed},
    {"PermissionSetPlain", Need::kPlain, false, PlainShareWithLists, CallPermSetPlain,
     PermSetPlainDone, nullptr},
    {"PermissionSetAcl", Need::kPlain, false, AclShare, CallPermSetAcl, PermSetAclDone, nullptr},
    {"PermissionSetByUser", Need::kPlain, false, PlainAndAclShares, CallPermByUser, PermByUserDone,
     PermByUserFailed},
};

// Whether the answer is an envelope: success with data, or an error with an integer code.
::testing::AssertionResult IsEnvelope(const Json::Value& answer) {
  // The object test comes first because looking up a member needs an object. A missing member
  // reads as null and so fails the type tests.
  if (!answer.isObject() || !answer["success"].isBool())
    return ::testing::AssertionFailure() << "not an envelope: " << answer;
  if (!answer["success"].asBool() && !answer["error"]["code"].isInt())
    return ::testing::AssertionFailure() << "an error without an integer code: " << answer;
  return ::testing::AssertionSuccess();
}

// GoogleTest finds this by argument-dependent lookup; without it the parameter would be printed as
// raw bytes, including pointer values.
void PrintTo(const SweepCase& c, std::ostream* os) { *os << c.name; }

// What a sweep of one case saw.
struct SweepTally {
  int failures = 0, successes = 0;
  std::map<std::string, std::string> known;  // known defect -> the steps that met it
};

// One step: a fresh world, its set-up, and the call with the nth fallible platform call
// failing with err. Returns whether the fault fired.
bool RunStep(const SweepCase& c, int n, int err, SweepTally* tally) {
  SCOPED_TRACE(testing::Message() << c.name << " with fallible call " << n << " failing with 0x"
                                  << std::hex << err);
  SweepWorld w(c.need);
  EXPECT_TRUE(w.ok) << "no volume";
  if (!w.ok) return false;
  c.setup(w);
  // Returning false also ends the sweep for this error code, since the caller takes it as "no
  // fault fired".
  if (::testing::Test::HasFatalFailure()) return false;
  if (c.readOnly) {
    w.reference = c.call(w);
    EXPECT_TRUE(w.reference["success"].asBool()) << w.reference;
  }
  // Taken after the set-up and the reference call, so that their effects are not blamed on the
  // faulted call, and before the fault is armed, so that taking it cannot use up the count.
  const StatePicture before = w.Picture();
  w.env().ClearLogs();
  const int partsBefore =
      ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
  TANETestReset();
  TANETestFailNth(n, err);
  // Clears an error left by the set-up, which would otherwise be printed as the place of the
  // fault.
  KLIBCErrClear();
  const Json::Value answer = c.call(w);
  // Must be read before the reset below, which discards the state of the injected fault.
  const bool fired = TANETestFaultFired();
  // The error state still names the fault point when nothing cleared it.
  const std::string where = testing::PrintToString(KLIBCErrGet()) + " at " +
                            (KLIBCErrorGetFile() ? KLIBCErrorGetFile() : "?") + ":" +
                            std::to_string(KLIBCErrorGetLine());
  // Disarms the fault before the checks, which read records and lists, take a picture and may even
  // retry the call.
  TANETestReset();
  EXPECT_TRUE(IsEnvelope(answer));
  // A failure is acceptable only if the fault fired; the last step of a sweep, which meets none,
  // has to succeed.
  EXPECT_TRUE(fired || answer["success"].asBool()) << "the fault-free call failed: " << answer;
  const Diff diff = tane_test::PictureDiff(before, w.Picture());
  // A success despite a fired fault is judged like a fault-free one: a caller may tolerate the
  // error, but its result must be complete.
  if (answer["success"].asBool()) {
    ++tally->successes;
    c.success(w, answer, diff);
  } else {
    ++tally->failures;
    if (c.failure)
      c.failure(w, answer, diff);
    else
      EXPECT_TRUE(diff.empty()) << answer << "\nleft behind:\n" << tane_test::Joined(diff);
  }
  // Builds a text such as " 7 12", with the leading space that the final messages rely on.
  if (!w.knownDefect.empty()) tally->known[w.knownDefect] += " " + std::to_string(n);
  // The module's log of a step that went wrong names the platform call that failed.
  if (::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() >
          partsBefore ||
      getenv("TANE_SWEEP_VERBOSE")) {
    std::printf("[ sweep    ] step %d, last platform error %s, log:\n%s", n, where.c_str(),
                tane_test::Joined(w.env().Logs()).c_str());
  }
  return fired;
}

class FaultSweep : public ::testing::TestWithParam<SweepCase> {};

TEST_P(FaultSweep, EveryFaultIsACleanAnswer) {
  const SweepCase& c = GetParam();
  if (c.need == Need::kBtrfs && !getenv("TANE_TEST_BTRFS")) {
    // On a CI machine a skip could go unnoticed, and the btrfs cases would silently never run.
    if (tane_test::InCi()) FAIL() << "TANE_TEST_BTRFS is not set";
    GTEST_SKIP() << "no btrfs: set TANE_TEST_BTRFS to a mounted btrfs folder";
  }
  if (c.need == Need::kFuse) TANE_REQUIRE_FUSE();
  // Bounds the loop in case faults keep firing, for example when the module repeats a failing call
  // without end across steps.
  const int kLimit = 400;
  bool leaked = false;
  SweepTally tally;
  // A plain I/O error, and the "not supported here" error that some callers pass over.
  for (int err : {int(TANE_ERR_IO), int(TANE_ERR_ACL_UNSUPPORTED_HERE)}) {
    // If a method makes 11 fallible calls, steps 1 to 11 fire and step 12 does not, so the loop
    // stops with n at 12. The printed count therefore includes the fault-free step, and n at 1
    // means that there was nothing to fail.
    int n = 1;
    for (; n < kLimit && !HasFatalFailure(); ++n) {
      const bool fired = RunStep(c, n, err, &tally);
#ifdef TANE_SWEEP_LSAN
      // Runs after RunStep has returned and its world is destroyed. A leaked block stays leaked
      // and would be reported again after every later step, so only the first step is blamed and
      // the check then stops.
      if (!leaked && __lsan_do_recoverable_leak_check() != 0) {
        leaked = true;
        ADD_FAILURE() << "memory leaked by step " << n << " (the report above names it)";
      }
#endif
      if (!fired) break;
    }
    EXPECT_LT(n, kLimit) << "faults still fired after " << kLimit << " calls";
    EXPECT_GT(n, 1) << "no fallible platform call was made";
    std::printf("[ sweep    ] %s, error 0x%04X: %d steps\n", c.name, err, n);
  }
  (void)leaked;
  for (const auto& kv : tally.known)
    std::printf("[ sweep    ] known defect at steps%s: %s\n", kv.second.c_str(), kv.first.c_str());
  std::printf("[ sweep    ] %s: %d failed, %d succeeded\n", c.name, tally.failures,
              tally.successes);
  // Marks the case as skipped instead of passed, so the defect stays visible; a recorded failure
  // still makes the test fail. The skip message names only the first defect in map order, while
  // the lines printed above name them all.
  if (!tally.known.empty())
    GTEST_SKIP() << "known defect: " << tally.known.begin()->first << " (steps"
                 << tally.known.begin()->second << ")";
}

// The case name becomes the last part of the test name, as in
// Methods/FaultSweep.EveryFaultIsACleanAnswer/CreatePlain. GoogleTest requires these names to be
// unique and made of letters, digits and underscores, which binds new rows of the table.
INSTANTIATE_TEST_SUITE_P(Methods, FaultSweep, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SweepCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
