// The API's defence against cross-site requests: a browser names the page that sent a
// request (Origin, Sec-Fetch-Site), and a request that another site's page sent is refused
// before it is routed, so a form posted from elsewhere cannot log in or call a method with
// the session cookie. Clients that are no browser (tanectl, curl) send neither header and
// are served as before.
#pragma once

#include <httplib.h>

namespace tane {
namespace host {

// True when the request comes from another origin: Sec-Fetch-Site is present and neither
// "same-origin" nor "none", or Origin is present and is not "http://" (tls: "https://") +
// the Host header.
bool IsCrossSite(const httplib::Request& req, bool tls);

}  // namespace host
}  // namespace tane
