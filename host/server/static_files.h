// The admin page's static files, read into memory when the server starts and served at "/"
// with their content type, an ETag, "Cache-Control: no-cache" (the names carry no version,
// so a browser revalidates each time and an upgrade is seen at once) and a strict
// Content-Security-Policy: scripts and styles from the page's own origin only, no inline
// script, no framing, requests to the own origin only. A file of a compressible type is
// also kept in its gzip form (made once, at load), sent to a client that takes gzip with
// its own ETag (the file's with "-gz"); every such file's answer says
// "Vary: Accept-Encoding". Ranges are not served: a Range field is ignored (200, whole).
#pragma once

#include <httplib.h>

#include <map>
#include <string>

namespace tane {
namespace host {

struct StaticFile {
  std::string type;  // Content-Type
  std::string etag;  // quoted
  std::string body;
  std::string gzipBody;  // empty when the file is not kept compressed
  std::string gzipEtag;  // quoted
};

class StaticFiles {
 public:
  // Reads the regular files of dir and of its sub-folders whose names end in a known
  // extension (.html .js .css .svg .png .ico .json); dot files and symbolic links are left
  // out. False (with *error) when dir cannot be read or holds no index.html.
  bool Load(const std::string& dir, std::string* error);
  // The file that a URL path names ("/" is "/index.html"); null when none.
  const StaticFile* Find(const std::string& path) const;
  size_t Count() const { return files_.size(); }

 private:
  bool LoadDir(const std::string& dir, const std::string& urlPrefix, int depth, std::string* error);
  std::map<std::string, StaticFile> files_;
};

// The headers every answer of the page carries (the policy above, nosniff, no referrer).
void AddPageHeaders(httplib::Response& res);

// Answers GET or HEAD of a page file: 200, 304 when If-None-Match names the ETag of the
// form that would be sent (or is "*"), 404 when
// no such file, 405 for another method. False when the path is none of the page's
// (/webapi/ paths), so that the caller routes it.
bool ServeStatic(const StaticFiles& files, const httplib::Request& req, httplib::Response& res);

}  // namespace host
}  // namespace tane
