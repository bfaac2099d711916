// The server's HTTP/1.1 front, on Boost.Beast over Asio: one I/O thread holds every
// connection; an idle keep-alive connection or a slow client costs a descriptor and a small
// buffer, never a thread. A request's head is read first (Beast's parser, bounded) and
// checked before any byte of its body is read; only a complete request goes to a thread of
// the handler pool. Connections per client address are capped, and when the table is full
// the connection idle for the longest (kept alive, or without a complete head yet) is
// closed to make room.
//
// Plain HTTP, or TLS once UseTls is given a certificate: then every connection begins with
// a handshake (under the request deadline) and all of its bytes go through Asio's OpenSSL
// stream; a client that speaks plain HTTP to it fails the handshake and is closed.
#pragma once

#include <httplib.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tane {
namespace host {

struct FrontOptions {
  size_t maxRequestBytes = 16u << 20;  // a body
  size_t maxHeadBytes = 64u << 10;     // the request line and header fields
  int threads = 32;                    // the handler pool
  int requestTimeoutSec = 30;          // from a request's first byte to its last
  int writeTimeoutSec = 30;            // one whole answer, however slowly it is read
  int idleTimeoutSec = 60;             // a keep-alive connection waiting for its next request
  int maxPerAddress = 128;             // connections of one client address
  int maxConnections = 4096;
  // The names and addresses a request's Host may name (lower case, no port); others are 421.
  std::vector<std::string> hostNames;
  // A body larger than spoolAbove, of a request its head check lets spool, is written to an
  // unlinked file of spoolDir as it arrives, and handed on mapped from there.
  std::string spoolDir;
  size_t spoolAbove = 1u << 20;
};

// What a head check decides beside its answer.
struct HeadVerdict {
  int delayMs = 0;  // the refusal is held back that long, without a thread
  // A logged-in call: its large body may go to a spool file, and it goes before requests
  // without a session in the pool's queue.
  bool loggedIn = false;
};

// Looks at a request whose head is read, before its body is: true to go on; false with res
// filled to answer it without reading its body (the connection closes after the answer when
// there is a body). Runs on the I/O thread: quick.
using HeadCheck =
    std::function<bool(const httplib::Request& head, httplib::Response& res, HeadVerdict* v)>;
// Answers a complete request; its body is body (also in req.body, unless it was spooled).
using Handler =
    std::function<void(httplib::Request& req, std::string_view body, httplib::Response& res)>;
// Fills the body of an error the front answers itself (400, 408, 411, 413...), res.status set.
using ErrorBody = std::function<void(httplib::Response& res)>;

class HttpFront {
 public:
  HttpFront(FrontOptions options, HeadCheck check, Handler handler, ErrorBody errorBody);
  ~HttpFront();
  HttpFront(const HttpFront&) = delete;
  HttpFront& operator=(const HttpFront&) = delete;
  // Serves TLS with the PEM certificate chain and key (tls_context.h); before Run. False
  // with *error when they cannot be used.
  bool UseTls(const std::string& certFile, const std::string& keyFile, std::string* error);
  // Binds addr:port (0: a free port). The bound port, or -1.
  int Bind(const std::string& addr, int port);
  // Serves until Stop; false when the loop cannot run.
  bool Run();
  // Ends Run: no new requests; requests being handled are answered first, for a few
  // seconds at most. Any thread.
  void Stop();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace host
}  // namespace tane
