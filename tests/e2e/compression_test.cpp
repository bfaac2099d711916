// gzip over the real server: for each Accept-Encoding a client may send, the page's files,
// a large and a small API answer, a download, HEAD and 304 come in the right form, with the
// right headers, and a compressed body decodes to the very bytes of the plain one.
#include <gtest/gtest.h>
#include <strings.h>
#include <zlib.h>

#include <string>

#include "e2e/raw_client.h"
#include "e2e/server_fixture.h"

namespace tane_e2e {
namespace {

using Compression = AdminServerFixture;

// The value of a header field of an answer's head; "-" when absent.
std::string HeaderOf(const std::string& answer, const std::string& name) {
  size_t end = answer.find("\r\n\r\n");
  size_t at = answer.find("\r\n");
  while (at != std::string::npos && at < end) {
    size_t next = answer.find("\r\n", at + 2);
    std::string line = answer.substr(at + 2, next - at - 2);
    if (line.size() > name.size() && line[name.size()] == ':' &&
        strncasecmp(line.c_str(), name.c_str(), name.size()) == 0) {
      return line.substr(name.size() + 2);
    }
    at = next;
  }
  return "-";
}

std::string BodyOf(const std::string& answer) {
  size_t end = answer.find("\r\n\r\n");
  return end == std::string::npos ? "" : answer.substr(end + 4);
}

// The bytes of a gzip stream; "<bad gzip>" when it does not decode to its end.
std::string Gunzip(const std::string& gz) {
  z_stream z{};
  if (inflateInit2(&z, 15 + 16) != Z_OK) return "<bad gzip>";
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  z.avail_in = static_cast<uInt>(gz.size());
  std::string out;
  int rc = Z_OK;
  while (rc == Z_OK) {
    char piece[16384];
    z.next_out = reinterpret_cast<Bytef*>(piece);
    z.avail_out = sizeof piece;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(piece, sizeof piece - z.avail_out);
  }
  inflateEnd(&z);
  return rc == Z_STREAM_END && z.avail_in == 0 ? out : "<bad gzip>";
}

struct Target {
  const char* name;
  std::string method, path, form;
  bool gzips;  // sent compressed to a client that takes gzip
  bool vary;   // says "Vary: Accept-Encoding"
};

struct Coding {
  const char* field;  // null: no Accept-Encoding
  bool takesGzip;
};

const Coding kCodings[] = {{nullptr, false},         {"gzip", true},  {"gzip;q=0", false},
                           {"identity", false},      {"*", true},     {"br", false},
                           {"br, gzip;q=0.5", true}, {"*;q=0", false}};

class Exchange {
 public:
  Exchange(int port, std::string session) : port_(port), session_(std::move(session)) {}
  // One request on a connection of its own; the whole answer (HEAD: its head).
  std::string Send(const Target& t, const Coding& c, const std::string& extra = "") {
    RawConn conn(port_);
    std::string req = t.method + " " + t.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra;
    if (c.field) req += std::string("Accept-Encoding: ") + c.field + "\r\n";
    if (t.method == "POST") {
      req += session_ + "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
             std::to_string(t.form.size()) + "\r\n";
    }
    req += "\r\n" + t.form;
    if (!conn.ok() || !conn.Send(req)) return "";
    return t.method == "HEAD" ? conn.ReadHead(10000) : conn.ReadAnswer(10000);
  }

 private:
  int port_;
  std::string session_;
};

std::string Form(const std::string& method, const std::string& extra) {
  return "api=TANE.Test.Fixture&version=1&method=" + method + extra;
}

TEST_F(Compression, EveryAcceptEncodingGetsTheRightFormOfEachAnswer) {
  std::string words;
  for (int i = 0; words.size() < 8192; ++i) words += "word" + std::to_string(i) + "+";
  const Target targets[] = {
      {"page file", "GET", "/js/app.js", "", true, true},
      {"tiny page file", "GET", "/js/msg.js", "", false, false},
      {"large API answer", "POST", "/webapi/entry.cgi", Form("echo", "&text=" + words), true, true},
      {"small API answer", "POST", "/webapi/entry.cgi", Form("echo", "&text=short"), false, true},
      {"download", "POST", "/webapi/entry.cgi", Form("download", "&rows=500"), false, false},
  };
  Exchange ex(port_, SessionLines(cookie_));
  for (const Target& t : targets) {
    const std::string plain = ex.Send(t, kCodings[0]);
    ASSERT_EQ(StatusOf(plain), 200) << t.name << "\n" << plain;
    ASSERT_GE(BodyOf(plain).size(), t.gzips ? 1024u : 1u) << t.name;
    for (const Coding& c : kCodings) {
      const std::string what =
          std::string(t.name) + ", Accept-Encoding " + (c.field ? c.field : "(none)");
      const std::string got = ex.Send(t, c);
      ASSERT_EQ(StatusOf(got), 200) << what << "\n" << got;
      const bool gz = t.gzips && c.takesGzip;
      EXPECT_EQ(HeaderOf(got, "Content-Encoding"), gz ? "gzip" : "-") << what;
      EXPECT_EQ(HeaderOf(got, "Vary"), t.vary ? "Accept-Encoding" : "-") << what;
      const std::string body = BodyOf(got);
      EXPECT_EQ(HeaderOf(got, "Content-Length"), std::to_string(body.size())) << what;
      if (gz) {
        EXPECT_LT(body.size(), BodyOf(plain).size()) << what;
        EXPECT_EQ(Gunzip(body), BodyOf(plain)) << what;
      } else {
        EXPECT_EQ(body, BodyOf(plain)) << what;
      }
      if (t.method != "GET") continue;
      // The page's file by HEAD: the same head, no body; by its ETag: 304.
      const std::string etag = HeaderOf(got, "ETag");
      EXPECT_EQ(etag.size() > 4 && etag.compare(etag.size() - 4, 4, "-gz\"") == 0, gz) << what;
      Target head = t;
      head.method = "HEAD";
      const std::string h = ex.Send(head, c);
      EXPECT_EQ(StatusOf(h), 200) << what;
      EXPECT_EQ(HeaderOf(h, "Content-Length"), std::to_string(body.size())) << what;
      EXPECT_EQ(HeaderOf(h, "Content-Encoding"), HeaderOf(got, "Content-Encoding")) << what;
      EXPECT_EQ(HeaderOf(h, "ETag"), etag) << what;
      const std::string same = ex.Send(t, c, "If-None-Match: " + etag + "\r\n");
      EXPECT_EQ(StatusOf(same), 304) << what << "\n" << same;
      EXPECT_EQ(HeaderOf(same, "ETag"), etag) << what;
      EXPECT_EQ(HeaderOf(same, "Vary"), HeaderOf(got, "Vary")) << what;
      EXPECT_EQ(BodyOf(same), "") << what;
      // The other form's tag names another representation: the whole answer again.
      const std::string other =
          HeaderOf(ex.Send(t, c.takesGzip ? kCodings[0] : kCodings[1]), "ETag");
      if (other != etag) {
        EXPECT_EQ(StatusOf(ex.Send(t, c, "If-None-Match: " + other + "\r\n")), 200) << what;
      }
    }
  }
}

// A HEAD answer carries no body: the next answer on the connection is read right after it.
TEST_F(Compression, HeadOfACompressedFileLeavesTheConnectionInStep) {
  RawConn conn(port_);
  ASSERT_TRUE(conn.ok());
  const std::string head =
      "HEAD /js/app.js HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept-Encoding: gzip\r\n\r\n";
  const std::string get = "GET /js/msg.js HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ASSERT_TRUE(conn.Send(head + get));
  const std::string h = conn.ReadHead(10000);
  EXPECT_EQ(StatusOf(h), 200);
  EXPECT_EQ(HeaderOf(h, "Content-Encoding"), "gzip");
  const std::string next = conn.ReadAnswer(10000);
  EXPECT_EQ(StatusOf(next), 200) << next;
  EXPECT_EQ(HeaderOf(next, "Content-Type"), "text/javascript; charset=utf-8");
}

}  // namespace
}  // namespace tane_e2e
