// The server's HTTP/1.1 framing against raw requests on 127.0.0.1: request and field syntax
// (a request that could be read as two is refused and the connection closed), Host,
// limits, methods, interim and bodiless answers, half-close and pipelining.
#include <algorithm>
#include <string>
#include <vector>

#include "raw_client.h"
#include "server_fixture.h"

namespace tane_e2e {
namespace {

using namespace std::string_literals;

// Writes requests byte by byte to a raw connection and judges the server by what comes back on
// that same connection, since a normal client would neither send malformed heads nor show where
// one answer ends and the next begins. The fixture supplies the port and an administrator's
// session cookie, from which the helpers build the lines that tests paste into their requests. A
// table covers single requests, and further tests cover answers without a body, half-closed and
// pipelined connections, and interim answers. The last test uses the ordinary client, as it
// concerns only a header's value.
class Protocol : public AdminServerFixture {
 protected:
  // Ends with its own CRLF, so it can be put between other field lines as it is. The port has to
  // be read at run time because it belongs to the running server.
  std::string Host() const { return "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n"; }
  // The second request a smuggled body would make.
  std::string Smuggled() const {
    // Complete and carrying the session, so that if the server did take these bytes for a request,
    // it would have a full one to answer.
    return "GET /webapi/query.cgi HTTP/1.1\r\n" + Host() + SessionLines(cookie_) + "\r\n";
  }
};

// The value of the first field with this name, or "" when it is absent, which callers can't tell
// from an empty value. The match is case-sensitive and wants exactly one space after the colon.
// The 4 added to the name's length skips the leading CRLF and the ": ", so for ETag the value
// starts 8 characters after the match.
std::string Header(const std::string& answer, const std::string& name) {
  size_t at = answer.find("\r\n" + name + ": ");
  if (at == std::string::npos) return "";
  at += name.size() + 4;
  return answer.substr(at, answer.find("\r\n", at) - at);
}

// Each case: the bytes of a request (HOST stands for the Host line, BODY for a request of
// its own sent as the first one's body), the status, and whether the connection closes.
TEST_F(Protocol, RequestsAreFramedAsTheStandardSays) {
  // The requests leave out the empty line that ends a head, as the loop adds it. Entries with \0
  // inside need the s suffix: built from a plain literal, the string would stop at the NUL and the
  // case would test a shorter request.
  static const struct {
    const char* name;
    std::string request;
    int status;
    // Picks the second half of the check: true means a second request is sent along and must get
    // no answer, false means the connection must serve another GET.
    bool closes;
  } kCases[] = {
      {"plain GET", "GET / HTTP/1.1\r\nHOST\r\n", 200, false},
      {"HTTP/1.0 without Host", "GET / HTTP/1.0\r\n\r\n", 200, true},
      {"space before colon", "POST /webapi/auth.cgi HTTP/1.1\r\nHOST\r\nContent-Length : 5\r\n",
       400, true},
      {"tab before colon", "POST /webapi/auth.cgi HTTP/1.1\r\nHOST\r\nContent-Length\t: 5\r\n", 400,
       true},
      {"NUL before colon", "POST /webapi/auth.cgi HTTP/1.1\r\nHOST\r\nContent-Length\0: 5\r\n"s,
       400, true},
      {"empty length", "POST /webapi/auth.cgi HTTP/1.1\r\nHOST\r\nContent-Length: \r\n", 400, true},
      {"bare LF in a line",
       "POST /webapi/auth.cgi HTTP/1.1\r\nHOST\r\nX-A: 1\nContent-Length: 5\r\n", 400, true},
      {"NUL in a value", "GET / HTTP/1.1\r\nHOST\r\nX-A: a\0b\r\n"s, 400, true},
      {"two equal lengths",
       "POST /webapi/auth.cgi HTTP/1.1\r\nHOST\r\nContent-Length: 5\r\nContent-Length: 5\r\n", 400,
       true},
      {"a list of lengths", "POST /webapi/auth.cgi HTTP/1.1\r\nHOST\r\nContent-Length: 5, 5\r\n",
       400, true},
      {"differing lengths",
       "POST /webapi/auth.cgi HTTP/1.1\r\nHOST\r\nContent-Length: 5\r\nContent-Length: 6\r\n", 400,
       true},
      {"length and chunked",
       "POST /webapi/auth.cgi HTTP/1.1\r\nHOST\r\nContent-Length: 5\r\nTransfer-Encoding: "
       "chunked\r\n",
       400, true},
      {"chunked and length",
       "POST /webapi/auth.cgi HTTP/1.1\r\nHOST\r\nTransfer-Encoding: chunked\r\nContent-Length: "
       "5\r\n",
       400, true},
      {"chunked only", "POST /webapi/auth.cgi HTTP/1.1\r\nHOST\r\nTransfer-Encoding: chunked\r\n",
       411, true},
      {"folded line", "GET / HTTP/1.1\r\nHOST\r\nX-A: a\r\n b\r\n", 400, true},
      {"space before the first field", "GET / HTTP/1.1\r\n X-A: a\r\nHOST\r\n", 400, true},
      {"negative length", "POST /webapi/auth.cgi HTTP/1.1\r\nHOST\r\nContent-Length: -5\r\n", 400,
       true},
      {"huge length",
       "POST /webapi/auth.cgi HTTP/1.1\r\nHOST\r\nContent-Length: 99999999999999999999999\r\n", 400,
       true},
      {"no Host", "GET / HTTP/1.1\r\n\r\n", 400, true},
      {"two Hosts", "GET / HTTP/1.1\r\nHOST\r\nHOST\r\n", 400, true},
      {"empty Host", "GET / HTTP/1.1\r\nHost: \r\n", 400, true},
      {"another site's Host", "GET / HTTP/1.1\r\nHost: rebound.example\r\n", 421, true},
      {"localhost", "GET / HTTP/1.1\r\nHost: localhost\r\n", 200, false},
      {"absolute form", "GET http://127.0.0.1/index.html HTTP/1.1\r\nHOST\r\n", 200, false},
      {"absolute form elsewhere", "GET http://rebound.example/ HTTP/1.1\r\nHOST\r\n", 421, true},
      {"relative target", "GET index.html HTTP/1.1\r\nHOST\r\n", 400, true},
      {"HTTP/2 by text", "GET / HTTP/2.0\r\nHOST\r\n", 400, true},
      {"bare LF lines", "GET / HTTP/1.1\nHost: 127.0.0.1\n", 400, true},
      {"extra word", "GET / HTTP/1.1 x\r\nHOST\r\n", 400, true},
      {"OPTIONS", "OPTIONS / HTTP/1.1\r\nHOST\r\n", 405, false},
      {"OPTIONS *", "OPTIONS * HTTP/1.1\r\nHOST\r\n", 405, false},
      {"TRACE", "TRACE / HTTP/1.1\r\nHOST\r\n", 405, false},
      {"PUT", "PUT /webapi/entry.cgi HTTP/1.1\r\nHOST\r\n", 405, false},
      {"DELETE", "DELETE /index.html HTTP/1.1\r\nHOST\r\n", 405, false},
      {"HEAD of the API", "HEAD /webapi/query.cgi HTTP/1.1\r\nHOST\r\n", 405, false},
      {"unknown method", "BREW / HTTP/1.1\r\nHOST\r\n", 501, false},
      {"a page GET with a body", "GET / HTTP/1.1\r\nHOST\r\nContent-Length: 5\r\n", 400, true},
      {"a body to the listing",
       "GET /webapi/query.cgi HTTP/1.1\r\nHOST\r\nCOOKIE\r\nContent-Length: 5\r\n", 400, true},
      {"a large login", "POST /webapi/auth.cgi HTTP/1.1\r\nHOST\r\nContent-Length: 70000\r\n", 413,
       true},
      {"a body past the limit",
       "POST /webapi/entry.cgi HTTP/1.1\r\nHOST\r\nCOOKIE\r\nContent-Length: 70000\r\n", 413, true},
      {"a head past its limit",
       "GET / HTTP/1.1\r\nHOST\r\nX-A: " + std::string(70000, 'a') + "\r\n", 431, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string request = c.request;
    size_t at = request.find("HOST\r\n");
    // Replaces every HOST line, since the "two Hosts" case has two. The search goes on behind the
    // inserted text. Lines written as "Host: " in the table don't match and stay as they are.
    while (at != std::string::npos) {
      request.replace(at, 6, Host());
      at = request.find("HOST\r\n", at + Host().size());
    }
    // One replacement is enough here, as no case has more than one COOKIE line.
    at = request.find("COOKIE\r\n");
    if (at != std::string::npos) request.replace(at, 8, SessionLines(cookie_));
    // Whatever the first request's length says, the second follows it: it must never be
    // answered on its own.
    request += "\r\n";
    // Only for closing cases: on a connection that stays open this request would be answered, and
    // its answer would be read in place of the one to the GET sent below.
    if (c.closes) request += Smuggled();
    // A new connection for each case, because many cases end with the server closing it.
    RawConn conn(port_);
    ASSERT_TRUE(conn.ok());
    ASSERT_TRUE(conn.Send(request));
    // An answer to HEAD tells its length but has no body.
    std::string answer =
        c.request.compare(0, 5, "HEAD ") == 0 ? conn.ReadHead(5000) : conn.ReadAnswer(5000);
    EXPECT_EQ(StatusOf(answer), c.status) << answer.substr(0, 200);
    // Expected on refusals as well as on successes, so it is checked for every case.
    EXPECT_FALSE(Header(answer, "Date").empty()) << answer.substr(0, 200);
    if (c.status == 405) {
      EXPECT_FALSE(Header(answer, "Allow").empty());
    }
    if (c.closes) {
      EXPECT_EQ(Header(answer, "Connection"), "close");
      // The second request went out together with the first, so an answer to it would show up here
      // as text.
      EXPECT_EQ(conn.ReadAnswer(1000), "") << "a second request was read from the first";
    } else {
      EXPECT_EQ(Header(answer, "Connection"), "keep-alive");
      // The follow-up also shows that the first answer ended where it should: a body wrongly sent
      // after the HEAD case, for example, would be read here instead of a status line.
      ASSERT_TRUE(conn.Send("GET / HTTP/1.1\r\n" + Host() + "\r\n"));
      EXPECT_EQ(StatusOf(conn.ReadAnswer(5000)), 200) << "the connection went on";
    }
  }
}

// Takes a plain GET as the reference, then compares the bodiless answers and a repeated GET with
// it. Everything runs on one connection, so a stray body byte would shift each later read.
TEST_F(Protocol, HeadAndNotModifiedAnswersHaveNoBody) {
  RawConn conn(port_);
  ASSERT_TRUE(conn.Send("GET / HTTP/1.1\r\n" + Host() + "\r\n"));
  std::string full = conn.ReadAnswer(5000);
  ASSERT_EQ(StatusOf(full), 200);
  const std::string etag = Header(full, "ETag"), length = Header(full, "Content-Length");
  ASSERT_FALSE(etag.empty());
  // HEAD, then a 304, then a GET, pipelined: each answer starts where the last one ended.
  ASSERT_TRUE(conn.Send("HEAD / HTTP/1.1\r\n" + Host() + "\r\nGET / HTTP/1.1\r\n" + Host() +
                        "If-None-Match: " + etag + "\r\n\r\nGET /index.html HTTP/1.1\r\n" + Host() +
                        "\r\n"));
  // Only the head is read, because the Content-Length in it announces bytes that do not follow.
  std::string head = conn.ReadHead(5000);
  EXPECT_EQ(StatusOf(head), 200) << head;
  EXPECT_EQ(Header(head, "Content-Length"), length);
  std::string notModified = conn.ReadHead(5000);
  EXPECT_EQ(StatusOf(notModified), 304) << notModified;
  // Unlike the HEAD answer, the 304 names no length at all, but it does repeat the ETag.
  EXPECT_EQ(Header(notModified, "Content-Length"), "");
  EXPECT_FALSE(Header(notModified, "Date").empty());
  EXPECT_EQ(Header(notModified, "ETag"), etag);
  std::string again = conn.ReadAnswer(5000);
  EXPECT_EQ(StatusOf(again), 200) << again;
  // Compared from the empty line on, so only the bodies have to match and fields such as Date may
  // differ. "/" and "/index.html" give the same page.
  EXPECT_EQ(again.substr(again.find("\r\n\r\n")), full.substr(full.find("\r\n\r\n")));
}

// Covers three ways the bytes of requests can arrive: followed by the end of the client's sending,
// one at a time, and many requests in a single write.
TEST_F(Protocol, HalfClosedAndPipelinedRequestsAreAnswered) {
  // A request, then the client's end of sending: the answer still comes, then the close.
  for (int i = 0; i < 20; ++i) {
    RawConn conn(port_);
    ASSERT_TRUE(
        conn.Send("GET /webapi/query.cgi HTTP/1.1\r\n" + Host() + SessionLines(cookie_) + "\r\n"));
    // Closes only the sending direction. The server sees the end of input, while the answer can
    // still be read on this side.
    conn.ShutdownWrite();
    std::string answer = conn.ReadAnswer(5000);
    ASSERT_EQ(StatusOf(answer), 200) << i << ": " << answer;
    EXPECT_TRUE(conn.ClosedWithin(5000));
  }
  // A request sent a byte at a time is read as one.
  {
    RawConn slow(port_);
    const std::string request = "GET /index.html HTTP/1.1\r\n" + Host() + "\r\n";
    // Each byte is a send of its own, so the server has to keep a partial request line and partial
    // fields until the head is complete.
    for (char ch : request) ASSERT_TRUE(slow.Send(std::string(1, ch)));
    EXPECT_EQ(StatusOf(slow.ReadAnswer(5000)), 200);
  }
  // Requests with and without bodies in one write, answered in order.
  const std::string call = "api=TANE.Test.Fixture&version=1&method=echo&tag=t";
  std::string batch;
  for (int i = 0; i < 4; ++i) {
    const std::string body = call + std::to_string(i);
    // The length is computed for each body, as the next request starts right behind its last byte.
    // Each POST is followed by a GET without a body, which makes eight requests in the batch.
    batch += "POST /webapi/entry.cgi HTTP/1.1\r\n" + Host() + SessionLines(cookie_) +
             "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
             std::to_string(body.size()) + "\r\n\r\n" + body;
    batch += "GET /index.html HTTP/1.1\r\n" + Host() + "\r\n";
  }
  RawConn conn(port_);
  ASSERT_TRUE(conn.Send(batch));
  // The end of input comes while answers are still due, and all eight must arrive before the close
  // checked at the end.
  conn.ShutdownWrite();
  for (int i = 0; i < 4; ++i) {
    std::string answer = conn.ReadAnswer(10000);
    EXPECT_EQ(StatusOf(answer), 200) << answer;
    // The echoed tag proves the order: the third POST, with i = 2, must be answered with
    // "tag":"t2" and not with another call's tag.
    EXPECT_NE(answer.find("\"tag\":\"t" + std::to_string(i) + "\""), std::string::npos) << answer;
    EXPECT_EQ(StatusOf(conn.ReadAnswer(5000)), 200);
  }
  EXPECT_TRUE(conn.ClosedWithin(5000));
}

// Sends the same head twice, without and with a session, and holds the body back both times to see
// what the server says to the head alone.
TEST_F(Protocol, ContinueIsSentOnlyToARequestWhoseHeadPasses) {
  const std::string body = "api=TANE.Test.Fixture&version=1&method=echo";
  // Stops before the empty line, so the session's lines can still be added for the second
  // connection.
  const std::string head = "POST /webapi/entry.cgi HTTP/1.1\r\n" + Host() +
                           "Expect: 100-continue\r\nContent-Type: "
                           "application/x-www-form-urlencoded\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n";
  RawConn refused(port_);
  ASSERT_TRUE(refused.Send(head + "\r\n"));
  std::string answer = refused.ReadAnswer(5000);
  // The final status is the first thing read, with no 100 ahead of it, although the announced body
  // was never sent.
  EXPECT_EQ(StatusOf(answer), 401) << answer;
  RawConn conn(port_);
  ASSERT_TRUE(conn.Send(head + SessionLines(cookie_) + "\r\n"));
  // The interim answer is read on its own before the body goes out; the final one follows on the
  // same connection.
  EXPECT_EQ(StatusOf(conn.ReadAnswer(5000)), 100);
  ASSERT_TRUE(conn.Send(body));
  answer = conn.ReadAnswer(10000);
  EXPECT_EQ(StatusOf(answer), 200) << answer;
  // What every API answer carries.
  EXPECT_EQ(Header(answer, "X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(Header(answer, "Cache-Control"), "no-store");
}

TEST_F(Protocol, AnOriginThatOnlyStartsWithTheServersOwnIsRefused) {
  const std::string own = "http://127.0.0.1:" + std::to_string(port_);
  for (const std::string& origin : {own + "1", own + ".example", own + "/x"}) {
    SCOPED_TRACE(origin);
    auto res = client_->Post("/webapi/entry.cgi",
                             httplib::Headers{{"Origin", origin}, {"Cookie", cookie_}},
                             httplib::Params{{"api", "TANE.Test.Fixture"}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 403);
  }
  httplib::Headers same = Session(cookie_);
  // The counterpart to the refusals: exactly the same scheme, address and port is served.
  same.emplace("Origin", own);
  auto res = client_->Post(
      "/webapi/entry.cgi", same,
      httplib::Params{{"api", "TANE.Test.Fixture"}, {"version", "1"}, {"method", "echo"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;
}

}  // namespace
}  // namespace tane_e2e
