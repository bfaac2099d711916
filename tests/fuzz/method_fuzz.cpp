// A fuzz target over one built method of the module, called through gTable with the host's
// runner, as a request would reach it. The parameters are generated from the method's own
// rule sets (captured as the method hands them to the parameter checker, so each field gets
// values of its kind, and now and then of another kind), from names that exist on the
// system root and from the input's raw bytes.
//
// After every call: the answer is a well-formed envelope, and the system check finds the
// records and folders in agreement and the store intact. The root is then brought back to
// its fixture (the fixture shares re-made, extra ones removed) so inputs stay independent.
//
// The method comes from the build: TANE_FUZZ_API, TANE_FUZZ_VERSION, TANE_FUZZ_METHOD.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "../../module/api/api_table.h"
#include "../../module/frame/log.h"
#include "support/root_fixture.h"
#include "tane/check/check.h"
#include "tane/share/record.h"
#include "tane/folder/create.h"
#include "tane/account/user.h"
#include "tane/fs/volume.h"
#include "tane_webapi/api_request.h"
#include "tane_webapi/module_table.h"
#include "tane_webapi/param_checker.h"

// The rule sets the method hands to the checker (linked with --wrap), merged by field name.
static std::map<std::string, int> gFields;
// With the linker's --wrap, calls to ParameterChecker::check land in the __wrap_ function below,
// and this __real_ name reaches the checker itself. Both names embed the mangled signature, so a
// change to check's parameters must be carried into them, or the capture no longer hooks the call.
extern "C" bool __real__ZN16ParameterChecker5checkEPN4TANE10APIRequestERKN4Json5ValueE(
    TANE::APIRequest* request, const Json::Value& rules);
extern "C" bool __wrap__ZN16ParameterChecker5checkEPN4TANE10APIRequestERKN4Json5ValueE(
    TANE::APIRequest* request, const Json::Value& rules) {
  // Lookup on a const value gives null for a missing member instead of inserting one, so a rule
  // set without "field" falls through the isObject test.
  const Json::Value& fields = rules["field"];
  if (fields.isObject()) {
    for (const std::string& name : fields.getMemberNames()) {
      // gFields is kept for the life of the process, so bytes that built few parameters at first
      // build more once further fields are known. When two rule sets name the same field with
      // different types, the one seen last wins.
      if (fields[name]["type"].isInt()) gFields[name] = fields[name]["type"].asInt();
    }
  }
  // The checker's own verdict is returned unchanged, so capturing the rules does not alter how the
  // method answers.
  return __real__ZN16ParameterChecker5checkEPN4TANE10APIRequestERKN4Json5ValueE(request, rules);
}

namespace {

// Restore compares against entries 0 and 1 by index, so a third fixture share must be added to
// that test too, or it is deleted and made again after every call.
const char* const kShares[] = {"docs", "pub"};

// Filled once by LLVMFuzzerInitialize and read from then on. root is owned and deleted by the exit
// handler; row points into gTable and is not owned.
struct World {
  tane_test::TestRoot* root = nullptr;
  std::string vol;
  const TANE::APITableRow* row = nullptr;
};
World gWorld;

// The input, read front to back; zeros once it is used up.
class Input {
 public:
  // Borrows the bytes without copying them, so an Input must not outlive the buffer it was given.
  Input(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
  uint8_t Byte() { return p_ < end_ ? *p_++ : 0; }
  // The top byte is widened to uint32_t first, since a byte of 128 or more shifted by 24 does not
  // fit a signed int.
  uint32_t Int() { return Byte() | (Byte() << 8) | (Byte() << 16) | (uint32_t(Byte()) << 24); }
  bool Bool() { return Byte() & 1; }
  // One byte picks the length: with max 40, a byte of 50 asks for 50 % 41 = 9 bytes.
  std::string Raw(size_t max) {
    size_t n = std::min<size_t>(Byte() % (max + 1), static_cast<size_t>(end_ - p_));
    std::string s(reinterpret_cast<const char*>(p_), n);
    p_ += n;
    return s;
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

// Picks a string from one selector byte. Below 200 it is the volume's path when the remainder by 8
// is 7, else a listed word: 47 gives the path, 40 gives word 40 % 38 = 2, "DOCS". From 200 up the
// text is raw input. A used-up input selects 0, which is "docs".
std::string Text(Input& in) {
  static const std::vector<std::string> kWords = {"docs",
                                                  "pub",
                                                  "DOCS",
                                                  "nosuch",
                                                  "",
                                                  "ann",
                                                  "bob",
                                                  "staff",
                                                  "admin",
                                                  "administrators",
                                                  "@administrators",
                                                  "homes",
                                                  "ftp",
                                                  std::string("victim\0junk", 11),
                                                  "\xc3",
                                                  "\xed\xa0\x80",
                                                  "two\nlines",
                                                  "../etc",
                                                  "a/b",
                                                  std::string(300, 'x'),
                                                  " lead",
                                                  "GMT+00-2024.01.01-00.00.00",
                                                  "local_user",
                                                  "local_group",
                                                  "system",
                                                  "domain_user",
                                                  "domain_group",
                                                  "ldap_user",
                                                  "all",
                                                  "readonly",
                                                  "writable",
                                                  "custom",
                                                  "none",
                                                  "true",
                                                  "false",
                                                  "1",
                                                  "-1",
                                                  "secret pass 1"};
  uint8_t pick = in.Byte();
  if (pick < 200) return pick % 8 == 7 ? gWorld.vol : kWords[pick % kWords.size()];
  return in.Raw(40);
}

// Declared ahead because Object, OfType and Any call one another; the depth they pass down is what
// ends the recursion.
Json::Value Any(Input& in, int depth);

// Builds up to five members. A key drawn twice keeps only its later value, so the object can hold
// fewer members than were drawn.
Json::Value Object(Input& in, int depth) {
  static const char* const kKeys[] = {"name",
                                      "vol_path",
                                      "desc",
                                      "hidden",
                                      "enc_passwd",
                                      "encryption",
                                      "enc_auto_mount",
                                      "enable_recycle_bin",
                                      "recycle_bin_admin_only",
                                      "hide_unreadable",
                                      "advanceperm",
                                      "disable_list",
                                      "disable_modify",
                                      "disable_download",
                                      "enable_share_cow",
                                      "enable_share_compress",
                                      "share_quota",
                                      "HasSchedTask",
                                      "SchedTaskID",
                                      "week_days",
                                      "week_day",
                                      "hour",
                                      "minute",
                                      "repeat_hour",
                                      "last_work_hour",
                                      "enabled",
                                      "task_id",
                                      "is_readonly",
                                      "is_writable",
                                      "is_deny",
                                      "is_custom",
                                      "is_unite_permission",
                                      "lock",
                                      "description",
                                      "schedule",
                                      "snapshot_info",
                                      "user_group_type",
                                      "keep_count"};
  Json::Value o(Json::objectValue);
  int n = in.Byte() % 6;
  for (int i = 0; i < n; ++i) {
    uint8_t k = in.Byte();
    std::string key = k < 240 ? kKeys[k % (sizeof(kKeys) / sizeof(kKeys[0]))] : in.Raw(12);
    // Members get one level less than the object: from depth 3, objects nest at depths 3, 2 and 1,
    // and at 0 Any falls back to text.
    o[key] = Any(in, depth - 1);
  }
  return o;
}

// Makes a value for one of the checker's type codes, as captured in gFields. The kinds are those
// the branches show; Any draws only from 1, 4, 5, 7 and 8, so the others come from rule sets
// alone.
Json::Value OfType(Input& in, int type, int depth) {
  // Mixes small numbers with the edges of the 32-bit and 64-bit ranges and values just past the
  // former. The draw below takes its index modulo 14, the length of this table, so the two must
  // change together.
  static const Json::Int64 kInts[] = {
      0,         1,         -1,       2, 3, 5, 60, 1000, 2147483647, -2147483648LL, 2147483648LL,
      1LL << 40, INT64_MIN, INT64_MAX};
  switch (type) {
    case 1:
      return in.Bool() ? Json::Value(kInts[in.Byte() % 14])
                       : Json::Value(static_cast<Json::Int64>(static_cast<int32_t>(in.Int())));
    case 4:
      return Text(in);
    case 5:
      return in.Bool();
    case 7:
      return Object(in, depth);
    case 8:
    case 9:
    case 12:
    case 13: {
      // Types 9 and 12 give a bare string or object about half the time and a list otherwise, so
      // the method meets both shapes.
      if (type == 9 && in.Bool()) return Text(in);
      if (type == 12 && in.Bool()) return Object(in, depth);
      Json::Value a(Json::arrayValue);
      int n = in.Byte() % 5;
      for (int i = 0; i < n; ++i) {
        a.append(type == 8   ? Any(in, depth - 1)
                 : type == 9 ? Json::Value(Text(in))
                             : Object(in, depth - 1));
      }
      return a;
    }
    // A type code not handled above still sets the field, to null, which differs from leaving it
    // out.
    default:
      return Json::Value();
  }
}

Json::Value Any(Input& in, int depth) {
  static const int kTypes[] = {1, 4, 5, 7, 8, 4, 5, 1};
  int type = kTypes[in.Byte() % 8];
  // Without this switch to text at depth zero, objects and lists could go on nesting for as long
  // as the input lasts.
  if (depth <= 0 && (type == 7 || type == 8)) type = 4;
  // A used-up input reads as zero, so from there on every Any is 1.5 and nothing nests further.
  if (in.Byte() == 0) return Json::Value(1.5);  // a real
  return OfType(in, type, depth);
}

// Parameters: every known field of the rule sets, each now and then left out or of another
// kind, and once in a while a field the rules do not name.
Json::Value Params(Input& in) {
  // An empty input shows the defaults: every known field reads 0 and is left out, then the last
  // draw also reads 0 and adds a field, giving {"docs": 1.5}.
  Json::Value p(Json::objectValue);
  for (const auto& f : gFields) {
    uint8_t how = in.Byte();
    if (how % 8 == 0) continue;
    // Here 8 has already been skipped, 17 gives a value of any kind (17 % 16 = 1), and 3 gives one
    // of the field's own kind.
    p[f.first] = how % 16 == 1 ? Any(in, 2) : OfType(in, f.second, 3);
  }
  // The name comes from Text, so it can also hit a known field and replace its value.
  if (in.Byte() % 8 == 0) p[Text(in)] = Any(in, 2);
  return p;
}

// def holds pointers into name and path, so path stays a local that lives past both calls. The
// file is written only after the share was created, since opening it does not make the folder.
void MakeShare(const char* name) {
  std::string path = gWorld.vol + "/" + name;
  TANESHAREDEFARG def = {name, path.c_str(), 0, 0};
  PTANESHARE share = nullptr;
  if (TANEShareDefaultGet(&def, &share) == 0 && TANEShareCreate(share, nullptr) == 0) {
    std::ofstream(path + "/kept-file") << "data";
  }
  TANEShareFree(share);
}

// Back to the fixture: the fixture shares exist with their file, nothing else does.
void Restore() {
  PKLIBSZLIST names = KLIBCSzListAlloc(32);
  if (TANEShareEnum(&names, 0xF01) >= 0) {
    PKLIBSZLIST extra = KLIBCSzListAlloc(32);
    for (int i = 0; i < names->nItem; ++i) {
      std::string n = KLIBCSzListGet(names, i);
      // The comparison is exact, so a share listed as "DOCS" counts as extra. Names are gathered
      // first and then deleted in one call.
      if (n != kShares[0] && n != kShares[1]) KLIBCSzListPush(&extra, n.c_str());
    }
    PKLIBCMRESULT result = nullptr;
    if (extra->nItem) TANEShareDelete(extra, 1, &result);
    KLIBCMResultFree(result);
    KLIBCSzListFree(extra);
  }
  KLIBCSzListFree(names);
  // Runs after the deletion, so existence is judged on what is left. On the first call, from
  // LLVMFuzzerInitialize, this is what creates the fixture shares.
  for (const char* s : kShares) {
    int exists = 0;
    if (KLIBShareIsExist(s, &exists) == 0 && !exists) MakeShare(s);
  }
}

// Aborting makes libFuzzer report the input as a crash and keep it. Exit handlers do not run on
// abort, so the test root is not deleted and the field summary is not printed.
void Die(const char* what, const std::string& detail) {
  fprintf(stderr, "method fuzz %s: %s: %s\n", TANE_FUZZ_METHOD, what, detail.c_str());
  abort();
}

}  // namespace

// Runs once before the first input, called by libFuzzer or by the main of the plain driver. The
// order matters: the root must exist before the volume folder, and the volume before Restore can
// make shares on it.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tane::module::SetLogSink([](int, const std::string&) {});
  gWorld.root = new tane_test::TestRoot();
  TANEVOLUME v;
  v.path = gWorld.root->MakeDir("vol");
  TANEVolumeAdd(v);
  gWorld.vol = v.path;
  for (const char* u : {"ann", "bob"}) {
    TANEUSERREC rec;
    rec.name = u;
    TANEUserAdd(rec, nullptr);
  }
  TANEGROUPREC g;
  g.name = "staff";
  TANEGroupAdd(g);
  TANEGroupAddMember("staff", "ann");
  // The table ends at the row whose api is null. Version, API and method must all match, as one
  // method can be listed under several versions.
  for (const TANE::APITableRow* row = gTable; row->api; ++row) {
    if (row->version == TANE_FUZZ_VERSION && !strcmp(row->api, TANE_FUZZ_API) &&
        !strcmp(row->method, TANE_FUZZ_METHOD)) {
      gWorld.row = row;
    }
  }
  // Stops at startup if the build names a method the table lacks; otherwise the first input would
  // go through a null row.
  if (!gWorld.row) Die("no such row", TANE_FUZZ_API);
  Restore();
  // Registered after gFields was constructed, so it runs before that map is destroyed and can
  // still read it.
  atexit([] {
    std::string fields;
    for (const auto& f : gFields) fields += " " + f.first + ":" + std::to_string(f.second);
    fprintf(stderr, "method fuzz %s: rule fields%s\n", TANE_FUZZ_METHOD, fields.c_str());
    delete gWorld.root;
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Shared by both rounds: the second goes on reading where the first stopped, so its parameters
  // come from later bytes, not the same ones.
  Input in(data, size);
  // The first call of an input learns the rule sets; a second one uses them.
  for (int round = 0; round < 2; ++round) {
    Json::Value params = Params(in);
    TANE::APIRequest request(TANE_FUZZ_API, TANE_FUZZ_VERSION, TANE_FUZZ_METHOD, params, "admin");
    TANE::APIResponse response;
    TANE::RunEntry(gWorld.row->entry, &request, &response);
    Json::Value answer = response.ToJson();
    // A success answer needs only the boolean; a failure must also carry an integer error code.
    if (!answer["success"].isBool()) Die("no envelope", answer.toStyledString());
    if (!answer["success"].asBool() && !answer["error"]["code"].isInt()) {
      Die("error without a code", answer.toStyledString());
    }
    std::vector<TANECHECKFINDING> findings;
    // Must come before Restore, which deletes and re-makes shares and could remove the very
    // disagreement being looked for. The report lists the parameters along with the findings, so
    // the failing call can be read from it.
    if (TANESystemCheck(0, &findings) != 0) {
      std::string what = params.toStyledString();
      for (const auto& f : findings)
        what += std::string(" ") + TANESystemCheckKindName(f.kind) + " " + f.path;
      Die("records and folders disagree", what);
    }
    Restore();
  }
  return 0;
}
