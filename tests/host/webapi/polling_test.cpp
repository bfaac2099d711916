// APIPolling on the task manager: a detached child whose answers reach Status, Stop, List,
// unknown tasks, and children that end without finishing.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <regex>
#include <thread>

#include "support/root_fixture.h"
#include "tane/system/task.h"
#include "tane_webapi/api_request.h"
#include "tane_webapi/polling.h"

namespace {

using TANE::APIRequest;
using TANE::APIResponse;

// Answers {"step": i} every 10 ms; "steps" answers (0: until stopped), then {"done": true}.
void Counter(APIRequest* req, APIResponse* res, void*) {
  // A request without "steps" reads as 0, so Start with an empty object gives a Counter child that
  // runs until it is stopped.
  int steps = req->GetParam("steps", 0).asInt();
  for (int i = 1; steps == 0 || i <= steps; ++i) {
    Json::Value d;
    d["step"] = i;
    // Read again on each pass, after earlier passes have already answered, so the id stays right
    // only if SetSuccess leaves the starting body alone.
    d["parent_task"] = res->GetBody()["task_id"];
    res->SetSuccess(d);
    // Without the pause the final answer could replace the steps before a poller, which itself
    // sleeps 10 ms between reads, had seen one. With steps = 3 the step answers stay readable for
    // about 30 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The last answer is a fresh object without "step", so a wait for "step" cannot match it.
  Json::Value d;
  d["done"] = true;
  res->SetSuccess(d);
}

// Answers once, then ends with what GetBody still says of the starting answer.
void ReadsBodyAfterAnswering(APIRequest*, APIResponse* res, void*) {
  res->SetSuccess(Json::Value("first"));
  Json::Value d;
  d["done"] = true;
  // The body is read after the first answer on purpose: if SetSuccess changed what GetBody gives,
  // the id would be lost here.
  d["parent_task"] = res->GetBody()["task_id"];
  res->SetSuccess(d);
}

void DiesAtOnce(APIRequest*, APIResponse* res, void*) {
  // The answer has to be out before the signal. SIGKILL cannot be caught, so the child gets no
  // chance to record its own end.
  res->SetSuccess(Json::Value("started"));
  raise(SIGKILL);
}

class PollingTest : public ::testing::Test {
 protected:
  // Starts child with params; returns the task id.
  std::string Start(const Json::Value& params, TANE::APIPollingChild child = Counter,
                    bool remove = false, const std::string& group = "admin") {
    // The request and the polling object live only for this call. The child goes on after they are
    // gone, and later steps reach it by the returned id alone.
    APIRequest req("TANE.Test", 1, "start", params, "admin");
    APIResponse res;
    TANE::APIPolling p(&req);
    p.SetGroupAttr(group);
    p.SetRemoveAttr(remove);
    p.SetPrefixAttr("TestPoll");
    // Start, like Status, Stop and List, gives non-zero on success. EXPECT is used because a fatal
    // ASSERT cannot stand in a function that returns a value.
    EXPECT_NE(p.Start(&res, child, nullptr), 0);
    EXPECT_TRUE(res.IsSuccess());
    return res.GetData()["task_id"].asString();
  }
  // Polls Status until pred holds (at most 20 s); the last status.
  Json::Value WaitStatus(const std::string& id, std::function<bool(const Json::Value&)> pred) {
    Json::Value out;
    for (int i = 0; i < 2000; ++i) {
      TANE::APIPolling p;
      // The predicate runs only on a status that was read. A failed read counts as not matched yet
      // and is tried again with a fresh polling object, so no error is carried over.
      if (p.Status(id, out) && pred(out)) return out;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "status never matched: " << out.toStyledString();
    return out;
  }
  int ChildPid(const std::string& id) {
    // The manager is already the one for "@administrators", so only the part after the slash is
    // looked up: "@administrators/TestPoll7" becomes "TestPoll7". An unknown task gives 0, which
    // callers must check before using it as a process id.
    auto task = VUK::TaskMgr("@administrators").getTask(id.substr(id.find('/') + 1));
    return task ? task->getProperty("pid").asInt() : 0;
  }
  tane_test::TestRoot root_;
};

TEST_F(PollingTest, ChildAnswersReachStatusUntilFinished) {
  Json::Value params;
  params["steps"] = 3;
  params["name"] = "photo";
  std::string id = Start(params);
  EXPECT_TRUE(std::regex_match(id, std::regex("@administrators/TestPoll[0-9]+"))) << id;

  Json::Value step =
      WaitStatus(id, [](const Json::Value& s) { return s["data"].isMember("step"); });
  EXPECT_TRUE(step["success"].asBool());
  EXPECT_EQ(step["data"]["parent_task"].asString(), id);  // GetBody: the starting answer

  Json::Value done = WaitStatus(id, [](const Json::Value& s) { return s["finish"].asBool(); });
  EXPECT_TRUE(done["data"]["done"].asBool());

  // Reads the stored record directly, past Status, to check what the child's run left behind. This
  // works after the end because Start leaves the remove attribute off by default.
  auto task = VUK::TaskMgr("@administrators").getTask(id.substr(id.find('/') + 1));
  ASSERT_TRUE(task);
  EXPECT_EQ(task->getProperty("info")["param"]["name"].asString(), "photo");
  EXPECT_GT(task->getProperty("pid").asInt(), 0);
  // The record keeps the child's last answer in the envelope form, and its end.
  Json::Value body = task->getProperty("body");
  EXPECT_TRUE(body["success"].asBool());
  EXPECT_TRUE(body["data"]["done"].asBool()) << body.toStyledString();
  EXPECT_TRUE(task->getProperty("finish").asBool());
}

TEST_F(PollingTest, ChildReadsTheStartingBodyAlsoAfterItsOwnAnswers) {
  std::string id = Start(Json::Value(Json::objectValue), ReadsBodyAfterAnswering);
  Json::Value done = WaitStatus(id, [](const Json::Value& s) { return s["finish"].asBool(); });
  EXPECT_EQ(id, done["data"]["parent_task"].asString()) << done.toStyledString();
}

TEST_F(PollingTest, StopEndsTheChildProcessGroup) {
  std::string id = Start(Json::Value(Json::objectValue));  // runs until stopped
  WaitStatus(id, [](const Json::Value& s) { return s["data"].isMember("step"); });
  int pid = ChildPid(id);
  ASSERT_GT(pid, 0);
  // As group leader the child can be signalled together with whatever it starts, without the
  // signal reaching the test's own group.
  EXPECT_EQ(getpgid(pid), pid);  // leader of its own group

  TANE::APIPolling p;
  // With false, Stop ends the child but keeps the record, which the next Status still reads. The
  // later call with true drops the record as well, and the id then answers 508.
  ASSERT_NE(p.Stop(id, false), 0);
  Json::Value out;
  ASSERT_NE(p.Status(id, out), 0);
  EXPECT_TRUE(out["finish"].asBool());
  // Nothing answers any more: the step no longer moves.
  int last = out["data"]["step"].asInt();
  // 100 ms is about ten of Counter's intervals, so a child still alive would have moved the step.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_NE(p.Status(id, out), 0);
  EXPECT_EQ(out["data"]["step"].asInt(), last);

  ASSERT_NE(p.Stop(id, true), 0);
  EXPECT_EQ(p.Status(id, out), 0);
  EXPECT_EQ(p.GetError(), 508);
}

TEST_F(PollingTest, ListGivesTheTasksOfEachGroup) {
  Json::Value params;
  params["steps"] = 1;
  std::string a = Start(params);
  std::string b = Start(params);
  std::string other = Start(params, Counter, false, "other");
  TANE::APIPolling p;
  Json::Value filter(Json::arrayValue);
  filter.append("admin");
  Json::Value out;
  ASSERT_NE(p.List("TestPoll", filter, out), 0);
  ASSERT_TRUE(out["admin"].isArray());
  // Only the two tasks started for "admin" are listed, in the order they were started.
  ASSERT_EQ(out["admin"].size(), 2u);
  EXPECT_EQ(out["admin"][0].asString(), a);
  EXPECT_EQ(out["admin"][1].asString(), b);
  EXPECT_FALSE(out.isMember("other"));

  // A null filter stands for all groups, so "other" appears although it was left out above.
  ASSERT_NE(p.List("TestPoll", Json::Value(), out), 0);
  EXPECT_EQ(out["other"][0].asString(), other);
  ASSERT_NE(p.List("NoSuchPrefix", filter, out), 0);
  // The same out held ids from the calls before, so a size of 0 also shows that List replaces old
  // content.
  EXPECT_EQ(out["admin"].size(), 0u);
}

TEST_F(PollingTest, UnknownTasksGive508) {
  Json::Value params;
  params["steps"] = 1;
  // A real task exists, so the misses below are not just those of an empty store.
  std::string real = Start(params);
  // In turn: a number not in use, a name without its owner part, an empty id, another owner, and a
  // path that climbs out of the owner's folder.
  static const char* kIds[] = {"@administrators/TestPoll999", "TestPoll1", "", "@someone/TestPoll1",
                               "@administrators/../x"};
  for (const char* id : kIds) {
    SCOPED_TRACE(id);
    TANE::APIPolling p;
    Json::Value out;
    EXPECT_EQ(p.Status(id, out), 0);
    EXPECT_EQ(p.GetError(), 508);
    EXPECT_EQ(p.Stop(id, true), 0);
    EXPECT_EQ(p.GetError(), 508);
  }
}

TEST_F(PollingTest, ChildThatDiesIsReportedFinished) {
  std::string id = Start(Json::Value(Json::objectValue), DiesAtOnce);
  Json::Value out = WaitStatus(id, [](const Json::Value& s) { return s["finish"].asBool(); });
  // The answer given before the kill is kept as the data, although the child never reported an
  // end.
  EXPECT_EQ(out["data"].asString(), "started");
}

TEST_F(PollingTest, RemoveAttributeDropsTheRecordOnceFinishedIsRead) {
  Json::Value params;
  params["steps"] = 1;
  std::string id = Start(params, Counter, true);
  // WaitStatus returns at the first finished status, so the record has been read as finished
  // exactly once when the next Status finds it gone.
  WaitStatus(id, [](const Json::Value& s) { return s["finish"].asBool(); });
  TANE::APIPolling p;
  Json::Value out;
  EXPECT_EQ(p.Status(id, out), 0);
  EXPECT_EQ(p.GetError(), 508);
}

}  // namespace
