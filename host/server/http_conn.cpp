// One connection of the front: waits for a request without a deadline of its own beyond the
// idle one, reads its head through Beast's parser (which goes on from where it stopped),
// checks it, reads the body (to memory, or to a spool file for a call that may), hands the
// request to the pool and writes the answer under one deadline for the whole of it.
#include "http_conn.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>
#include <limits>

namespace tane {
namespace host {
namespace http = boost::beast::http;

namespace {

constexpr size_t kChunk = 64 * 1024;    // a read of a body
constexpr size_t kHeadRead = 4 * 1024;  // a read of a head: most heads fit in one
// What of an answer the socket did not take at once is held in memory up to this much;
// more waits in an unlinked file of the spool folder and is written from there by chunks,
// so that a client that does not read holds little of the server's memory.
constexpr size_t kHoldAnswer = 256 * 1024;
constexpr auto kDrainTime = std::chrono::seconds(2);

std::string HttpDate() {
  char text[64];
  time_t now = time(nullptr);
  tm t{};
  gmtime_r(&now, &t);
  strftime(text, sizeof(text), "%a, %d %b %Y %H:%M:%S GMT", &t);
  return text;
}

}  // namespace

Conn::Conn(HttpFront::Impl& front, tcp::socket socket, std::string address)
    : addr(std::move(address)), f_(front), sock_(std::move(socket)), timer_(front.io) {}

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
  sock_.async_read_some(
      buf_.prepare(kHeadRead), [self = shared_from_this()](boost::system::error_code ec, size_t n) {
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
    asio::async_write(sock_, asio::buffer(kContinue, sizeof(kContinue) - 1),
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
  sock_.async_read_some(
      buf_.prepare(want), [self = shared_from_this()](boost::system::error_code ec, size_t n) {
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
  // else uses the socket while the request is with the pool. The rest is written there.
  Prepare(std::move(res), false);
  SendNow();
  SpillRest();
  asio::post(f_.io, [self = shared_from_this()]() {
    --self->f_.busy;
    if (!self->closed_) self->Write();
  });
}

void Conn::SendNow() {
  while (sent_ < out_.size() + outBody_.size()) {
    iovec parts[2];
    int n = 0;
    if (sent_ < out_.size()) {
      parts[n++] = {&out_[sent_], out_.size() - sent_};
      parts[n++] = {&outBody_[0], outBody_.size()};
    } else {
      parts[n++] = {&outBody_[sent_ - out_.size()], outBody_.size() - (sent_ - out_.size())};
    }
    msghdr m{};
    m.msg_iov = parts;
    m.msg_iovlen = static_cast<size_t>(n);
    ssize_t done = sendmsg(sock_.native_handle(), &m, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return;  // full (the I/O thread goes on) or failed (it finds out)
    sent_ += static_cast<size_t>(done);
  }
}

void Conn::Refuse(int status) {
  httplib::Response res;
  res.status = status;
  Answer(std::move(res), true, 0);
}

void Conn::SpillRest() {
  const size_t total = out_.size() + outBody_.size();
  if (total - sent_ <= kHoldAnswer || f_.opt.spoolDir.empty()) return;
  std::string tmpl = f_.opt.spoolDir + "/answer.XXXXXX";
  int fd = mkostemp(&tmpl[0], O_CLOEXEC);
  if (fd < 0) return;  // held in memory then
  unlink(tmpl.c_str());
  size_t at = sent_;
  while (at < total) {
    const char* from = at < out_.size() ? &out_[at] : &outBody_[at - out_.size()];
    size_t len = at < out_.size() ? out_.size() - at : total - at;
    ssize_t n = write(fd, from, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(fd);
      return;
    }
    at += static_cast<size_t>(n);
  }
  outFd_ = fd;
  outOff_ = 0;
  outLeft_ = total - sent_;
  std::string().swap(out_);
  std::string().swap(outBody_);
  sent_ = 0;
}

void Conn::WriteSpilled() {
  if (outLeft_ == 0) {
    close(outFd_);
    outFd_ = -1;
    Written();
    return;
  }
  if (!chunk_) chunk_.reset(new char[kChunk]);
  ssize_t n = pread(outFd_, chunk_.get(), std::min(kChunk, outLeft_), outOff_);
  if (n <= 0) {
    Close();
    return;
  }
  outOff_ += n;
  outLeft_ -= static_cast<size_t>(n);
  asio::async_write(sock_, asio::buffer(chunk_.get(), static_cast<size_t>(n)),
                    [self = shared_from_this()](boost::system::error_code ec, size_t) {
                      if (self->closed_) return;
                      if (ec) {
                        self->Close();
                        return;
                      }
                      self->WriteSpilled();
                    });
}

void Conn::Prepare(httplib::Response res, bool closeAfter) {
  if (res.status < 100 || res.status > 599) res.status = 500;
  if (res.body.empty() && res.status >= 400 && f_.errorBody) f_.errorBody(res);
  if (res.body.empty() && res.status >= 400) {
    res.set_content(std::string(StatusText(res.status)) + "\n", "text/plain");
  }
  closeAfter_ = closeAfter || !keepAlive_ || f_.stopping;
  out_ = "HTTP/1.1 " + std::to_string(res.status) + " " + StatusText(res.status) + "\r\n";
  for (const auto& h : res.headers) {
    const char* n = h.first.c_str();
    if (strcasecmp(n, "Content-Length") == 0 || strcasecmp(n, "Connection") == 0 ||
        strcasecmp(n, "Transfer-Encoding") == 0 || strcasecmp(n, "Date") == 0 ||
        h.first.find_first_of("\r\n") != std::string::npos ||
        h.second.find_first_of("\r\n") != std::string::npos) {
      continue;
    }
    out_ += h.first + ": " + h.second + "\r\n";
  }
  out_ += "Date: " + HttpDate() + "\r\n";
  out_ += closeAfter_ ? "Connection: close\r\n" : "Connection: keep-alive\r\n";
  // 1xx, 204 and 304 have no body and no length; a HEAD answer tells the length only.
  const bool noBody = res.status < 200 || res.status == 204 || res.status == 304;
  if (!noBody) out_ += "Content-Length: " + std::to_string(res.body.size()) + "\r\n";
  out_ += "\r\n";
  if (!noBody && !head_) outBody_ = std::move(res.body);
  sent_ = 0;
}

void Conn::Answer(httplib::Response res, bool closeAfter, int delayMs) {
  if (closed_) return;
  Prepare(std::move(res), closeAfter);
  if (delayMs > 0) {  // held back, without a thread
    state_ = kHeld;
    Arm(std::chrono::milliseconds(delayMs));
    return;
  }
  Write();
}

void Conn::Write() {
  state_ = kWriting;
  if (outFd_ < 0 && sent_ == out_.size() + outBody_.size()) {
    Written();
    return;
  }
  // One deadline for the whole answer: a client that reads a byte now and then does not
  // hold the connection (and the answer) for longer.
  Arm(std::chrono::seconds(f_.opt.writeTimeoutSec));
  if (outFd_ >= 0) {
    WriteSpilled();
    return;
  }
  std::array<asio::const_buffer, 2> rest;
  if (sent_ < out_.size()) {
    rest = {asio::buffer(out_) + sent_, asio::buffer(outBody_)};
  } else {
    rest = {asio::const_buffer(), asio::buffer(outBody_) + (sent_ - out_.size())};
  }
  asio::async_write(sock_, rest, [self = shared_from_this()](boost::system::error_code ec, size_t) {
    if (self->closed_) return;
    if (ec) {
      self->Close();
      return;
    }
    self->Written();
  });
}

void Conn::Written() {
  std::string().swap(out_);
  std::string().swap(outBody_);
  chunk_.reset();
  sent_ = 0;
  if (closeAfter_ && f_.stopping) {
    boost::system::error_code e;
    sock_.shutdown(tcp::socket::shutdown_send, e);
    Close();
  } else if (closeAfter_) {
    Drain();
  } else {
    WaitRequest();
  }
}

void Conn::Drain() {
  // Unread body bytes would turn the close into a reset that can lose the answer: stop
  // writing, and read and drop what still comes for a moment.
  state_ = kDraining;
  f_.MarkDone(this);  // the first to go when the table is full
  boost::system::error_code ec;
  sock_.shutdown(tcp::socket::shutdown_send, ec);
  buf_.consume(buf_.size());
  buf_.shrink_to_fit();
  Arm(kDrainTime);
  struct Reader {
    std::shared_ptr<Conn> self;
    std::shared_ptr<std::array<char, 4096>> scratch;
    void operator()(boost::system::error_code ec, size_t) {
      if (self->closed_) return;
      if (ec) {
        self->Close();
        return;
      }
      self->sock_.async_read_some(asio::buffer(*scratch), std::move(*this));
    }
  };
  Reader r{shared_from_this(), std::make_shared<std::array<char, 4096>>()};
  sock_.async_read_some(asio::buffer(*r.scratch), std::move(r));
}

}  // namespace host
}  // namespace tane
