// The head rules the server adds to Boost.Beast's parser, each against a table of heads:
// folded lines, Host (missing, repeated, foreign: DNS rebinding), the body's framing, the
// absolute-form target, the method statuses, and the caseless comparisons of header values.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <string>
#include <vector>

#include "server/caseless.h"
#include "server/http_head.h"

namespace {

using tane::host::BeastHead;
using tane::host::FoldScan;
using tane::host::HostNames;

namespace http = boost::beast::http;

// Feed returns true as long as no folded line was seen. A fold is a line of the head that begins
// with a space or tab; the same bytes after the blank line belong to the body and do not count.
TEST(FoldScan, FindsAFoldedLineOfTheHeadOnly) {
  struct Case {
    std::string head;
    bool clean;
  };
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nHost: a\r\nAccept: */*\r\n\r\n", true},
      {"GET / HTTP/1.1\r\nHost: a\r\n b\r\n\r\n", false},
      {"GET / HTTP/1.1\r\nX-A: 1\r\n\tmore\r\nHost: a\r\n\r\n", false},
      {"GET / HTTP/1.1\r\nHost: a\r\n\r\n body after the head", true},
      {"GET / HTTP/1.1\r\nHost: a b\r\n\r\n", true},  // a space inside a line is no fold
  };
  for (const Case& c : cases) {
    FoldScan whole;
    EXPECT_EQ(whole.Feed(c.head), c.clean) << c.head;
    // Arriving a byte at a time, the parser taking what it read from the front now and then.
    FoldScan bytes;
    // Holds what has arrived and was not yet taken. Each Feed gets this whole buffer, earlier
    // bytes included, not just the new one.
    std::string buffered;
    bool clean = true;
    for (char ch : c.head) {
      buffered += ch;
      // Overwritten on each byte, so only the last answer is compared. A fold found early must
      // therefore still be reported after the rest of the head has come in.
      clean = bytes.Feed(buffered);
      // At 7 bytes the front 3 leave and 4 stay. The scan is told the same count, because the next
      // Feed starts at a later byte of the head. Some line breaks are thus split from the bytes
      // around them.
      if (buffered.size() > 6) {
        bytes.Consumed(3);
        buffered.erase(0, 3);
      }
    }
    EXPECT_EQ(clean, c.clean) << "byte by byte: " << c.head;
  }
}

TEST(HostNames, AcceptsTheServersNamesWithOrWithoutAPort) {
  // The outer braces make the HostNames, the inner ones its list. Names are in lower case, and an
  // IPv6 address stands in brackets as it does in a Host header.
  const HostNames hosts{{"127.0.0.1", "localhost", "[::1]"}};
  struct Case {
    const char* host;
    bool accepted;
  };
  const Case cases[] = {
      {"localhost", true},      {"LocalHost:5000", true}, {"127.0.0.1:443", true},
      {"[::1]:5000", true},     {"[::1]", true},          {"::1", false},
      {"[::1", false},          {"[::1]x", false},        {"localhost:123456", false},
      {"localhost:80a", false}, {"local host", false},    {"", false},
      {"evil.example", false},  {"localhost.", false},
  };
  // Case is ignored, and a port may follow if it is made of digits and not too long: 123456 is
  // refused. An IPv6 address needs both brackets, with nothing but a port after them. A trailing
  // dot makes a different name.
  for (const Case& c : cases) {
    EXPECT_EQ(hosts.Accepts(c.host), c.accepted) << c.host;
  }
}

TEST(ServerHostNames, TheListeningAddressItsLoopbackNameAndTheExtraOnes) {
  struct Case {
    const char* listen;
    std::vector<std::string> extra;
    std::vector<std::string> present, absent;
  };
  const Case cases[] = {
      {"127.0.0.1", {"NAS.example"}, {"127.0.0.1", "localhost", "nas.example"}, {}},
      {"127.0.0.2", {}, {"127.0.0.2", "localhost"}, {"127.0.0.1"}},
      {"::1", {}, {"[::1]", "localhost"}, {"::1"}},
      {"192.0.2.7", {}, {"192.0.2.7"}, {"localhost"}},
      {"0.0.0.0", {}, {"localhost", "127.0.0.1"}, {"0.0.0.0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.listen);
    // The searches below compare exactly, so finding "nas.example" shows that the extra name was
    // put in lower case, and "::1" being absent shows that the bare form is not listed beside
    // "[::1]".
    const std::vector<std::string> names = tane::host::ServerHostNames(c.listen, c.extra);
    for (const std::string& n : c.present) {
      EXPECT_NE(std::find(names.begin(), names.end(), n), names.end()) << n;
    }
    for (const std::string& n : c.absent) {
      EXPECT_EQ(std::find(names.begin(), names.end(), n), names.end()) << n;
    }
  }
}

// The head of raw as Beast reads it.
BeastHead Head(const std::string& raw) {
  // With empty_body only the head matters, so the cases need not supply the body they announce.
  http::request_parser<http::empty_body> parser;
  boost::beast::error_code ec;
  parser.put(boost::asio::buffer(raw), ec);
  // EXPECT and not ASSERT, since ASSERT returns without a value and cannot be used in a function
  // that returns one. The verdict rests on the head being complete; ec only explains a failure.
  EXPECT_TRUE(parser.is_header_done()) << raw << ": " << ec.message();
  // Returned by value, so the head outlives the local parser.
  return parser.get().base();
}

// Status 0 means the head is taken; anything else is the HTTP status to refuse with. A malformed
// or ambiguous head gives 400, a well-formed name that is not the server's 421, and a chunked body
// 411. With an absolute target its authority decides and not Host: "elsewhere" passes beside
// localhost:5000, while a foreign authority is refused although Host is localhost.
TEST(ReadHead, StatusOfEachHead) {
  const HostNames hosts{{"127.0.0.1", "localhost"}};
  struct Case {
    const char* what;
    std::string head;
    int status;
    std::string target;  // when taken
  };
  const Case cases[] = {
      {"a call", "GET /webapi/query.cgi?x=1 HTTP/1.1\r\nHost: localhost:5000\r\n\r\n", 0,
       "/webapi/query.cgi?x=1"},
      {"HTTP/1.0 without Host", "GET / HTTP/1.0\r\n\r\n", 0, "/"},
      {"HTTP/1.1 without Host", "GET / HTTP/1.1\r\n\r\n", 400, ""},
      {"two Hosts", "GET / HTTP/1.1\r\nHost: localhost\r\nHost: localhost\r\n\r\n", 400, ""},
      {"a foreign Host", "GET / HTTP/1.1\r\nHost: attacker.example\r\n\r\n", 421, ""},
      {"a malformed Host", "GET / HTTP/1.1\r\nHost: localhost:http\r\n\r\n", 400, ""},
      {"Content-Length twice",
       "POST / HTTP/1.1\r\nHost: localhost\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\n", 400,
       ""},
      {"a chunked body", "POST / HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n",
       411, ""},
      {"absolute form", "GET http://localhost:5000/a?b HTTP/1.1\r\nHost: elsewhere\r\n\r\n", 0,
       "/a?b"},
      {"absolute form without a path", "GET http://localhost HTTP/1.1\r\nHost: x\r\n\r\n", 0, "/"},
      {"a foreign authority", "GET https://attacker.example/ HTTP/1.1\r\nHost: localhost\r\n\r\n",
       421, ""},
      {"an authority with a user", "GET http://me@localhost/ HTTP/1.1\r\nHost: localhost\r\n\r\n",
       400, ""},
      {"a query without a path", "GET http://localhost?x HTTP/1.1\r\nHost: localhost\r\n\r\n", 400,
       ""},
      {"a relative target", "GET index.html HTTP/1.1\r\nHost: localhost\r\n\r\n", 400, ""},
      {"the asterisk", "OPTIONS * HTTP/1.1\r\nHost: localhost\r\n\r\n", 0, "*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    httplib::Request req;
    ASSERT_EQ(tane::host::ReadHead(Head(c.head), hosts, "127.0.0.1", &req), c.status);
    // For a refused head only the status is checked; the contents of req are left open.
    if (c.status != 0) continue;
    EXPECT_EQ(req.target, c.target);
    // Without a '?' find gives npos and substr keeps the whole target, so "/a?b" expects the path
    // "/a" and "*" expects "*".
    EXPECT_EQ(req.path, c.target.substr(0, c.target.find('?')));
    EXPECT_EQ(req.remote_addr, "127.0.0.1");
  }
}

// The authority replaces the Host value exactly as written, with its case and port, so code that
// reads Host afterwards sees the name that was checked. The other headers come through unchanged.
TEST(ReadHead, AnAbsoluteTargetsAuthorityStandsForHost) {
  httplib::Request req;
  ASSERT_EQ(tane::host::ReadHead(
                Head("POST http://LOCALHOST:5000/webapi/entry.cgi HTTP/1.1\r\nHost: elsewhere\r\n"
                     "Content-Length: 0\r\nX-Session-Token: t\r\n\r\n"),
                HostNames{{"localhost"}}, "::1", &req),
            0);
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.version, "HTTP/1.1");
  EXPECT_EQ(req.get_header_value("Host"), "LOCALHOST:5000");
  EXPECT_EQ(req.get_header_value("X-Session-Token"), "t");
}

// 0 means served, 405 a known method that this path does not take, 501 a method not known at all.
// The /webapi/ paths take GET and POST, the pages GET and HEAD, and allow names that pair only
// with a 405.
TEST(MethodStatus, ServedNotAllowedOrUnknown) {
  struct Case {
    const char* method;
    const char* path;
    int status;
    const char* allow;
  };
  const Case cases[] = {
      {"GET", "/", 0, ""},
      {"HEAD", "/index.html", 0, ""},
      {"POST", "/webapi/entry.cgi", 0, ""},
      {"GET", "/webapi/entry.cgi", 0, ""},
      {"HEAD", "/webapi/entry.cgi", 405, "GET, POST"},
      {"POST", "/index.html", 405, "GET, HEAD"},
      {"DELETE", "/webapi/entry.cgi", 405, "GET, POST"},
      {"OPTIONS", "/", 405, "GET, HEAD"},
      {"BREW", "/", 501, ""},
      {"get", "/", 501, ""},  // methods are case-sensitive
  };
  for (const Case& c : cases) {
    // Fresh for each case, so the list from an earlier 405 cannot show up in a later row that
    // expects none.
    std::string allow;
    EXPECT_EQ(tane::host::MethodStatus(c.method, c.path, &allow), c.status)
        << c.method << " " << c.path;
    EXPECT_EQ(allow, c.allow) << c.method << " " << c.path;
  }
}

// A value shorter than the token matches neither way, as "gzi" shows. The empty token is a prefix
// of any value but equals only the empty one.
TEST(Caseless, HeaderValuesCompareWithoutCase) {
  struct Case {
    const char* value;
    const char* token;
    bool equals, starts;
  };
  const Case cases[] = {
      {"GZIP", "gzip", true, true},
      {"gzip2", "gzip", false, true},
      {"gzi", "gzip", false, false},
      {"Multipart/Form-Data; boundary=x", "multipart/form-data", false, true},
      {"", "", true, true},
      {"x", "", false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tane::host::EqualsCaseless(c.value, c.token), c.equals) << c.value;
    EXPECT_EQ(tane::host::StartsCaseless(c.value, c.token), c.starts) << c.value;
  }
}

}  // namespace
