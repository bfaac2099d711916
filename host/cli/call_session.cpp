// tanectl's login session: the password read from TANECTL_PASSWORD or the first line of
// standard input, the login posted to auth.cgi, the session cookie and token kept from its
// answer and sent with every call, and the logout at the end.
#include "call_session.h"

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <utility>

#include "tane/base/json.h"

namespace tane {
namespace host {
namespace {

std::string ReadPassword() {
  if (const char* env = std::getenv("TANECTL_PASSWORD")) return env;
  std::string line;
  std::getline(std::cin, line);
  // getline drops only the '\n', so a line ending in CRLF would leave '\r' in the password.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// "id=<value>" (plain HTTP) or "__Host-id=<value>" (TLS) from a Set-Cookie header value,
// or "".
std::string SessionCookie(const std::string& setCookie) {
  if (setCookie.compare(0, 3, "id=") != 0 && setCookie.compare(0, 10, "__Host-id=") != 0) {
    return "";
  }
  return setCookie.substr(0, setCookie.find(';'));
}

// The verification of the server's certificate by its pinned fingerprint (arg: the
// normalised fingerprint): the leaf certificate's SHA-256 must be it; the chain and the
// name are not looked at (a self-signed certificate has neither).
int VerifyPinned(X509_STORE_CTX* store, void* arg) {
  const std::string& pin = *static_cast<const std::string*>(arg);
  X509* leaf = X509_STORE_CTX_get0_cert(store);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (!leaf || X509_digest(leaf, EVP_sha256(), digest, &size) != 1) return 0;
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  if (hex == pin) return 1;
  X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
  return 0;
}

}  // namespace

std::string NormalFingerprint(const std::string& text) {
  std::string hex;
  for (char c : text) {
    if (c == ':') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return "";
    hex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return hex.size() == 64 ? hex : "";
}

CallSession::CallSession(CallConnection conn) : conn_(std::move(conn)) {
  if (conn_.account.empty()) {
    const char* env = std::getenv("TANECTL_ACCOUNT");
    conn_.account = env ? env : "admin";
  }
  client_.reset(new httplib::Client(conn_.url));
  client_->set_read_timeout(3600, 0);
  const bool https = conn_.url.compare(0, 8, "https://") == 0;
  if ((!conn_.ca.empty() || !conn_.fingerprint.empty()) && !https) {
    std::fprintf(stderr, "tanectl: --ca and --fingerprint are for an https:// URL\n");
    valid_ = false;
  } else if (!conn_.ca.empty() && !conn_.fingerprint.empty()) {
    std::fprintf(stderr, "tanectl: give --ca or --fingerprint, not both\n");
    valid_ = false;
  } else if (!conn_.fingerprint.empty()) {
    pin_ = NormalFingerprint(conn_.fingerprint);
    SSL_CTX* ctx = client_->ssl_context();
    if (pin_.empty() || !ctx) {
      std::fprintf(stderr, "tanectl: --fingerprint takes the 64 hex digits of a SHA-256\n");
      valid_ = false;
    } else {
      // The library's own check (authorities and name) is replaced by the pin: the
      // handshake fails unless the certificate is the one named.
      client_->enable_server_certificate_verification(false);
      SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
      SSL_CTX_set_cert_verify_callback(ctx, VerifyPinned, &pin_);
    }
  } else if (!conn_.ca.empty()) {
    client_->set_ca_cert_path(conn_.ca);
  }
}

bool CallSession::Login() {
  httplib::Params form{{"method", "login"}, {"account", conn_.account}};
  form.emplace("passwd", ReadPassword());
  if (!valid_) return false;
  auto res = client_->Post("/webapi/auth.cgi", form);
  if (!res) {
    std::fprintf(stderr, "tanectl: cannot reach %s (%s)\n", conn_.url.c_str(),
                 httplib::to_string(res.error()).c_str());
    if (res.error() == httplib::Error::SSLServerVerification || !pin_.empty()) {
      std::fprintf(stderr,
                   "tanectl: the server's certificate was not accepted (--ca FILE or "
                   "--fingerprint SHA256 names the one to trust)\n");
    }
    return false;
  }
  cookie_ = SessionCookie(res->get_header_value("Set-Cookie"));
  // The session's token, sent with the cookie on every call.
  Json::Value env;
  if (tane::ParseJson(res->body, &env) && env["data"]["token"].isString()) {
    token_ = env["data"]["token"].asString();
  }
  if (res->status != 200 || cookie_.empty() || token_.empty()) {
    // An answer that carries a session token is not printed: the token is a secret.
    std::fprintf(
        stderr, "tanectl: login refused (HTTP %d): %s\n", res->status,
        token_.empty() ? res->body.c_str() : "(answer not shown: it holds a session token)");
    token_.clear();
    return false;
  }
  return true;
}

bool CallSession::Call(const httplib::MultipartFormDataItems& items, int* status, std::string* type,
                       std::string* body) {
  httplib::Headers headers{{"Cookie", cookie_}, {"X-Session-Token", token_}};
  auto res = client_->Post("/webapi/entry.cgi", headers, items);
  if (!res) {
    std::fprintf(stderr, "tanectl: request failed (%s)\n", httplib::to_string(res.error()).c_str());
    return false;
  }
  *status = res->status;
  *type = res->get_header_value("Content-Type");
  *body = res->body;
  return true;
}

void CallSession::Logout() {
  if (cookie_.empty()) return;
  httplib::Headers headers{{"Cookie", cookie_}, {"X-Session-Token", token_}};
  client_->Post("/webapi/auth.cgi", headers, httplib::Params{{"method", "logout"}});
  cookie_.clear();
  token_.clear();
}

}  // namespace host
}  // namespace tane
