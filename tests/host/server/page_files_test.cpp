// The admin page's files as the server serves them (content types, ETag and 304, the
// security headers, what is left out) and the same-origin test of API requests.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "server/same_origin.h"
#include "server/static_files.h"

namespace {

using tane::host::IsCrossSite;
using tane::host::ServeStatic;
using tane::host::StaticFiles;

// Fixture that builds a small page folder on disk for each test and sends requests straight to
// ServeStatic, with no socket or running server. Each test loads its own StaticFiles, so a test
// can change the folder before Load reads it.
class PageFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, since mkdtemp replaces the X's in place; dir_ is therefore copied from it
    // only after the call.
    char tmpl[] = "/tmp/tane-page.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    Write("index.html", "<!doctype html><title>t</title>");
    // The folder must exist before js/app.js is written, because ofstream makes no folders and
    // Write reports no failure.
    mkdir((dir_ + "/js").c_str(), 0755);
    Write("js/app.js", "export const x = 1;\n");
    Write("app.css", "body{}");
    Write(".secret.js", "hidden");
    Write("notes.txt", "not a page file");
    // The name ends in .js, so its extension alone would admit it; it has to be left out for being
    // a link.
    symlink("/etc/passwd", (dir_ + "/js/passwd.js").c_str());
  }
  // rm removes the link in js itself and does not follow it to its target.
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  // The temporary stream closes at the end of the statement, so the text is in the file before
  // Write returns.
  void Write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ + "/" + name) << text;
  }
  // Expects ServeStatic to take the request, whatever status it answers with. An empty etag sends
  // no If-None-Match at all, rather than an empty one.
  httplib::Response Get(const StaticFiles& files, const std::string& path,
                        const std::string& method = "GET", const std::string& etag = "") {
    httplib::Request req;
    req.method = method;
    req.path = path;
    if (!etag.empty()) req.headers.emplace("If-None-Match", etag);
    httplib::Response res;
    EXPECT_TRUE(ServeStatic(files, req, res)) << path;
    return res;
  }
  std::string dir_;
};

TEST_F(PageFiles, ServesKnownFilesWithTypesAndHeaders) {
  StaticFiles files;
  std::string error;
  ASSERT_TRUE(files.Load(dir_, &error)) << error;
  // Six entries were written; the dot file, the .txt file and the link are not counted.
  EXPECT_EQ(files.Count(), 3u);  // index.html, js/app.js, app.css
  // The first two rows expect the same body: "/" and "/index.html" both give the one index.html,
  // which Count has once.
  struct Case {
    const char* path;
    const char* type;
    const char* body;
  } cases[] = {{"/", "text/html; charset=utf-8", "<!doctype html><title>t</title>"},
               {"/index.html", "text/html; charset=utf-8", "<!doctype html><title>t</title>"},
               {"/js/app.js", "text/javascript; charset=utf-8", "export const x = 1;\n"},
               {"/app.css", "text/css; charset=utf-8", "body{}"}};
  for (const Case& c : cases) {
    httplib::Response res = Get(files, c.path);
    EXPECT_EQ(res.status, 200) << c.path;
    EXPECT_EQ(res.get_header_value("Content-Type"), c.type) << c.path;
    EXPECT_EQ(res.body, c.body) << c.path;
    // no-cache lets the browser keep a copy but makes it ask again before each use, which is where
    // the ETag and 304 come in.
    EXPECT_EQ(res.get_header_value("Cache-Control"), "no-cache");
    EXPECT_EQ(res.get_header_value("X-Content-Type-Options"), "nosniff");
    const std::string csp = res.get_header_value("Content-Security-Policy");
    EXPECT_NE(csp.find("script-src 'self'"), std::string::npos) << csp;
    EXPECT_NE(csp.find("default-src 'none'"), std::string::npos) << csp;
    EXPECT_EQ(csp.find("unsafe-inline"), std::string::npos) << csp;
    EXPECT_NE(csp.find("frame-ancestors 'none'"), std::string::npos) << csp;
  }
}

TEST_F(PageFiles, RevalidatesLeavesOutAndRefuses) {
  StaticFiles files;
  std::string error;
  ASSERT_TRUE(files.Load(dir_, &error)) << error;
  const std::string etag = Get(files, "/js/app.js").get_header_value("ETag");
  // Stops here on a missing tag: with an empty etag, Get would send no If-None-Match and the 304
  // check below would test nothing.
  ASSERT_EQ(etag.size(), 34u);
  EXPECT_EQ(Get(files, "/js/app.js", "GET", etag).status, 304);
  EXPECT_EQ(Get(files, "/js/app.js", "GET", "\"other\"").status, 200);
  EXPECT_NE(Get(files, "/app.css").get_header_value("ETag"), etag);
  // Dot files, unknown extensions, links, paths outside and other methods.
  for (const char* p : {"/.secret.js", "/notes.txt", "/js/passwd.js", "/../etc/passwd",
                        "/js/../index.html", "/missing.js"}) {
    // Get also expects ServeStatic to return true, so these are answered with 404 and not passed
    // on. "/js/../index.html" would resolve to a served file, yet it is refused too.
    EXPECT_EQ(Get(files, p).status, 404) << p;
  }
  // "/" answers GET with 200, so the 405 comes from the method and not from the path.
  EXPECT_EQ(Get(files, "/", "POST").status, 405);
  EXPECT_EQ(Get(files, "/", "PUT").status, 405);
  EXPECT_EQ(Get(files, "/", "HEAD").status, 200);  // the front leaves out the body
  // API paths are not the page's.
  httplib::Request api;
  api.method = "GET";
  api.path = "/webapi/query.cgi";
  httplib::Response res;
  // Called directly because Get expects true; false here leaves the request to some other handler.
  EXPECT_FALSE(ServeStatic(files, api, res));
}

TEST_F(PageFiles, LoadFailsWithoutIndexOrFolder) {
  StaticFiles files;
  std::string error;
  // SetUp wrote index.html, so it is removed before Load looks at the folder.
  unlink((dir_ + "/index.html").c_str());
  EXPECT_FALSE(files.Load(dir_, &error));
  EXPECT_NE(error.find("index.html"), std::string::npos);
  EXPECT_FALSE(files.Load(dir_ + "/none", &error));
}

TEST(SameOrigin, RefusesRequestsOfOtherSites) {
  struct Case {
    const char* origin;  // null: header absent
    const char* fetchSite;
    bool tls;  // the server's scheme is https
    bool crossSite;
  } cases[] = {
      {nullptr, nullptr, false, false},                        // tanectl, curl
      {"http://127.0.0.1:5000", nullptr, false, false},        // the page itself
      {"HTTP://127.0.0.1:5000", "same-origin", false, false},  // scheme and host case-blind
      {nullptr, "none", false, false},                         // typed into the address bar
      {"http://evil.example", nullptr, false, true},           // a form on another site
      {"null", nullptr, false, true},                          // a sandboxed or file page
      {"http://127.0.0.1:5001", nullptr, false, true},         // another port is another origin
      {"https://127.0.0.1:5000", nullptr, false, true},        // another scheme
      {nullptr, "cross-site", false, true},                    // GET from another site
      {nullptr, "same-site", false, true},                     // a sibling sub-domain
      {"http://127.0.0.1:5000", "cross-site", false, true},    // both must agree
      {"https://127.0.0.1:5000", nullptr, true, false},        // the page over TLS
      {"http://127.0.0.1:5000", nullptr, true, true},          // a plain page, same host:port
      {"https://evil.example", nullptr, true, true},
  };
  for (const Case& c : cases) {
    httplib::Request req;
    // The same Host for each row, so the outcome depends only on Origin, Sec-Fetch-Site and the
    // scheme.
    req.headers.emplace("Host", "127.0.0.1:5000");
    // A null pointer leaves the header out, unlike the row whose Origin is the text "null", which
    // is cross-site.
    if (c.origin) req.headers.emplace("Origin", c.origin);
    if (c.fetchSite) req.headers.emplace("Sec-Fetch-Site", c.fetchSite);
    EXPECT_EQ(IsCrossSite(req, c.tls), c.crossSite)
        << (c.origin ? c.origin : "-") << " " << (c.fetchSite ? c.fetchSite : "-") << " tls "
        << c.tls;
  }
  httplib::Request noHost;
  noHost.headers.emplace("Origin", "http://127.0.0.1:5000");
  // With an Origin but no Host there is nothing to compare it with, so the request counts as
  // cross-site under either scheme.
  EXPECT_TRUE(IsCrossSite(noHost, false));
  EXPECT_TRUE(IsCrossSite(noHost, true));
}

}  // namespace
