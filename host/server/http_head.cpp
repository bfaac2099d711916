// The checks of a request head that Boost.Beast leaves to the application: a scan of the
// raw head for folded lines, the Host rules (one, naming one of the server's names), the
// framing of the body, and the target taken as its path.
#include "http_head.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <boost/beast/http/status.hpp>
#include <cctype>

#include "caseless.h"

namespace tane {
namespace host {
namespace http = boost::beast::http;

// Each call must pass the head from its first byte, with new bytes only appended: pos_ remembers
// how far the last call got, so nothing is scanned twice. Once a folded line is seen, every later
// call returns false as well.
bool FoldScan::Feed(std::string_view data) {
  while (!done_ && pos_ < data.size()) {
    const char c = data[pos_++];
    if (lineStart_) {
      lineStart_ = false;
      if (c == ' ' || c == '\t') folded_ = true;
    }
    // eol_ tracks progress towards the blank line: 1 after CR, 2 after CRLF, 3 after CRLF CR. The
    // LF that follows 3 ends the head, and done_ then keeps body bytes in the same buffer from
    // being taken for header lines.
    if (c == '\r') {
      eol_ = eol_ == 2 ? 3 : 1;
    } else if (c == '\n' && eol_ == 1) {
      eol_ = 2;
      lineStart_ = true;
    } else if (c == '\n' && eol_ == 3) {
      done_ = true;
    } else {
      eol_ = 0;
    }
  }
  return !folded_;
}

namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char matters: tolower is undefined for negative values, which bytes above
  // 127 are where char is signed.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The host of a Host value or an authority, without its port; "" when malformed.
std::string HostPart(std::string_view v) {
  if (v.empty()) return "";
  std::string_view host = v;
  if (v[0] == '[') {
    size_t close = v.find(']');
    if (close == std::string_view::npos) return "";
    // The brackets stay in the result, since ServerHostNames stores IPv6 addresses with them:
    // "[::1]:8080" gives "[::1]".
    host = v.substr(0, close + 1);
    std::string_view rest = v.substr(close + 1);
    if (!rest.empty() && rest[0] != ':') return "";
  } else {
    size_t colon = v.find(':');
    if (colon != std::string_view::npos) host = v.substr(0, colon);
  }
  // Searching from the end of the host skips the colons inside a bracketed address. An IPv6
  // address without brackets fails here: "::1" has an empty host and the "port" ":1", which is not
  // all digits.
  size_t colon = v.find(':', host.size());
  if (colon != std::string_view::npos) {
    std::string_view port = v.substr(colon + 1);
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos) {
      return "";
    }
  }
  for (char c : host) {
    unsigned char u = static_cast<unsigned char>(c);
    if (!(std::isalnum(u) || c == '.' || c == '-' || c == '_' || c == '[' || c == ']' || c == ':' ||
          c == '%')) {
      return "";
    }
  }
  return host.empty() ? "" : Lower(host);
}

}  // namespace

// The port plays no part in the match. HostPart lowers the name, so the entries of names must be
// lower case already.
bool HostNames::Accepts(std::string_view host) const {
  const std::string h = HostPart(host);
  if (h.empty()) return false;
  return std::find(names.begin(), names.end(), h) != names.end();
}

std::vector<std::string> ServerHostNames(const std::string& listen,
                                         const std::vector<std::string>& extra) {
  std::vector<std::string> names;
  // Lowers each name and drops duplicates, so the interface loop may offer an address that is
  // already listed.
  auto add = [&names](const std::string& n, bool v6) {
    std::string name = Lower(v6 ? "[" + n + "]" : n);
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  };
  in6_addr a6{};
  in_addr a4{};
  const bool v6 = inet_pton(AF_INET6, listen.c_str(), &a6) == 1;
  const bool v4 = !v6 && inet_pton(AF_INET, listen.c_str(), &a4) == 1;
  const bool wildcard =
      (v4 && a4.s_addr == htonl(INADDR_ANY)) || (v6 && IN6_IS_ADDR_UNSPECIFIED(&a6));
  const bool loopback =
      (v4 && (ntohl(a4.s_addr) >> 24) == 127) || (v6 && IN6_IS_ADDR_LOOPBACK(&a6));
  if (!wildcard) add(listen, v6);
  if (loopback || wildcard) add("localhost", false);
  if (wildcard) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
      // The addresses are those present at this call; one gained later is not in the list.
      for (ifaddrs* i = list; i; i = i->ifa_next) {
        // An interface without an address has a null ifa_addr.
        if (!i->ifa_addr) continue;
        char text[INET6_ADDRSTRLEN] = "";
        if (i->ifa_addr->sa_family == AF_INET) {
          inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text,
                    sizeof(text));
          add(text, false);
        } else if (i->ifa_addr->sa_family == AF_INET6) {
          inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(i->ifa_addr)->sin6_addr, text,
                    sizeof(text));
          add(text, true);
        }
      }
      freeifaddrs(list);
    }
    char host[256] = "";
    // One byte is held back so the zeroed buffer stays terminated even if a long name is cut.
    if (gethostname(host, sizeof(host) - 1) == 0 && host[0]) {
      add(host, false);
      add(std::string(host) + ".local", false);
    }
  }
  // Added without brackets, so an IPv6 address among the extra names must bring its own.
  for (const std::string& n : extra) add(n, false);
  return names;
}

// Returns 0 with req filled, or the status to refuse with. The header loop can still refuse after
// req is partly filled, so req is to be used only on 0.
int ReadHead(const BeastHead& head, const HostNames& hosts, const std::string& peer,
             httplib::Request* req) {
  if (head.version() != 11 && head.version() != 10) return 505;
  const size_t hostCount = head.count(http::field::host);
  // HTTP/1.0 may leave Host out; HTTP/1.1 must send exactly one.
  if (hostCount > 1 || (hostCount == 0 && head.version() == 11)) return 400;
  if (head.count(http::field::content_length) > 1) return 400;
  auto length = head.find(http::field::content_length);
  // A list such as "5, 5" is refused like a repeated field, so the body has a single length.
  if (length != head.end() && length->value().find(',') != std::string_view::npos) return 400;
  // A body is framed by Content-Length alone; any transfer coding, chunked included, is answered
  // 411.
  if (head.count(http::field::transfer_encoding) > 0) return 411;
  std::string_view target(head.target().data(), head.target().size());
  std::string authority;
  if (StartsCaseless(target, "http://") || StartsCaseless(target, "https://")) {
    // Absolute form: its authority stands for Host, its path is the target.
    size_t start = target.find("//") + 2;
    size_t slash = target.find_first_of("/?", start);
    authority = std::string(target.substr(start, slash - start));
    if (authority.empty() || authority.find('@') != std::string::npos) return 400;
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
    if (target[0] == '?') return 400;
  } else if (target.empty() || (target[0] != '/' && target != "*")) {
    return 400;
  }
  std::string host =
      hostCount ? std::string(head[http::field::host].data(), head[http::field::host].size()) : "";
  // Host must be well formed even when an absolute target's authority is about to replace it.
  if (hostCount && HostPart(host).empty()) return 400;
  if (!authority.empty()) host = authority;
  if (!host.empty() && !hosts.Accepts(host)) return 421;

  req->method = std::string(head.method_string().data(), head.method_string().size());
  req->target = std::string(target);
  req->version = head.version() == 11 ? "HTTP/1.1" : "HTTP/1.0";
  // Without a "?" find gives npos and the whole target is the path. No percent-decoding is done
  // here.
  req->path = req->target.substr(0, req->target.find('?'));
  req->remote_addr = peer;
  for (const auto& f : head) {
    std::string name(f.name_string().data(), f.name_string().size());
    std::string value(f.value().data(), f.value().size());
    // A NUL would cut the value short where it is read as C text.
    if (name.find('\0') != std::string::npos || value.find('\0') != std::string::npos) return 400;
    // Code that reads Host later sees the same authority that was checked above.
    if (!authority.empty() && f.name() == http::field::host) value = authority;
    req->headers.emplace(std::move(name), std::move(value));
  }
  return 0;
}

// Returns 0 when the method may go on, and sets allow only with 405. HEAD on "/webapi/x" gives 405
// with "GET, POST", POST on "/index.html" gives 405 with "GET, HEAD", and an unknown method, or
// "get" in lower case, gives 501.
int MethodStatus(const std::string& method, const std::string& path, std::string* allow) {
  const bool api = path.rfind("/webapi/", 0) == 0;
  if (method == "GET" || (api ? method == "POST" : method == "HEAD")) return 0;
  static const char* const kKnown[] = {"GET",     "HEAD",    "POST",  "PUT",  "DELETE",
                                       "CONNECT", "OPTIONS", "TRACE", "PATCH"};
  for (const char* m : kKnown) {
    if (method == m) {
      *allow = api ? "GET, POST" : "GET, HEAD";
      return 405;
    }
  }
  return 501;
}

const char* StatusText(int status) {
  // Beast's reason phrases are string literals, so data() is NUL-terminated and stays valid for
  // the whole run.
  return http::obsolete_reason(static_cast<http::status>(status)).data();
}

}  // namespace host
}  // namespace tane
