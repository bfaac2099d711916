// A request head as the server takes it: what the HTTP parser (Boost.Beast) reads, and the
// rules it leaves to the application. Beast joins folded header lines and takes repeated
// equal Content-Length fields; both are refused here, as are a missing or repeated Host, a
// Host that names none of the server's names (DNS rebinding) and a body framed by
// Transfer-Encoding. An absolute-form target is taken as its path, its authority as Host.
#pragma once

#include <httplib.h>

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/empty_body.hpp>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tane {
namespace host {

// Finds obsolete line folding (a header line starting with a space or tab) in a request
// head as it arrives, going on from where the last call stopped (linear in the head).
class FoldScan {
 public:
  // Scans the bytes of data not scanned yet: data is what is buffered of the head (and
  // maybe more), less what Consumed took from its front. Stops at the head's end (an empty
  // line). False once a folded line is seen.
  bool Feed(std::string_view data);
  // The parser took n bytes from the front of the buffer.
  void Consumed(size_t n) { pos_ -= n < pos_ ? n : pos_; }
  void Reset() { *this = FoldScan(); }

 private:
  size_t pos_ = 0;
  bool lineStart_ = false;  // the previous bytes were a line's CRLF
  bool done_ = false;
  bool folded_ = false;
  int eol_ = 0;  // CR LF CR LF matched so far
};

using BeastHead = boost::beast::http::request_header<>;

// The names a Host field may carry (without port, lower case; IPv6 addresses in brackets).
struct HostNames {
  std::vector<std::string> names;
  bool Accepts(std::string_view host) const;  // host with or without its ":port"
};

// The names of a server listening on listen: that address, "localhost" for a loopback one,
// every address of the machine and its host name for a wildcard one; and extra.
std::vector<std::string> ServerHostNames(const std::string& listen,
                                         const std::vector<std::string>& extra);

// The outcome of reading a head: 0 to go on, else the status to answer with (the
// connection closes after it).
int ReadHead(const BeastHead& head, const HostNames& hosts, const std::string& peer,
             httplib::Request* req);

// The status of a method the server has no route for: 405 for a method of HTTP's own
// registry (with *allow set), 501 for one it does not know. 0 when the method is served at
// path. HEAD is served where GET is, outside /webapi/.
int MethodStatus(const std::string& method, const std::string& path, std::string* allow);

// The status code as text and its reason phrase.
const char* StatusText(int status);

}  // namespace host
}  // namespace tane
