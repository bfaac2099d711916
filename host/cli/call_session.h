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
};

class CallSession {
 public:
  explicit CallSession(CallConnection conn);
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
  std::string cookie_;  // "id=..."
  std::string token_;   // the session's token, sent in X-Session-Token
};

}  // namespace host
}  // namespace tane
