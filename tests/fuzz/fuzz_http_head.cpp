// The request head as the server reads it: Beast's parser and the fold scan fed the bytes
// in two pieces (cut where the input's first byte says; what the parser takes of the first
// is gone from the second, as from the connection's buffer) must take the same head as when
// fed them at once, and a head that is taken names a target the routes can use, a Host of
// the server's and a body length that is a plain number.
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>

#include "http_head.h"

namespace {

namespace http = boost::beast::http;

struct Read {
  bool refused = false;  // the parser's error, or a folded line: answered 400
  bool done = false;
  size_t used = 0;
  int status = -1;
  std::string target, host;
  uint64_t length = 0;
};

// Feeds data[0, cut) and then all of it, as the connection does when a read ends at cut.
Read Parse(std::string_view data, size_t cut) {
  Read r;
  http::request_parser<http::empty_body> parser;
  parser.header_limit(8192);
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  tane::host::FoldScan scan;
  size_t start = 0;  // what the parser took so far, gone from the connection's buffer
  for (size_t have : {cut, data.size()}) {
    std::string_view part = data.substr(start, have - start);
    if (!scan.Feed(part)) {
      r.refused = true;
      return r;
    }
    boost::beast::error_code ec;
    size_t n = parser.put(boost::asio::buffer(part.data(), part.size()), ec);
    start += n;
    scan.Consumed(n);
    if (ec == http::error::need_more) continue;
    if (ec) {
      r.refused = true;
      return r;
    }
    r.used = start;
    r.done = parser.is_header_done();
    if (r.done) break;
  }
  if (!r.done) return r;
  tane::host::HostNames hosts;
  hosts.names = {"127.0.0.1", "localhost"};
  httplib::Request req;
  r.status = tane::host::ReadHead(parser.get(), hosts, "127.0.0.1", &req);
  r.target = req.target;
  r.host = req.get_header_value("Host");
  if (parser.content_length()) r.length = *parser.content_length();
  if (r.status == 0) {
    if (req.target.empty() || (req.target[0] != '/' && req.target != "*")) std::abort();
    if (req.method.empty() || req.path.find('?') != std::string::npos) std::abort();
    if (!hosts.Accepts(r.host) && !r.host.empty()) std::abort();
    std::string cl = req.get_header_value("Content-Length");
    if (cl.find_first_not_of("0123456789") != std::string::npos) std::abort();
  }
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const size_t cut = text.empty() ? 0 : data[0] % (text.size() + 1);
  Read whole = Parse(text, text.size()), split = Parse(text, cut);
  // A head cut short may be refused sooner or later (the parser looks at the start line
  // once it has one), but never taken one way and refused the other, or taken differently.
  const bool wholeTaken = whole.done && !whole.refused, splitTaken = split.done && !split.refused;
  if ((wholeTaken && split.refused) || (splitTaken && whole.refused)) std::abort();
  if (wholeTaken && splitTaken &&
      (whole.used != split.used || whole.status != split.status || whole.target != split.target ||
       whole.length != split.length)) {
    std::abort();
  }
  return 0;
}
