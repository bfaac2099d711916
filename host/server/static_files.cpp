// The admin page's files: loading, lookup and the answer with its headers.
#include "static_files.h"

#include <dirent.h>
#include <sodium.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "http_gzip.h"

namespace tane {
namespace host {

namespace {

// Kinds of content not listed fall back to default-src 'none'. form-action, frame-ancestors and
// base-uri have no such fallback, so they must be stated.
const char kPolicy[] =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
    "connect-src 'self'; form-action 'self'; frame-ancestors 'none'; base-uri 'none'";

// Content types by extension; a file of any other extension is not served.
const char* TypeOf(const std::string& name) {
  static const std::pair<const char*, const char*> kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".json", "application/json; charset=utf-8"}};
  for (const auto& t : kTypes) {
    size_t n = std::char_traits<char>::length(t.first);
    // The comparison is case-sensitive, and a name must be longer than its extension.
    if (name.size() > n && name.compare(name.size() - n, n, t.first) == 0) return t.second;
  }
  return nullptr;
}

// Made from the content alone, so an unchanged file keeps its tag over a restart and browsers'
// copies stay valid.
std::string Etag(const std::string& body) {
  unsigned char hash[16];
  crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(body.data()),
                     body.size(), nullptr, 0);
  char hex[sizeof hash * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, hash, sizeof hash);
  return std::string("\"") + hex + "\"";
}

// Keeps the gzip form of a file that compresses (at the highest level: it is made once).
void AddGzipForm(StaticFile* f) {
  if (f->body.size() < kGzipMinBytes || !CompressibleType(f->type)) return;
  std::string gz;
  // A gzip form that saves nothing is dropped; the empty gzipBody then tells ServeStatic to send
  // the plain one.
  if (!GzipBytes(f->body, 9, &gz) || gz.size() >= f->body.size()) return;
  f->gzipBody = std::move(gz);
  // The closing quote is cut off and put back after the suffix: "ab" becomes "ab-gz", quotes
  // included.
  f->gzipEtag = f->etag.substr(0, f->etag.size() - 1) + "-gz\"";
}

// If-None-Match: "*" or a list of entity tags, compared weakly (a W/ prefix is ignored).
bool MatchesNoneMatch(const std::string& field, const std::string& etag) {
  size_t at = 0;
  while (at < field.size()) {
    size_t comma = field.find(',', at);
    if (comma == std::string::npos) comma = field.size();
    size_t b = field.find_first_not_of(" \t", at);
    size_t e = field.find_last_not_of(" \t", comma - 1);
    // For an empty element b lies at or past the comma, so it is skipped. This also covers a comma
    // at 0, where comma - 1 wraps round and the search for e runs from the field's end.
    if (b != std::string::npos && b < comma && e >= b) {
      std::string tag = field.substr(b, e - b + 1);
      if (tag.compare(0, 2, "W/") == 0) tag.erase(0, 2);
      if (tag == "*" || tag == etag) return true;
    }
    at = comma + 1;
  }
  return false;
}

}  // namespace

// Calls itself for sub-folders, extending urlPrefix by each name. The root has depth 0, so files
// up to four folders down are loaded and deeper folders are passed over without an error. After a
// failure the other entries are still read, and *error keeps the last one reported.
bool StaticFiles::LoadDir(const std::string& dir, const std::string& urlPrefix, int depth,
                          std::string* error) {
  DIR* d = opendir(dir.c_str());
  if (!d) {
    *error = "cannot read " + dir;
    return false;
  }
  bool ok = true;
  while (struct dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name.empty() || name[0] == '.') continue;
    std::string path = dir + "/" + name;
    struct stat st;
    // lstat does not follow links, so a symbolic link is neither folder nor regular file below and
    // is left out.
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (depth < 4 && !LoadDir(path, urlPrefix + name + "/", depth + 1, error)) ok = false;
      continue;
    }
    const char* type = TypeOf(name);
    if (!S_ISREG(st.st_mode) || !type) continue;
    std::ifstream in(path, std::ios::binary);
    std::ostringstream body;
    body << in.rdbuf();
    // Tests the input stream and not body: inserting an empty file sets failbit on body only, and
    // such a file is still to be kept.
    if (!in) {
      *error = "cannot read " + path;
      ok = false;
      continue;
    }
    StaticFile f{type, "", body.str(), "", ""};
    f.etag = Etag(f.body);
    AddGzipForm(&f);
    files_[urlPrefix + name] = std::move(f);
  }
  closedir(d);
  return ok;
}

bool StaticFiles::Load(const std::string& dir, std::string* error) {
  // The old files go first, so a failed Load does not bring them back and may leave part of the
  // new ones.
  files_.clear();
  if (!LoadDir(dir, "/", 0, error)) return false;
  if (!files_.count("/index.html")) {
    *error = dir + " holds no index.html";
    return false;
  }
  return true;
}

// An exact lookup among the loaded names, without touching the disk. The pointer is into the map
// and holds until the next Load.
const StaticFile* StaticFiles::Find(const std::string& path) const {
  auto it = files_.find(path == "/" ? "/index.html" : path);
  return it == files_.end() ? nullptr : &it->second;
}

void AddPageHeaders(httplib::Response& res) {
  res.set_header("Content-Security-Policy", kPolicy);
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("Referrer-Policy", "no-referrer");
  res.set_header("X-Frame-Options", "DENY");
  res.set_header("Cross-Origin-Opener-Policy", "same-origin");
}

bool ServeStatic(const StaticFiles& files, const httplib::Request& req, httplib::Response& res) {
  // Only paths with the slash after webapi are handed back; "/webapi" itself is looked up as a
  // page file.
  if (req.path.rfind("/webapi/", 0) == 0) return false;
  // Set before the lookup so that the 404 and 405 answers carry them too.
  AddPageHeaders(res);
  const StaticFile* f = files.Find(req.path);
  if (!f) {
    res.status = 404;
    res.set_content("not found\n", "text/plain; charset=utf-8");
    return true;
  }
  // GET and HEAD (whose answer the HTTP front sends without its body).
  if (req.method != "GET" && req.method != "HEAD") {
    res.status = 405;
    res.set_header("Allow", "GET, HEAD");
    res.set_content("method not allowed\n", "text/plain; charset=utf-8");
    return true;
  }
  res.set_header("Cache-Control", "no-cache");
  const bool gzip = !f->gzipBody.empty() && AcceptsGzip(req.get_header_value("Accept-Encoding"));
  // Sent with the plain form as well, or a cache could give one client's form to a client that
  // asked for the other.
  if (!f->gzipBody.empty()) res.set_header("Vary", "Accept-Encoding");
  const std::string& etag = gzip ? f->gzipEtag : f->etag;
  res.set_header("ETag", etag);
  // The tag belongs to the chosen form, so a client that holds the plain copy but now accepts gzip
  // gets a 200. Without the header the field is empty and matches nothing.
  if (MatchesNoneMatch(req.get_header_value("If-None-Match"), etag)) {
    res.status = 304;
    return true;
  }
  res.status = 200;
  if (gzip) res.set_header("Content-Encoding", "gzip");
  res.set_content(gzip ? f->gzipBody : f->body, f->type);
  return true;
}

}  // namespace host
}  // namespace tane
