// Accept-Encoding negotiation and gzip compression of answers.
#include "http_gzip.h"

#include <strings.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>

#include "caseless.h"

namespace tane {
namespace host {

namespace {

// The result is a view into s, so it lives only as long as the caller's text; a string of blanks
// gives an empty view.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The q-value of one element's parameters ("; q=0.5"); 1 when none, 0 when malformed.
double QValue(std::string_view params) {
  while (!params.empty()) {
    size_t semi = params.find(';');
    std::string_view p = Trim(params.substr(0, semi));
    params = semi == std::string_view::npos ? std::string_view() : params.substr(semi + 1);
    // Parameters other than q are skipped, so "level=1;q=0.5" still gives 0.5.
    if (p.size() < 2 || (p[0] != 'q' && p[0] != 'Q') || p[1] != '=') continue;
    std::string text(Trim(p.substr(2)));
    char* end = nullptr;
    double q = std::strtod(text.c_str(), &end);
    // strtod stops at the first character it can't use, so "0.5x" leaves end on the x and counts
    // as malformed. Empty text needs its own test, since end then already points at the NUL. The
    // range test is written negated so that a NaN fails it too.
    if (text.empty() || *end != '\0' || !(q >= 0 && q <= 1)) return 0;
    return q;
  }
  return 1;
}

}  // namespace

bool AcceptsGzip(std::string_view value) {
  // -1 means not named, which must stay distinct from a q-value of 0: "gzip;q=0, *" ends with gzip
  // 0 and star 1 and is refused, while "br, *;q=0.1" leaves gzip at -1 and is accepted through the
  // star.
  double gzip = -1, star = -1;
  while (!value.empty()) {
    size_t comma = value.find(',');
    std::string_view item = value.substr(0, comma);
    value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
    size_t semi = item.find(';');
    std::string_view coding = Trim(item.substr(0, semi));
    double q = QValue(semi == std::string_view::npos ? std::string_view() : item.substr(semi + 1));
    if (EqualsCaseless(coding, "gzip") || EqualsCaseless(coding, "x-gzip")) {
      gzip = std::max(gzip, q);
    } else if (coding == "*") {
      star = std::max(star, q);
    }
  }
  return gzip >= 0 ? gzip > 0 : star > 0;
}

bool CompressibleType(std::string_view type) {
  static const char* const kTypes[] = {
      "text/",           "application/json", "application/javascript",
      "application/xml", "image/svg+xml",    "image/x-icon"};
  // Matched as prefixes, so parameters do no harm: "text/html; charset=utf-8" matches "text/".
  for (const char* t : kTypes) {
    if (StartsCaseless(type, t)) return true;
  }
  return false;
}

bool GzipBytes(std::string_view data, int level, std::string* out) {
  z_stream z{};
  // 15 + 16: a gzip wrapper around a 32 KiB window.
  if (deflateInit2(&z, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  constexpr size_t kPiece = 64 * 1024;
  out->clear();
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  size_t left = data.size();
  int rc = Z_OK;
  do {
    // zlib counts input in a 32-bit uInt, so data is fed in pieces of at most 1 GiB. The last
    // piece carries Z_FINISH; empty data is its own last piece and still yields a complete gzip
    // stream.
    const uInt take = static_cast<uInt>(std::min<size_t>(left, 1u << 30));
    z.avail_in = take;
    const int flush = take == left ? Z_FINISH : Z_NO_FLUSH;
    do {
      size_t had = out->size();
      out->resize(had + kPiece);
      // Set again on each round, as the resize may have moved the string's buffer.
      z.next_out = reinterpret_cast<Bytef*>(&(*out)[had]);
      z.avail_out = static_cast<uInt>(kPiece);
      rc = deflate(&z, flush);
      // Cuts the string back to the bytes deflate really wrote, so the next round appends right
      // after them.
      out->resize(had + kPiece - z.avail_out);
    } while (rc == Z_OK && (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END)));
    left -= take - z.avail_in;
  } while (rc == Z_OK && left > 0);
  deflateEnd(&z);
  // Only Z_STREAM_END means the gzip trailer is out; on false, out may hold a partial stream.
  return rc == Z_STREAM_END;
}

void CompressAnswer(const httplib::Request& req, httplib::Response& res) {
  if (req.path == "/webapi/auth.cgi" || res.body.empty() || res.has_header("Content-Encoding") ||
      res.has_header("Content-Disposition") ||
      !CompressibleType(res.get_header_value("Content-Type"))) {
    return;
  }
  // Set before the size and Accept-Encoding tests, so the uncompressed form carries it too: a
  // cache must not hand one client's form to another.
  res.set_header("Vary", "Accept-Encoding");
  if (res.body.size() < kGzipMinBytes || res.body.size() > kGzipMaxBytes ||
      !AcceptsGzip(req.get_header_value("Accept-Encoding"))) {
    return;
  }
  // Level 1: an answer is compressed at every call, and on JSON it already takes most of
  // what a higher level would.
  std::string gz;
  if (!GzipBytes(res.body, 1, &gz) || gz.size() >= res.body.size()) return;
  res.body = std::move(gz);
  res.set_header("Content-Encoding", "gzip");
}

}  // namespace host
}  // namespace tane
