// What a client may negotiate: TLS 1.2 and 1.3 only; for 1.2 the ECDHE/DHE suites with
// AES-GCM or ChaCha20-Poly1305 (1.3 has only such suites). A client that offers nothing of
// that is refused in the handshake.
#include "tls_context.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace tane {
namespace host {
namespace {

constexpr char kCiphers12[] =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:"
    "DHE-RSA-AES128-GCM-SHA256:DHE-RSA-AES256-GCM-SHA384";
constexpr unsigned char kSessionContext[] = "tane-webapi";

// The last OpenSSL error as text, the queue emptied.
std::string OpenSslError() {
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return "unknown error";
  char text[256];
  ERR_error_string_n(e, text, sizeof(text));
  return text;
}

}  // namespace

std::unique_ptr<boost::asio::ssl::context> MakeTlsContext(const std::string& certFile,
                                                          const std::string& keyFile,
                                                          std::string* error) {
  namespace ssl = boost::asio::ssl;
  std::unique_ptr<ssl::context> ctx(new ssl::context(ssl::context::tls_server));
  SSL_CTX* h = ctx->native_handle();
  SSL_CTX_set_options(h, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION |
                             SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_SINGLE_DH_USE |
                             SSL_OP_SINGLE_ECDH_USE);
  if (SSL_CTX_set_min_proto_version(h, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_cipher_list(h, kCiphers12) != 1 || SSL_CTX_set_dh_auto(h, 1) != 1 ||
      SSL_CTX_set_session_id_context(h, kSessionContext, sizeof(kSessionContext) - 1) != 1) {
    *error = "TLS settings: " + OpenSslError();
    return nullptr;
  }
  if (SSL_CTX_use_certificate_chain_file(h, certFile.c_str()) != 1) {
    *error = "certificate " + certFile + ": " + OpenSslError();
    return nullptr;
  }
  if (SSL_CTX_use_PrivateKey_file(h, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
    *error = "key " + keyFile + ": " + OpenSslError();
    return nullptr;
  }
  if (SSL_CTX_check_private_key(h) != 1) {
    *error = "key " + keyFile + " does not match certificate " + certFile;
    ERR_clear_error();
    return nullptr;
  }
  return ctx;
}

}  // namespace host
}  // namespace tane
