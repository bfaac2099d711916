// One login session of tanectl against a tane-webapi server.
#pragma once

#include <httplib.h>

#include <memory>
#include <string>

namespace tane {
namespace host {

struct CallConnection {
  std::string url = "http://127.0.0.1:5000";
  std::string account;  // --account, else TANECTL_ACCOUNT, else "admin"
  // An https:// server's certificate is checked against the system's authorities, or
  // against the certificates of ca (--ca FILE), or, for a self-signed one, against its
  // SHA-256 fingerprint (--fingerprint: hex, colons optional). Only one of them.
  std::string ca;
  std::string fingerprint;
};

// The SHA-256 fingerprint text normalised to 64 lower-case hex digits; "" when it is none.
std::string NormalFingerprint(const std::string& text);

class CallSession {
 public:
  explicit CallSession(CallConnection conn);
  // false (with a message on standard error) when the connection options cannot be used:
  // --ca or --fingerprint with a plain http:// URL, both at once, or a bad fingerprint.
  bool Valid() const { return valid_; }
  // Reads the password (TANECTL_PASSWORD, else the first line of standard input) and logs
  // in. false (with a message on standard error) when refused.
  bool Login();
  // POSTs items to entry.cgi; status, content type and body of the answer.
  bool Call(const httplib::MultipartFormDataItems& items, int* status, std::string* type,
            std::string* body);
  void Logout();

 private:
  CallConnection conn_;
  std::unique_ptr<httplib::Client> client_;
  std::string cookie_;  // "id=..." or, over TLS, "__Host-id=..."
  std::string pin_;     // the normalised fingerprint the server's certificate must have
  bool valid_ = true;
  std::string token_;  // the session's token, sent in X-Session-Token
};

}  // namespace host
}  // namespace tane
