// The answer of a connection: made into its bytes (on a pool thread, or on the I/O thread
// for what the front answers itself), written as far as the socket takes it at once, the
// rest from memory or, when large, from a spool file, under one deadline for the whole of
// it; then the connection waits for its next request, or closes.
#include <fcntl.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include "http_conn.h"

namespace tane {
namespace host {
namespace {

constexpr size_t kChunk = 64 * 1024;  // a write from a spilled answer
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
  WriteAll(asio::buffer(chunk_.get(), static_cast<size_t>(n)),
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
  WriteAll(rest, [self = shared_from_this()](boost::system::error_code ec, size_t) {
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
