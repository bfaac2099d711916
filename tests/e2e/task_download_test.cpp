// Background tasks and downloads through the real server and worker.
#include <chrono>
#include <thread>

#include "server_fixture.h"

namespace tane_e2e {
namespace {

// Exercises the fixture module's poll_* and download methods over HTTP. The task tests start a
// child, keep the task_id from the answer and pass it to later status and stop calls, with
// WaitStatus polling until a condition holds. The download tests use Call directly, because they
// need the response's headers and raw body.
class Tasks : public AdminServerFixture {
 protected:
  // The fixture method's answer envelope.
  Json::Value Fixture(const char* method, httplib::Params extra = {}) {
    // Qualified, since the plain name would call this same method again without end.
    return Body(AdminServerFixture::Fixture(method, std::move(extra)));
  }
  // poll_status until pred holds (at most 20 s).
  Json::Value WaitStatus(const std::string& id, bool (*pred)(const Json::Value&)) {
    Json::Value status;
    for (int i = 0; i < 400; ++i) {
      status = Fixture("poll_status", {{"task_id", id}});
      // pred sees only the data of a successful answer; after a failed one the status is asked for
      // again.
      if (status["success"].asBool() && pred(status["data"])) return status["data"];
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Records the failure without ending the test, so the caller goes on with the last data, which
    // may be null.
    ADD_FAILURE() << "status never matched: " << status.toStyledString();
    return status["data"];
  }
};

TEST_F(Tasks, ChildRunsDetachedAndIsStatusedListedAndStopped) {
  Json::Value started = Fixture("poll_start", {{"forever", "true"}, {"sleep_ms", "20"}});
  ASSERT_TRUE(started["success"].asBool()) << started;
  std::string id = started["data"]["task_id"].asString();
  ASSERT_EQ(id.rfind("@administrators/FixturePoll", 0), 0u) << id;

  // The worker has ended; the child goes on and its SetSuccess data reaches Status.
  Json::Value running =
      WaitStatus(id, [](const Json::Value& s) { return s["data"]["step"].asInt() >= 2; });
  EXPECT_FALSE(running["finish"].asBool());
  // The outer data is what Status returned; the inner one is what PollChild last gave to
  // SetSuccess.
  EXPECT_EQ(running["data"]["task_id"].asString(), id);

  Json::Value list = Fixture("poll_list");
  ASSERT_TRUE(list["success"].asBool());
  ASSERT_EQ(list["data"]["admin"].size(), 1u) << list;
  EXPECT_EQ(list["data"]["admin"][0].asString(), id);

  EXPECT_TRUE(Fixture("poll_stop", {{"task_id", id}})["success"].asBool());
  Json::Value stopped = Fixture("poll_status", {{"task_id", id}})["data"];
  EXPECT_TRUE(stopped["finish"].asBool());
  int step = stopped["data"]["step"].asInt();
  // Ten times the child's 20 ms step: a child still running would have moved its step on by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(Fixture("poll_status", {{"task_id", id}})["data"]["data"]["step"].asInt(), step);

  Json::Value unknown = Fixture("poll_status", {{"task_id", "@administrators/FixturePoll999"}});
  // 117 is the code PollStatus sets itself; the 508 below comes from the polling object's
  // GetError().
  EXPECT_EQ(unknown["error"]["code"].asInt(), 117);
  EXPECT_EQ(unknown["error"]["errors"].asInt(), 508);
}

TEST_F(Tasks, ChildThatEndsLeavesItsLastAnswer) {
  // PollChild answers step 1, step 2 and then done, some 20 ms after it began.
  Json::Value started = Fixture("poll_start", {{"steps", "2"}, {"sleep_ms", "10"}});
  ASSERT_TRUE(started["success"].asBool()) << started;
  std::string id = started["data"]["task_id"].asString();
  Json::Value done = WaitStatus(id, [](const Json::Value& s) { return s["finish"].asBool(); });
  EXPECT_TRUE(done["success"].asBool());
  EXPECT_TRUE(done["data"]["done"].asBool());
}

TEST_F(Tasks, DownloadBytesAndHeadersReachTheClientUnchanged) {
  auto res = Call(
      cookie_,
      {{"api", "TANE.Test.Fixture"}, {"version", "1"}, {"method", "download"}, {"name", "photo"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/octet-stream");
  EXPECT_EQ(res->get_header_value("Content-Disposition"),
            "inline; filename=\"photo.key\";filename*=utf-8''photo.key");
  static const unsigned char kBytes[] = {0, 1, 2, '\r', '\n', '\n', 255, 'k', 'e', 'y', 0};
  // The length is given because the bytes begin with NUL; read as a C string they would be empty.
  EXPECT_EQ(res->body, std::string(reinterpret_cast<const char*>(kBytes), sizeof(kBytes)));
}

TEST_F(Tasks, ADownloadThatWroteNothingIsAnErrorNotAnEmptyFile) {
  auto res = Call(cookie_,
                  {{"api", "TANE.Test.Fixture"}, {"version", "1"}, {"method", "silent_download"}});
  ASSERT_TRUE(res);
  Json::Value answer = Body(res);
  EXPECT_FALSE(answer["success"].asBool()) << res->body;
  EXPECT_EQ(110, answer["error"]["code"].asInt()) << res->body;
  // The media type is exactly 16 characters long, so a charset after it does not matter.
  EXPECT_EQ("application/json", res->get_header_value("Content-Type").substr(0, 16));
}

}  // namespace
}  // namespace tane_e2e
