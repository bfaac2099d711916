// Same-origin test of an API request.
#include "same_origin.h"

#include <strings.h>

namespace tane {
namespace host {

bool IsCrossSite(const httplib::Request& req, bool tls) {
  if (req.has_header("Sec-Fetch-Site")) {
    const std::string site = req.get_header_value("Sec-Fetch-Site");
    if (site != "same-origin" && site != "none") return true;
  }
  if (!req.has_header("Origin")) return false;
  const std::string origin = req.get_header_value("Origin");
  const std::string host = req.get_header_value("Host");
  // The server's own origin is http://HOST, or https://HOST over TLS (HOST with its port).
  const std::string own = (tls ? "https://" : "http://") + host;
  return host.empty() || strcasecmp(origin.c_str(), own.c_str()) != 0;
}

}  // namespace host
}  // namespace tane
