// A misbehaving client, from outside: slow and idle connections, large forms, bodies sent
// without a session, credentials in URLs, forged log lines, deep JSON, crashed servers'
// leftovers. Each case is one the server once got wrong.
#include <dirent.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include "raw_client.h"
#include "server_fixture.h"
#include "server_process.h"
#include "tane/account/user.h"

namespace tane_e2e {
namespace {

using Clock = std::chrono::steady_clock;

// Drives a running server over raw sockets and an HTTP client, and checks its answers, their
// timing and what it leaves in the log and on disk. The fixture classes set the server's command
// line in ExtraArgs or prepare its root in BeforeStart. RawConn serves the cases that must control
// when bytes go out or see a connection close; client_, Fixture and Call send whole requests. The
// timing cases compare medians with a baseline taken in the same run, so a slow machine shifts
// both sides.
long MsSince(Clock::time_point start) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Sorts its own copy, so the caller's samples keep their order. v must not be empty; of 5 samples
// it takes index 2, so a single stalled call does not decide the result.
long Median(std::vector<long> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Nested(2) is "[[]]": valid JSON whose only feature is its depth.
std::string Nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// No line of the log starts with text: a client could not write a line of its own.
void ExpectNoForgedLine(const std::string& log, const std::string& text) {
  // Only the start of a line counts: client text further along, inside a line the server wrote
  // itself, is allowed.
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) EXPECT_NE(line.compare(0, text.size(), text), 0) << line;
}

// A small pool, so that ten times its size is a modest number of connections.
class SlowClients : public AdminServerFixture {
 protected:
  // Sets both the server's threads and the number of connections held against them, so the two
  // stay in proportion.
  static constexpr int kThreads = 4;
  // The test holds 80 connections from one address, so the cap is set far above that. The 2-second
  // timeout is the deadline the slow connections must run into.
  std::vector<std::string> ExtraArgs() const override {
    return {"--threads", std::to_string(kThreads),        "--request-timeout",
            "2",         "--max-connections-per-address", "1000"};
  }
};

TEST_F(SlowClients, SlowAndIdleConnectionsLeaveCallsAnswering) {
  const int kAttackers = 10 * kThreads;
  std::vector<long> quiet;
  for (int i = 0; i < 5; ++i) {
    auto start = Clock::now();
    auto res = Fixture("echo");
    ASSERT_TRUE(res);
    quiet.push_back(MsSince(start));
  }
  // Idle keep-alive connections, each after one answered request.
  std::vector<std::unique_ptr<RawConn>> idle;
  for (int i = 0; i < kAttackers; ++i) {
    idle.emplace_back(new RawConn(port_));
    ASSERT_TRUE(idle.back()->Send("GET /webapi/nothing.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    ASSERT_EQ(StatusOf(idle.back()->ReadAnswer(5000)), 404);
  }
  // Slow connections: a header line every 300 ms, never the end of the head.
  std::vector<std::unique_ptr<RawConn>> slow;
  for (int i = 0; i < kAttackers; ++i) {
    slow.emplace_back(new RawConn(port_));
    ASSERT_TRUE(slow.back()->ok());
    slow.back()->Send("POST /webapi/auth.cgi HTTP/1.1\r\n");
  }
  std::atomic<bool> stop{false};
  std::thread sender([&]() {
    while (!stop) {
      for (auto& c : slow) c->Send("X-Slow: 1\r\n");
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
  });
  const auto attackStart = Clock::now();
  std::vector<long> attacked;
  for (int i = 0; i < 5; ++i) {
    auto start = Clock::now();
    auto res = Fixture("echo");
    ASSERT_TRUE(res) << "a call failed under attack";
    EXPECT_EQ(res->status, 200);
    attacked.push_back(MsSince(start));
  }
  // Calls answer about as fast as before (generously: the machine is shared).
  EXPECT_LT(Median(attacked), 5 * Median(quiet) + 200);
  // The slow ones are cut at the request's deadline although each keeps sending.
  std::this_thread::sleep_for(std::chrono::milliseconds(3500) - (Clock::now() - attackStart));
  stop = true;
  sender.join();
  int closed = 0;
  for (auto& c : slow) closed += c->ClosedWithin(1000) ? 1 : 0;
  EXPECT_EQ(closed, kAttackers);
  // Idle keep-alive connections are still served.
  ASSERT_TRUE(idle.front()->Send("GET /webapi/nothing.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  EXPECT_EQ(StatusOf(idle.front()->ReadAnswer(5000)), 404);
}

class CappedClients : public ServerFixture {
 protected:
  // The same number as the connections the test holds open.
  std::vector<std::string> ExtraArgs() const override {
    return {"--max-connections-per-address", "4"};
  }
};

TEST_F(CappedClients, ConnectionsOfOneAddressAreCapped) {
  const std::string request = "GET /webapi/nothing.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  std::vector<std::unique_ptr<RawConn>> held;
  for (int i = 0; i < 4; ++i) {
    held.emplace_back(new RawConn(port_));
    ASSERT_TRUE(held.back()->Send(request));
    ASSERT_EQ(StatusOf(held.back()->ReadAnswer(5000)), 404);
  }
  RawConn fifth(port_);
  ASSERT_TRUE(fifth.ok());
  EXPECT_TRUE(fifth.ClosedWithin(3000));
  held.pop_back();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  RawConn again(port_);
  ASSERT_TRUE(again.Send(request));
  EXPECT_EQ(StatusOf(again.ReadAnswer(5000)), 404);
}

class SmallTable : public ServerFixture {
 protected:
  std::vector<std::string> ExtraArgs() const override { return {"--max-connections", "6"}; }
};

TEST_F(SmallTable, AFullTableClosesItsLongestIdleConnection) {
  const std::string request = "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  // Kept alive after an answer, or without a whole head: both idle, oldest first.
  std::vector<std::unique_ptr<RawConn>> held;
  for (int i = 0; i < 6; ++i) {
    held.emplace_back(new RawConn(port_));
    if (i % 2 == 0) {
      ASSERT_TRUE(held.back()->Send(request));
      ASSERT_EQ(StatusOf(held.back()->ReadAnswer(5000)), 200);
    } else {
      ASSERT_TRUE(held.back()->Send("GET / HTTP/1.1\r\n"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Each new connection (kept open) takes the place of the one idle for the longest.
  std::vector<std::unique_ptr<RawConn>> fresh;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    fresh.emplace_back(new RawConn(port_));
    ASSERT_TRUE(fresh.back()->Send(request));
    EXPECT_EQ(StatusOf(fresh.back()->ReadAnswer(5000)), 200);
    EXPECT_TRUE(held[i]->ClosedWithin(3000)) << "the oldest idle connection stays";
  }
  // The newer ones are still served.
  ASSERT_TRUE(held[4]->Send(request));
  EXPECT_EQ(StatusOf(held[4]->ReadAnswer(5000)), 200);
}

class LargeForms : public AdminServerFixture {
 protected:
  // 2 MiB, or 2097152 bytes, measured over the whole body and not the value alone.
  static constexpr size_t kLimit = 2u << 20;
  std::vector<std::string> ExtraArgs() const override {
    return {"--max-request-bytes", std::to_string(kLimit)};
  }
};

TEST_F(LargeForms, BodiesUpToTheLimitInEitherEncoding) {
  const std::string prefix = "api=TANE.Test.Fixture&version=1&method=echo&value=";
  const struct {
    size_t body;
    int status;
  } kCases[] = {{8 * 1024 + 1, 200}, {1u << 20, 200}, {kLimit, 200}, {kLimit + 1, 413}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.body);
    const size_t valueSize = c.body - prefix.size();
    auto form =
        client_->Post("/webapi/entry.cgi", Session(cookie_), prefix + std::string(valueSize, 'a'),
                      "application/x-www-form-urlencoded");
    ASSERT_TRUE(form);
    EXPECT_EQ(form->status, c.status);
    Json::Value body = Body(form);
    if (c.status == 200) {
      EXPECT_EQ(body["data"]["params"]["value"].asString().size(), valueSize);
    } else {
      EXPECT_EQ(body["error"]["code"].asInt(), 413) << form->body.substr(0, 200);
    }
    // The same value as a multipart field (its framing makes the body a little larger).
    const size_t multipartValue = c.status == 200 ? valueSize - 1024 : c.body;
    httplib::MultipartFormDataItems items = {{"api", "TANE.Test.Fixture", "", ""},
                                             {"version", "1", "", ""},
                                             {"method", "echo", "", ""},
                                             {"value", std::string(multipartValue, 'b'), "", ""}};
    auto multi = client_->Post("/webapi/entry.cgi", Session(cookie_), items);
    ASSERT_TRUE(multi);
    EXPECT_EQ(multi->status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(Body(multi)["data"]["params"]["value"].asString().size(), multipartValue);
    }
  }
}

using Attacks = AdminServerFixture;

TEST_F(Attacks, CallsWithoutSessionAreAnsweredBeforeTheirBody) {
  const std::string head =
      "POST /webapi/entry.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\n"
      "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 60000\r\n";
  for (const std::string& cookie : {std::string(), std::string("Cookie: id=0123\r\n")}) {
    SCOPED_TRACE(cookie);
    RawConn c(port_);
    ASSERT_TRUE(c.Send(head + cookie + "\r\n"));
    std::string answer = c.ReadAnswer(3000);
    EXPECT_EQ(StatusOf(answer), 401) << answer;
    EXPECT_NE(answer.find("\"code\":106"), std::string::npos) << answer;
  }
  // A path that is not served does not get its body read either.
  RawConn other(port_);
  ASSERT_TRUE(other.Send(
      "POST /webapi/other.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 60000\r\n\r\n"));
  EXPECT_EQ(StatusOf(other.ReadAnswer(3000)), 404);
  // With a session the body is awaited, then the call runs.
  std::string form = "api=TANE.Test.Fixture&version=1&method=echo&pad=";
  form += std::string(60000 - form.size(), 'p');
  RawConn c(port_);
  ASSERT_TRUE(c.Send(head + SessionLines(cookie_) + "\r\n"));
  EXPECT_EQ(c.ReadAnswer(300), "");
  ASSERT_TRUE(c.Send(form));
  EXPECT_EQ(StatusOf(c.ReadAnswer(10000)), 200);
}

TEST_F(Attacks, KeptAliveAnswersComeWithoutDelay) {
  const std::string request =
      "GET /webapi/query.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\n" + SessionLines(cookie_) + "\r\n";
  // Baseline: the first answer on a fresh connection (the client still ACKs at once).
  std::vector<long> fresh;
  for (int i = 0; i < 7; ++i) {
    RawConn one(port_);
    auto start = Clock::now();
    ASSERT_TRUE(one.Send(request));
    ASSERT_EQ(StatusOf(one.ReadAnswer(5000)), 200);
    fresh.push_back(MsSince(start));
  }
  RawConn c(port_);
  std::vector<long> times;
  for (int i = 0; i < 15; ++i) {
    auto start = Clock::now();
    ASSERT_TRUE(c.Send(request));
    ASSERT_EQ(StatusOf(c.ReadAnswer(5000)), 200);
    times.push_back(MsSince(start));
  }
  // A head and body written apart wait for the client's delayed ACK (about 40 ms) once the
  // connection is kept alive; measured against the baseline so machine load cancels out.
  EXPECT_LT(Median(times), 2 * Median(fresh) + 25)
      << "kept alive " << Median(times) << " ms, fresh " << Median(fresh) << " ms";
}

TEST_F(Attacks, CredentialsInTheUrlAreRefused) {
  const std::string query = "/webapi/auth.cgi?account=admin&passwd=" + adminPassword_;
  // The account and password are correct, so the refusal can only come from where they stand. One
  // of them in the URL is enough, even when the other is in the form or the method is given
  // properly.
  const struct {
    std::string path;
    httplib::Params form;
  } kCases[] = {
      {query, {}},
      {query, {{"method", "login"}}},
      {"/webapi/auth.cgi?passwd=" + adminPassword_, {{"account", "admin"}}},
      {"/webapi/auth.cgi?account=admin", {{"passwd", adminPassword_}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    auto res = client_->Post(c.path.c_str(), c.form);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    EXPECT_EQ(Body(res)["error"]["code"].asInt(), 101) << res->body;
    // Correct credentials must not open a session by this route.
    EXPECT_FALSE(res->has_header("Set-Cookie"));
  }
}

TEST_F(Attacks, ClientTextsCannotForgeLogLines) {
  const std::string forged = "FORGED tane-webapi: login: account admin";
  int status = 0;
  EXPECT_EQ(Login("eve\n" + forged, "x", &status), "");
  EXPECT_EQ(status, 401);
  auto res = Call(
      cookie_,
      {{"api", "TANE.Test.Fixture\r\n" + forged}, {"version", "1"}, {"method", "echo\n" + forged}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404);
  std::string log = ReadLog();
  ExpectNoForgedLine(log, "FORGED");
  EXPECT_NE(log.find("eve\\x0aFORGED"), std::string::npos) << log;
  EXPECT_NE(log.find("TANE.Test.Fixture\\x0d\\x0aFORGED"), std::string::npos) << log;
  // A typed escape, a line separator, a bidi override and a damaged byte cannot pass for
  // the server's own text either.
  res = Call(cookie_, {{"api", "TANE.Test.Fixture\\x0a\xe2\x80\xa8\xe2\x80\xae\xffX"},
                       {"version", "1"},
                       {"method", "echo"}});
  ASSERT_TRUE(res);
  log = ReadLog();
  EXPECT_NE(log.find("TANE.Test.Fixture\\x5cx0a\\u2028\\u202e\\xffX"), std::string::npos) << log;
}

TEST_F(Attacks, DeeplyNestedParametersAreRefusedBeforeTheWorker) {
  const struct {
    int depth;
    int status;
    int code;
  } kCases[] = {{64, 200, 0}, {65, 400, 101}, {999, 400, 101}, {1000, 400, 101}, {5000, 400, 101}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.depth);
    for (bool multipart : {false, true}) {
      httplib::MultipartFormDataItems items = {{"api", "TANE.Test.Fixture", "", ""},
                                               {"version", "1", "", ""},
                                               {"method", "echo", "", ""},
                                               {"deep", Nested(c.depth), "", ""}};
      httplib::Result res = multipart ? client_->Post("/webapi/entry.cgi", Session(cookie_), items)
                                      : Fixture("echo", {{"deep", Nested(c.depth)}});
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, c.status);
      Json::Value body = Body(res);
      EXPECT_EQ(body["success"].asBool(), c.status == 200) << res->body.substr(0, 200);
      if (c.code) {
        EXPECT_EQ(body["error"]["code"].asInt(), c.code) << res->body.substr(0, 200);
      }
    }
  }
}

TEST_F(Attacks, SessionsEndWithThePasswordAndTheAccount) {
  ASSERT_EQ(Fixture("echo")->status, 200);
  const std::string changed = RandomPassword();
  ASSERT_EQ(TANEUserSetPassword("admin", changed.c_str()), 0);
  auto res = Fixture("echo");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 401);
  EXPECT_EQ(Body(res)["error"]["code"].asInt(), 106);

  // Deleted and made again under the same name, even with the same password.
  cookie_ = Login("admin", changed);
  ASSERT_FALSE(cookie_.empty());
  ASSERT_EQ(Fixture("echo")->status, 200);
  ASSERT_EQ(ExecStore("DELETE FROM users WHERE key = 'admin'"), SQLITE_OK);
  TANEUSERREC user;
  user.name = "admin";
  ASSERT_EQ(TANEUserAdd(user, changed.c_str()), 0);
  ASSERT_EQ(TANEGroupAddMember("administrators", "admin"), 0);
  res = Fixture("echo");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 401);
  EXPECT_NE(Login("admin", changed), "");
}

// Upload folders left by a server that died are removed by the next one to start.
class LeftUploads : public ServerFixture {
 protected:
  void BeforeStart() override {
    dead_ = root_->Path("/tmp/tane-webapi-upload.dead01");
    ASSERT_EQ(mkdir(dead_.c_str(), 0700), 0);
    // A file inside makes sure that a folder which is not empty is removed too.
    std::ofstream(dead_ + "/upload.abc123") << "secret";
  }
  std::string dead_;
};

TEST_F(LeftUploads, FoldersOfGoneServersAreRemoved) {
  struct stat st;
  EXPECT_NE(stat(dead_.c_str(), &st), 0) << "left behind by a dead server";
  std::string own;
  DIR* d = opendir(root_->Path("/tmp").c_str());
  ASSERT_NE(d, nullptr);
  while (dirent* e = readdir(d)) {
    // 19 is the length of "tane-webapi-upload."; with the dead folder gone, what matches is the
    // running server's own.
    if (std::string(e->d_name).compare(0, 19, "tane-webapi-upload.") == 0) own = e->d_name;
  }
  closedir(d);
  ASSERT_FALSE(own.empty());
  // A second server on the same root leaves the running one's folder alone.
  const std::string log = root_->path() + "/second.log";
  // Port 0 lets the system pick a free port, so the second server does not clash with the first.
  pid_t second = SpawnLogged({TANE_SERVER_PATH, "--root", root_->path(), "--port", "0", "--module",
                              TANE_FIXTURE_MODULE_PATH, "--worker", TANE_WORKER_PATH},
                             log);
  ASSERT_GT(second, 0);
  bool listening = false;
  // Up to 500 rounds of 20 ms, about 10 seconds; the log is opened anew each time to see what was
  // added.
  for (int i = 0; i < 500 && !listening; ++i) {
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    listening = text.str().find("listening on") != std::string::npos;
    if (!listening) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(listening);
  // Checked after the second server's start and again after its stop, since either could remove
  // folders.
  EXPECT_EQ(stat(root_->Path("/tmp/" + own).c_str(), &st), 0);
  EXPECT_TRUE(StopProcess(second));
  EXPECT_EQ(stat(root_->Path("/tmp/" + own).c_str(), &st), 0);
}

}  // namespace
}  // namespace tane_e2e
