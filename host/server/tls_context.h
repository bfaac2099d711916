// The server's TLS settings: Asio's OpenSSL context with the certificate chain and key, TLS
// 1.2 at least, forward-secret AEAD ciphers only, no compression, no renegotiation.
#pragma once

#include <boost/asio/ssl/context.hpp>
#include <memory>
#include <string>

namespace tane {
namespace host {

// The context for certFile (PEM chain, the server's certificate first) and keyFile (PEM),
// or null with *error telling what failed (a file, the key not matching the certificate).
std::unique_ptr<boost::asio::ssl::context> MakeTlsContext(const std::string& certFile,
                                                          const std::string& keyFile,
                                                          std::string* error);

}  // namespace host
}  // namespace tane
