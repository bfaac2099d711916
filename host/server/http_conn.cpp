// One connection of the front: with TLS, makes the handshake first; waits for a request
// without a deadline of its own beyond the idle one, reads its head through Beast's parser (which
// goes on from where it stopped), checks it, reads the body (to memory, or to a spool file for a
// call that may) and hands the request to the pool; its answer is written by http_answer.cpp.
#include "http_conn.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>
#include <limits>

namespace tane {
namespace host {
namespace http = boost::beast::http;

namespace {

constexpr size_t kChunk = 64 * 1024;    // a read of a body
constexpr size_t kHeadRead = 4 * 1024;  // a read of a head: most heads fit in one

}  // namespace

Conn::Conn(HttpFront::Impl& front, tcp::socket socket, std::string address)
    : addr(std::move(address)), f_(front), sock_(std::move(socket)), timer_(front.io) {
  if (f_.tls) tls_.reset(new asio::ssl::stream<tcp::socket&>(sock_, *f_.tls));
}

void Conn::Start() {
  if (!tls_) {
    WaitRequest();
    return;
  }
  // Until its handshake is done a connection may be closed to make room, as an idle one.
  f_.MarkIdle(this);
  Arm(std::chrono::seconds(f_.opt.requestTimeoutSec));
  tls_->async_handshake(asio::ssl::stream_base::server,
                        [self = shared_from_this()](boost::system::error_code ec) {
                          if (self->closed_) return;
                          if (ec) {  // plain HTTP, an old protocol, no cipher in common...
                            self->Close();
                            return;
                          }
                          self->WaitRequest();
                        });
}

Conn::~Conn() {
  if (spoolFd_ >= 0) close(spoolFd_);
  if (outFd_ >= 0) close(outFd_);
}

void Conn::Arm(asio::steady_timer::duration d) {
  timer_.expires_after(d);
  const unsigned gen = ++timerGen_;
  timer_.async_wait([self = shared_from_this(), gen](boost::system::error_code ec) {
    if (ec || self->closed_ || gen != self->timerGen_) return;
    if (self->state_ == kHeld) {
      self->Write();
    } else if (self->state_ != kBusy) {
      self->Close();  // past its deadline: idle too long, too slow a request or reader
    }
  });
}

void Conn::Close() {
  if (closed_) return;
  auto self = shared_from_this();
  closed_ = true;
  ++timerGen_;
  boost::system::error_code ec;
  timer_.cancel();
  sock_.close(ec);
  f_.Forget(this);
}

void Conn::WaitRequest() {
  state_ = kWaiting;
  f_.MarkIdle(this);
  parser_.emplace();
  parser_->header_limit(static_cast<std::uint32_t>(f_.opt.maxHeadBytes));
  parser_->body_limit(std::numeric_limits<std::uint64_t>::max());  // checked from the head
  scan_.Reset();
  if (f_.stopping) {
    Close();
    return;
  }
  if (buf_.size() > 0) {  // a pipelined request
    StartHead();
    return;
  }
  // An idle connection keeps no buffer of a large request.
  if (buf_.capacity() > kHeadRead) buf_.shrink_to_fit();
  Arm(std::chrono::seconds(f_.opt.idleTimeoutSec));
  if (tls_) {
    // The stream may hold bytes it read already: read through it rather than wait for
    // the socket.
    tls_->async_read_some(buf_.prepare(kHeadRead),
                          [self = shared_from_this()](boost::system::error_code ec, size_t n) {
                            if (self->closed_) return;
                            if (ec) {
                              self->Close();
                              return;
                            }
                            self->buf_.commit(n);
                            self->StartHead();
                          });
    return;
  }
  sock_.async_wait(tcp::socket::wait_read,
                   [self = shared_from_this()](boost::system::error_code ec) {
                     if (self->closed_) return;
                     if (ec) {
                       self->Close();
                       return;
                     }
                     self->StartHead();
                   });
}

void Conn::StartHead() {
  state_ = kHead;
  Arm(std::chrono::seconds(f_.opt.requestTimeoutSec));
  ParseHead();
}

void Conn::ParseHead() {
  std::string_view data(static_cast<const char*>(buf_.data().data()), buf_.size());
  if (!scan_.Feed(data)) {
    Refuse(400);
    return;
  }
  boost::beast::error_code ec;
  // The parser may take the request line before the head is whole: what it took is gone
  // from the buffer.
  const size_t used = parser_->put(buf_.data(), ec);
  buf_.consume(used);
  scan_.Consumed(used);
  if (ec == http::error::need_more || (!ec && !parser_->is_header_done())) {
    ReadMore();
  } else if (ec) {
    Refuse(ec == http::error::header_limit ? 431 : 400);
  } else {
    OnHead();
  }
}

void Conn::QuickAck() {
  int one = 1;
  setsockopt(sock_.native_handle(), IPPROTO_TCP, TCP_QUICKACK, &one, sizeof(one));
}

void Conn::ReadMore() {
  if (buf_.size() > f_.opt.maxHeadBytes + 4) {
    Refuse(431);
    return;
  }
  if (buf_.size() > 0) QuickAck();  // a part of a head came: more is awaited
  ReadSome(buf_.prepare(kHeadRead),
           [self = shared_from_this()](boost::system::error_code ec, size_t n) {
             if (self->closed_) return;
             if (ec) {  // closed (or half-closed) before a whole head: nothing to answer
               self->Close();
               return;
             }
             self->buf_.commit(n);
             self->ParseHead();
           });
}

void Conn::OnHead() {
  f_.MarkBusy(this);  // a connection with a whole head is not idle
  req_ = httplib::Request();
  const int status = ReadHead(parser_->get(), f_.hosts, addr, &req_);
  keepAlive_ = parser_->get().keep_alive();
  head_ = req_.method == "HEAD";
  if (status != 0) {
    Refuse(status);
    return;
  }
  bodyLen_ = parser_->content_length() ? static_cast<size_t>(*parser_->content_length()) : 0;
  got_ = 0;
  if (bodyLen_ > f_.opt.maxRequestBytes) {
    Refuse(413);
    return;
  }
  HeadVerdict verdict;
  httplib::Response res;
  const bool passed = f_.check(req_, res, &verdict);
  loggedIn_ = verdict.loggedIn;
  if (!passed) {
    // Refused from its head: a body is not read (the connection closes after the answer);
    // without one the connection goes on.
    Answer(std::move(res), bodyLen_ > 0, verdict.delayMs);
    return;
  }
  if (bodyLen_ == 0) {
    Dispatch();
    return;
  }
  if (verdict.loggedIn && bodyLen_ > f_.opt.spoolAbove && !f_.opt.spoolDir.empty()) {
    std::string tmpl = f_.opt.spoolDir + "/body.XXXXXX";
    spoolFd_ = mkostemp(&tmpl[0], O_CLOEXEC);
    if (spoolFd_ < 0) {
      Refuse(500);
      return;
    }
    unlink(tmpl.c_str());
  } else {
    body_.reserve(bodyLen_);
  }
  state_ = kBody;
  if (buf_.size() == 0 &&
      strcasecmp(req_.get_header_value("Expect").c_str(), "100-continue") == 0) {
    static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
    WriteAll(asio::buffer(kContinue, sizeof(kContinue) - 1),
             [self = shared_from_this()](boost::system::error_code ec, size_t) {
               if (self->closed_) return;
               if (ec) {
                 self->Close();
                 return;
               }
               self->ReadBody();
             });
    return;
  }
  ReadBody();
}

bool Conn::StoreBody(const char* data, size_t size) {
  if (spoolFd_ < 0) {
    body_.append(data, size);
    return true;
  }
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(spoolFd_, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void Conn::ReadBody() {
  if (buf_.size() > 0) {
    const size_t take = std::min(buf_.size(), bodyLen_ - got_);
    if (!StoreBody(static_cast<const char*>(buf_.data().data()), take)) {
      Refuse(500);
      return;
    }
    buf_.consume(take);
    got_ += take;
  }
  if (got_ == bodyLen_) {
    Dispatch();
    return;
  }
  QuickAck();
  const size_t want = std::min(kChunk, bodyLen_ - got_);
  ReadSome(buf_.prepare(want), [self = shared_from_this()](boost::system::error_code ec, size_t n) {
    if (self->closed_) return;
    if (ec) {  // the body ends early: the request is not whole, nothing to answer
      self->Close();
      return;
    }
    self->buf_.commit(n);
    self->ReadBody();
  });
}

void Conn::Dispatch() {
  state_ = kBusy;
  ++timerGen_;
  timer_.cancel();
  ++f_.busy;
  f_.served = true;
  f_.pool.Post([self = shared_from_this()]() { self->Handle(); }, loggedIn_);
}

void Conn::Handle() {
  httplib::Response res;
  void* map = nullptr;
  bool readable = true;
  req_.body = std::move(body_);
  std::string_view body = req_.body;
  if (spoolFd_ >= 0) {
    map = mmap(nullptr, bodyLen_, PROT_READ, MAP_PRIVATE, spoolFd_, 0);
    close(spoolFd_);
    spoolFd_ = -1;
    if (map == MAP_FAILED) {
      map = nullptr;
      readable = false;
      res.status = 500;
    } else {
      body = std::string_view(static_cast<const char*>(map), bodyLen_);
    }
  }
  if (readable) {
    try {
      f_.handler(req_, body, res);
    } catch (...) {
      res = httplib::Response();
      res.status = 500;
    }
  }
  if (map) munmap(map, bodyLen_);
  body_ = std::string();
  req_ = httplib::Request();
  // Most answers go out here, in one write, without waiting for the I/O thread: nothing
  // else uses the socket while the request is with the pool. The rest is written there,
  // and with TLS all of it (the stream is the I/O thread's).
  Prepare(std::move(res), false);
  if (!tls_) SendNow();
  SpillRest();
  asio::post(f_.io, [self = shared_from_this()]() {
    --self->f_.busy;
    if (!self->closed_) self->Write();
  });
}

void Conn::Refuse(int status) {
  httplib::Response res;
  res.status = status;
  Answer(std::move(res), true, 0);
}

}  // namespace host
}  // namespace tane
