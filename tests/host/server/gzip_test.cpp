// gzip negotiation and compression: Accept-Encoding values as clients write them, which
// answers are compressed (never a login's, a download's or an already compressed type), and
// the page files' gzip form with its own ETag.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "server/http_gzip.h"
#include "server/static_files.h"

namespace {

using tane::host::AcceptsGzip;
using tane::host::CompressAnswer;
using tane::host::GzipBytes;

// Inflates gz in a single call into a 1 MiB buffer. A damaged stream, a truncated one, or text too
// large for the buffer does not reach Z_STREAM_END and comes back as "<bad>", so a comparison with
// the expected text fails. New cases must therefore keep their text within 1 MiB.
std::string Gunzip(const std::string& gz) {
  std::string out(1 << 20, '\0');
  z_stream z{};
  // Window bits 15 is zlib's largest window, and adding 16 makes it accept only the gzip wrapper.
  // A bare zlib stream would fail here too, so the tests also pin the format.
  if (inflateInit2(&z, 15 + 16) != Z_OK) return "<bad>";
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  z.avail_in = static_cast<uInt>(gz.size());
  z.next_out = reinterpret_cast<Bytef*>(&out[0]);
  z.avail_out = static_cast<uInt>(out.size());
  int rc = inflate(&z, Z_FINISH);
  // avail_out holds the room left over, so the difference is the number of bytes written. Without
  // this the result would keep its trailing zero bytes and match nothing.
  out.resize(out.size() - z.avail_out);
  inflateEnd(&z);
  return rc == Z_STREAM_END ? out : "<bad>";
}

// Repetitive JSON-like text of exactly n bytes, which compresses well. The same n gives the same
// text, so the tests call it again for the expected value instead of keeping a copy. The first
// piece is 20 bytes long, so Text(25) is that piece and 5 bytes of the second; Text(0) is empty.
std::string Text(size_t n) {
  std::string s;
  for (int i = 0; s.size() < n; ++i) s += "{\"name\":\"folder-" + std::to_string(i) + "\"},";
  return s.substr(0, n);
}

TEST(Gzip, AcceptEncodingValues) {
  struct Case {
    const char* value;
    bool gzip;
  } cases[] = {
      {"", false},
      {"gzip", true},
      {"GZip", true},
      {"x-gzip", true},
      {"gzip, deflate, br", true},
      {"gzip;q=0", false},
      {"gzip; q=0.000", false},
      {"gzip;q=0.001", true},
      {"gzip;Q=1", true},
      {"identity", false},
      {"identity;q=0", false},
      {"*", true},
      {"*;q=0", false},
      {"*, gzip;q=0", false},
      {"gzip;q=0, *", false},
      {"br", false},
      {"br;q=1.0, gzip;q=0.8", true},
      {"deflate", false},
      {"gzip;q=abc", false},
      {"gzip;q=2", false},
      {"gzipx", false},
      {" , ,gzip ,", true},
  };
  // An entry naming gzip outranks "*" in either order, so both "*, gzip;q=0" and "gzip;q=0, *"
  // refuse. A weight of 0.001 still accepts, while one that is no number or lies above 1 refuses.
  // Empty list items are skipped.
  for (const Case& c : cases) EXPECT_EQ(AcceptsGzip(c.value), c.gzip) << c.value;
}

TEST(Gzip, BytesRoundTripAtEverySize) {
  // Covers the empty input, both sides of 64 KiB and a size many times that; the largest still
  // fits the buffer of Gunzip.
  for (size_t n : {size_t(0), size_t(1), size_t(65535), size_t(65536), size_t(700000)}) {
    std::string gz;
    ASSERT_TRUE(GzipBytes(Text(n), 1, &gz)) << n;
    EXPECT_EQ(Gunzip(gz), Text(n)) << n;
  }
}

TEST(Gzip, WhichApiAnswersAreCompressed) {
  struct Case {
    const char* what;
    const char* path;
    const char* type;
    size_t size;
    const char* disposition;  // or null
    const char* accept;
    // vary is apart from gzip because an answer may go out plain and still carry the header: the
    // "br" client and the 1000-byte body expect Vary without compression. The login, download, zip
    // and key file rows expect neither.
    bool gzip, vary;
  } cases[] = {
      {"JSON over the bound", "/webapi/entry.cgi", "application/json", 4096, nullptr, "gzip", true,
       true},
      {"client without gzip", "/webapi/entry.cgi", "application/json", 4096, nullptr, "br", false,
       true},
      {"under the bound", "/webapi/entry.cgi", "application/json", 1000, nullptr, "gzip", false,
       true},
      {"login answer", "/webapi/auth.cgi", "application/json", 4096, nullptr, "gzip", false, false},
      {"download", "/webapi/entry.cgi", "text/csv", 4096, "attachment; filename=\"a.csv\"", "gzip",
       false, false},
      {"zip", "/webapi/entry.cgi", "application/zip", 4096, nullptr, "gzip", false, false},
      {"key file", "/webapi/entry.cgi", "application/octet-stream", 4096, nullptr, "gzip", false,
       false},
      {"description", "/webapi/openapi.json", "application/json", 4096, nullptr, "*", true, true},
  };
  for (const Case& c : cases) {
    httplib::Request req;
    req.path = c.path;
    req.headers.emplace("Accept-Encoding", c.accept);
    httplib::Response res;
    res.set_content(Text(c.size), c.type);
    if (c.disposition) res.set_header("Content-Disposition", c.disposition);
    CompressAnswer(req, res);
    // A missing header reads as "", so the plain rows check that no Content-Encoding was set at
    // all.
    EXPECT_EQ(res.get_header_value("Content-Encoding"), c.gzip ? "gzip" : "") << c.what;
    EXPECT_EQ(res.get_header_value("Vary"), c.vary ? "Accept-Encoding" : "") << c.what;
    EXPECT_EQ(c.gzip ? Gunzip(res.body) : res.body, Text(c.size)) << c.what;
  }
}

TEST(Gzip, PageFileKeepsAGzipFormWithItsOwnTag) {
  char tmpl[] = "/tmp/tane-gzpage.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  // The temporary stream closes at the end of the statement, so the text is on disk before Load
  // reads it.
  std::ofstream(dir + "/index.html") << "<!doctype html>" << Text(5000);
  std::ofstream(dir + "/logo.png") << Text(5000);  // already compressed by its type
  tane::host::StaticFiles files;
  std::string error;
  ASSERT_TRUE(files.Load(dir, &error)) << error;
  // The directory goes before any lookup or request, so all that follows is answered from what
  // Load kept in memory. Doing it here also leaves nothing behind when a later ASSERT ends the
  // test.
  std::system(("rm -rf '" + dir + "'").c_str());
  const tane::host::StaticFile* index = files.Find("/");
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(Gunzip(index->gzipBody), index->body);
  // The suffix goes inside the closing quote: a tag "abc" becomes "abc-gz", still one quoted
  // string.
  EXPECT_EQ(index->gzipEtag, index->etag.substr(0, index->etag.size() - 1) + "-gz\"");
  struct Case {
    const char* path;
    const char* accept;
    const char* noneMatch;  // If-None-Match, or null
    int status;
    bool gzip;
  } cases[] = {
      {"/", "gzip", nullptr, 200, true},
      {"/", "identity", nullptr, 200, false},
      {"/logo.png", "gzip", nullptr, 200, false},
      {"/", "gzip", "*", 304, true},
  };
  for (const Case& c : cases) {
    httplib::Request req;
    req.method = "GET";
    req.path = c.path;
    req.headers.emplace("Accept-Encoding", c.accept);
    if (c.noneMatch) req.headers.emplace("If-None-Match", c.noneMatch);
    httplib::Response res;
    ASSERT_TRUE(tane::host::ServeStatic(files, req, res));
    EXPECT_EQ(res.status, c.status) << c.path << " " << c.accept;
    // A 304 has no body and is expected without Content-Encoding, though its ETag below is still
    // that of the gzip form.
    EXPECT_EQ(res.get_header_value("Content-Encoding"), c.gzip && c.status == 200 ? "gzip" : "");
    const tane::host::StaticFile* f = files.Find(c.path);
    EXPECT_EQ(res.get_header_value("ETag"), c.gzip ? f->gzipEtag : f->etag) << c.path;
  }
  // Weak and listed tags match the form that would be sent, and only that one.
  struct Tag {
    // A std::string because the values are built from the tags computed at load.
    std::string field;
    const char* accept;
    int status;
  } tags[] = {
      {"W/" + index->gzipEtag, "gzip", 304},
      {"\"other\", " + index->gzipEtag, "gzip", 304},
      {index->etag, "gzip", 200},
      {index->gzipEtag, "identity", 200},
      {index->etag + " ,\"x\"", "identity", 304},
  };
  // The W/ prefix does not prevent a match, and a tag may stand anywhere in the list, also with a
  // space before the comma. A gzip client that holds the plain form's tag gets a full 200, as does
  // the reverse.
  for (const Tag& t : tags) {
    httplib::Request req;
    req.method = "GET";
    req.path = "/";
    req.headers.emplace("Accept-Encoding", t.accept);
    req.headers.emplace("If-None-Match", t.field);
    httplib::Response res;
    ASSERT_TRUE(tane::host::ServeStatic(files, req, res));
    EXPECT_EQ(res.status, t.status) << t.field << " " << t.accept;
  }
}

}  // namespace
