// A small module for the host's tests: one API, "TANE.Test.Fixture", whose methods exercise
// each path of the host (answers, form errors, exceptions, crashes, hangs, downloads,
// background tasks) without depending on the real module's methods.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

#include "tane_webapi/api_request.h"
#include "tane_webapi/download.h"
#include "tane_webapi/form_handler.h"
#include "tane_webapi/module_table.h"
#include "tane_webapi/polling.h"

namespace {

using TANE::APIRequest;
using TANE::APIResponse;

// Offers the host a table of small handlers, found through GetAPITable, that each take a request
// and either fill in the response or end in some other way on purpose. The handlers keep no state
// in the module: what a test wants comes in as request parameters. The poll_* handlers are tied
// together by the task_id that Start hands out and by MakePolling, while the download writes its
// reply to standard output itself. FixtureHandler only gives the form handler base its lock path.
class FixtureHandler : public ServerFormHandler {
 public:
  FixtureHandler() : ServerFormHandler("/tmp/fixturelock") {}
};

// Serves versions 1 and 2 alike; the version in the answer tells a caller which one it reached.
void Echo(APIRequest* req, APIResponse* res) {
  Json::Value data;
  data["params"] = req->GetParams();
  data["user"] = req->GetLoginUserName();
  data["version"] = req->GetAPIVersion();
  res->SetSuccess(data);
}

// The caller chooses the error: code=3305 answers 3305, and with no parameters the answer is 3301
// with null details.
void Fail(APIRequest* req, APIResponse* res) {
  res->SetError(req->GetParam("code", 3301).asInt(), req->GetParam("detail", Json::Value()));
}

void FormError(APIRequest*, APIResponse* res) {
  FixtureHandler handler;
  handler.SetFormErrInfo("common", "error_apply_occupied", 0);
  res->SetError(3328, Json::Value());
}

// Answers the bytes of the uploaded file that the server stored for "password_file_tmp".
void ReadUpload(APIRequest* req, APIResponse* res) {
  std::string path = req->GetParam("password_file_tmp", "").asString();
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    // A missing parameter ends here too, as an empty path cannot be opened; the path tried goes
    // back as the error's details.
    res->SetError(3301, Json::Value(path));
    return;
  }
  std::string content;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) content.append(buf, n);
  std::fclose(f);
  Json::Value data;
  data["path"] = path;
  data["content"] = content;
  res->SetSuccess(data);
}

// Leaves before touching the response, so the answer has to come from whoever catches the
// exception.
void Throw(APIRequest*, APIResponse*) { throw std::runtime_error("fixture failure"); }

void Silent(APIRequest*, APIResponse*) {}

void Crash(APIRequest*, APIResponse*) { raise(SIGSEGV); }

void Hang(APIRequest*, APIResponse*) {
  // pause returns after a handled signal, hence the loop; only the end of the process gets out of
  // it.
  for (;;) pause();
}

// Hangs with a child of its own, whose pid it writes to the file "pid_file" names: a call
// past its time must not leave that child behind.
void HangWithChild(APIRequest* req, APIResponse*) {
  pid_t child = fork();
  if (child == 0) {
    for (;;) pause();
  }
  const std::string path = req->GetParam("pid_file", "").asString();
  if (FILE* f = std::fopen(path.c_str(), "w")) {
    std::fprintf(f, "%d\n", static_cast<int>(child));
    std::fclose(f);
  }
  for (;;) pause();
}

// Writes what the method would stream: header lines, a blank line, bytes with NUL, CR, LF;
// with "rows", that many lines of CSV instead (a download of a compressible type).
void Download(APIRequest* req, APIResponse* res) {
  TANE::APIDownload download;
  res->SetEnableOutput(false);
  std::string name = req->GetParam("name", "fixture").asString();
  if (const int rows = req->GetParam("rows", 0).asInt()) {
    std::printf("Content-Type:text/csv; charset=utf-8\n");
    std::printf("Content-Disposition:attachment; filename=\"%s.csv\"\n\n", name.c_str());
    for (int i = 0; i < rows; ++i) std::printf("row,%d,some text of the row\n", i);
    std::fflush(stdout);
    return;
  }
  std::printf("Content-Type:application/octet-stream\n");
  std::printf("Content-Disposition:inline; filename=\"%s.key\";filename*=utf-8''%s.key\n\n",
              name.c_str(), name.c_str());
  static const unsigned char kBytes[] = {0, 1, 2, '\r', '\n', '\n', 255, 'k', 'e', 'y', 0};
  std::fwrite(kBytes, 1, sizeof(kBytes), stdout);
  std::fflush(stdout);
}

// Turns output off as a download does, then writes nothing (a download that failed late).
void SilentDownload(APIRequest*, APIResponse* res) {
  TANE::APIDownload download;
  res->SetEnableOutput(false);
}

// The background child: "steps" progress answers {"step": i}, "sleep_ms" apart, then
// {"done": true}; with "forever" it keeps answering until it is stopped.
void PollChild(APIRequest* req, APIResponse* res, void*) {
  int steps = req->GetParam("steps", 3).asInt();
  int sleepMs = req->GetParam("sleep_ms", 20).asInt();
  bool forever = req->GetParam("forever", false).asBool();
  // Read before the first SetSuccess below, as every later answer copies its task_id from here.
  Json::Value started = res->GetBody();
  // With steps at 2 this answers step 1 and step 2; with 0 it goes straight to done.
  for (int i = 1; forever || i <= steps; ++i) {
    Json::Value data;
    data["step"] = i;
    data["task_id"] = started["task_id"];
    res->SetSuccess(data);
    std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs));
  }
  Json::Value done;
  done["done"] = true;
  done["task_id"] = started["task_id"];
  res->SetSuccess(done);
}

// Shared by the four poll_* handlers, so that they agree on the group and prefix a task is kept
// under.
TANE::APIPolling MakePolling(APIRequest* req) {
  TANE::APIPolling polling(req);
  polling.SetGroupAttr("admin");
  polling.SetRemoveAttr(false);
  polling.SetPrefixAttr("FixturePoll");
  return polling;
}

void PollStart(APIRequest* req, APIResponse* res) {
  TANE::APIPolling polling = MakePolling(req);
  // The null pointer is the extra argument that PollChild takes and ignores.
  polling.Start(res, PollChild, nullptr);
}

void PollStatus(APIRequest* req, APIResponse* res) {
  TANE::APIPolling polling = MakePolling(req);
  Json::Value out;
  if (polling.Status(req->GetParam("task_id", "").asString(), out)) {
    res->SetSuccess(out);
  } else {
    res->SetError(117, polling.GetError());
  }
}

void PollStop(APIRequest* req, APIResponse* res) {
  TANE::APIPolling polling = MakePolling(req);
  // remove defaults to false; the task tests still read a task's status after stopping it.
  if (polling.Stop(req->GetParam("task_id", "").asString(),
                   req->GetParam("remove", false).asBool())) {
    res->SetSuccess(Json::Value());
  } else {
    res->SetError(117, polling.GetError());
  }
}

void PollList(APIRequest* req, APIResponse* res) {
  TANE::APIPolling polling = MakePolling(req);
  Json::Value filter(Json::arrayValue);
  // The same group name that MakePolling sets; the list test finds its task under this key.
  filter.append("admin");
  Json::Value out;
  if (polling.List("FixturePoll", filter, out)) {
    res->SetSuccess(out);
  } else {
    res->SetError(117, polling.GetError());
  }
}

constexpr char kApi[] = "TANE.Test.Fixture";

const TANE::APITableRow kTable[] = {
    {kApi, 1, "echo", Echo},
    {kApi, 2, "echo", Echo},
    {kApi, 1, "fail", Fail},
    {kApi, 1, "form_error", FormError},
    {kApi, 1, "read_upload", ReadUpload},
    {kApi, 1, "throw", Throw},
    {kApi, 1, "silent", Silent},
    {kApi, 1, "crash", Crash},
    {kApi, 1, "hang", Hang},
    {kApi, 1, "hang_with_child", HangWithChild},
    {kApi, 1, "download", Download},
    {kApi, 1, "silent_download", SilentDownload},
    {kApi, 1, "poll_start", PollStart},
    {kApi, 1, "poll_status", PollStatus},
    {kApi, 1, "poll_stop", PollStop},
    {kApi, 1, "poll_list", PollList},
    {nullptr, 0, nullptr, nullptr},
};

}  // namespace

// C linkage keeps the name unmangled for a lookup by string, and default visibility exports it
// even from a build that hides symbols. The table is const, so the caller must not write through
// the pointer.
extern "C" __attribute__((visibility("default"))) void* GetAPITable() {
  return const_cast<TANE::APITableRow*>(kTable);
}

namespace {
// The upload parameters of the share module (read_upload reads one; both are refused as
// plain values), and the fixture's own background task.
const char* const kUploadParams[] = {"password_file_tmp", "share_password_file_tmp", nullptr};
const TANE::APITaskRow kTasks[] = {
    {kApi, "poll_start", "poll_status", "poll_stop", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
const TANE::APIModuleFacts kFacts = {kUploadParams, kTasks};
}  // namespace

extern "C" __attribute__((visibility("default"))) const TANE::APIModuleFacts* GetAPIModuleFacts() {
  return &kFacts;
}
