/*
 * Serves HTTP/1.x connections with one epoll loop and a pool of threads that grows and shrinks
 * with the load. The loop accepts, reads and parses; a complete request goes through Dispatch into
 * queue_, a pool thread runs the handler in Handle, and the connection comes back through done_
 * and a write to wakeFd_. Connections belong to the loop, except that a busy one is left to its
 * pool thread until it is handed back. The mutex mu_ guards the queue, the done list and the
 * thread counts, and deadlines are enforced on a periodic tick. Bind must succeed before Run,
 * which blocks until Stop.
 */
#include "http_front.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <strings.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace tane {
namespace host {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMaxHead = 64 * 1024;
constexpr size_t kChunk = 64 * 1024;
constexpr auto kDrainTime = std::chrono::seconds(2);
// The longest sleep of the loop, and the least time between two deadline checks, so a deadline can
// be noticed about this much late.
constexpr auto kTick = std::chrono::milliseconds(250);
// A pool thread without a request for this long ends (a new one starts when needed).
constexpr auto kThreadIdle = std::chrono::milliseconds(500);

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// Looks for one token in a comma-separated header value, ignoring case and blanks: "Keep-Alive,
// Upgrade" contains keep-alive, but not keep.
bool HasToken(const std::string& value, const char* token) {
  size_t pos = 0;
  while (pos <= value.size()) {
    size_t end = value.find(',', pos);
    if (end == std::string::npos) end = value.size();
    if (strcasecmp(Trim(value.substr(pos, end - pos)).c_str(), token) == 0) return true;
    pos = end + 1;
  }
  return false;
}

// Request line and header lines; false when malformed.
bool ParseHead(const std::string& head, httplib::Request* req) {
  // The caller passes the head up to and including the line break of its last line, so this search
  // finds one even when there are no headers.
  size_t eol = head.find("\r\n");
  std::string line = head.substr(0, eol);
  size_t sp1 = line.find(' ');
  size_t sp2 = sp1 == std::string::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp1 == std::string::npos || sp2 == std::string::npos || sp1 == 0) return false;
  req->method = line.substr(0, sp1);
  req->target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  req->version = line.substr(sp2 + 1);
  if (req->version != "HTTP/1.1" && req->version != "HTTP/1.0") return false;
  if (req->target.empty() || req->target[0] != '/') return false;
  req->path = req->target.substr(0, req->target.find('?'));
  size_t pos = eol + 2;
  while (pos < head.size()) {
    size_t end = head.find("\r\n", pos);
    if (end == std::string::npos) end = head.size();
    if (end == pos) break;
    std::string h = head.substr(pos, end - pos);
    size_t colon = h.find(':');
    // A line that begins with a blank would continue the header before it; such folded headers are
    // refused rather than joined, as are lines without a name.
    if (colon == std::string::npos || colon == 0 || h[0] == ' ' || h[0] == '\t') return false;
    req->headers.emplace(h.substr(0, colon), Trim(h.substr(colon + 1)));
    pos = end + 2;
  }
  return true;
}

// Writes what the socket takes now. false on a failed connection (not on a full buffer).
bool SendSome(int fd, const std::string& data, size_t* off) {
  while (*off < data.size()) {
    ssize_t n = send(fd, data.data() + *off, data.size() - *off, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    // A full buffer also returns true, with *off short of the size, so callers must compare the
    // two to know whether the data is all out.
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
    *off += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

// One client connection and the request it is on. While the state is kBusy a pool thread uses it
// without a lock, so the loop must not read its buffers, close it or expire it.
struct HttpFront::Conn {
  // Idle waits for the first byte of a request, reading collects head and body, and busy is with
  // the pool. Held has an answer ready but delayed, and draining has sent its last answer and
  // drops further input.
  enum State { kIdle, kReading, kBusy, kWriting, kDraining, kHeld } state = kIdle;
  int fd = -1;
  // Tells this connection from an earlier one that had the same descriptor number; it travels in
  // the epoll data.
  uint32_t tag = 0;
  std::string addr;
  // Bytes received but not yet used; they can run past the current request into the next one.
  std::string in;
  size_t headLen = 0;  // the head with its blank line; 0 until it is read
  size_t bodyLen = 0;
  bool keepAlive = true;
  bool closeAfter = false;
  bool watched = false;
  httplib::Request req;
  int spoolFd = -1;  // the body's file, when it is spooled
  size_t spooled = 0;
  std::string out;
  size_t outOff = 0;
  // What it limits depends on the state: waiting for a request, receiving it, sending progress,
  // draining, or the time a held answer is due.
  Clock::time_point deadline;
};

// Gives the reason phrase, which Answer also uses as a plain text body. Codes not listed get a
// neutral word, so the status line stays complete.
const char* StatusText(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 206:
      return "Partial Content";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 411:
      return "Length Required";
    case 413:
      return "Payload Too Large";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "Status";
  }
}

HttpFront::HttpFront(FrontOptions options, HeadCheck check, Handler handler, ErrorBody errorBody)
    : opt_(options),
      check_(std::move(check)),
      handler_(std::move(handler)),
      errorBody_(std::move(errorBody)) {}

HttpFront::~HttpFront() {
  // A connection stopped mid-upload still holds its spooled body's file.
  for (auto& c : conns_) {
    close(c.first);
    if (c.second->spoolFd >= 0) close(c.second->spoolFd);
  }
  if (listenFd_ >= 0) close(listenFd_);
  if (epollFd_ >= 0) close(epollFd_);
  if (wakeFd_ >= 0) close(wakeFd_);
}

// Takes numeric IPv4 or IPv6 addresses only, with no name lookup. Returns the port really bound,
// read back from the socket, so port 0 yields the number the system picked; -1 on failure.
int HttpFront::Bind(const std::string& addr, int port) {
  sockaddr_storage ss{};
  socklen_t len;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&ss);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&ss);
  if (inet_pton(AF_INET, addr.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    len = sizeof(*v4);
  } else if (inet_pton(AF_INET6, addr.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    len = sizeof(*v6);
  } else {
    return -1;
  }
  listenFd_ = socket(ss.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) return -1;
  int one = 1;
  setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  if (bind(listenFd_, reinterpret_cast<sockaddr*>(&ss), len) != 0 || listen(listenFd_, 1024) != 0 ||
      getsockname(listenFd_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
    return -1;
  }
  return ntohs(ss.ss_family == AF_INET ? v4->sin_port : v6->sin6_port);
}

bool HttpFront::Run() {
  epollFd_ = epoll_create1(EPOLL_CLOEXEC);
  wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (listenFd_ < 0 || epollFd_ < 0 || wakeFd_ < 0) return false;
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = static_cast<uint32_t>(listenFd_);
  epoll_ctl(epollFd_, EPOLL_CTL_ADD, listenFd_, &ev);
  ev.data.u64 = static_cast<uint32_t>(wakeFd_);
  epoll_ctl(epollFd_, EPOLL_CTL_ADD, wakeFd_, &ev);
  Loop();
  {
    // With the lock held, no pool thread can be between testing stopping_ and going to sleep, so
    // none misses this wake-up.
    std::lock_guard<std::mutex> lock(mu_);
    ready_.notify_all();
  }
  // Pool threads empty the queue before they return, so requests already dispatched are still
  // handled.
  for (std::thread& t : pool_) t.join();
  pool_.clear();
  return true;
}

void HttpFront::Stop() {
  // The flag is set before the wake-up; the other way round the loop could wake, see nothing and
  // sleep for another tick.
  stopping_ = true;
  uint64_t one = 1;
  if (wakeFd_ >= 0 && write(wakeFd_, &one, sizeof(one)) < 0) {
    // the loop sees stopping_ at its next tick anyway
  }
}

void HttpFront::Loop() {
  epoll_event events[256];
  Clock::time_point lastExpire = Clock::now();
  while (!stopping_) {
    int n = epoll_wait(epollFd_, events, 256, static_cast<int>(kTick.count()));
    if (n < 0 && errno != EINTR) return;
    for (int i = 0; i < n; ++i) {
      const uint64_t data = events[i].data.u64;
      const int fd = static_cast<int>(data & 0xffffffffu);
      const uint32_t tag = static_cast<uint32_t>(data >> 32);
      if (tag == 0 && fd == listenFd_) {
        Accept();
        continue;
      }
      if (tag == 0 && fd == wakeFd_) {
        // The counter is cleared before done_ is taken. A pool thread appends first and writes
        // second, so a connection added after the swap still leaves a wake-up behind.
        uint64_t count;
        if (read(wakeFd_, &count, sizeof(count)) < 0) {
          // nothing to take: another wake-up already emptied it
        }
        std::vector<Conn*> done;
        {
          std::lock_guard<std::mutex> lock(mu_);
          done.swap(done_);
        }
        for (Conn* c : done) {
          --busy_;
          c->state = Conn::kWriting;
          c->deadline = Clock::now() + std::chrono::seconds(opt_.requestTimeoutSec);
          // Writes what the pool thread's first send left over; if nothing is left, this goes
          // straight on to Finish.
          OnWritable(c);
        }
        continue;
      }
      auto it = conns_.find(fd);
      // An event of a connection closed earlier in this round, whose descriptor a new one
      // took, is not the new one's.
      if (it == conns_.end() || it->second->tag != tag) continue;
      Conn* c = it->second.get();
      if (events[i].events & EPOLLERR) {
        Close(c);
      } else if (c->state == Conn::kWriting) {
        OnWritable(c);
      } else if (events[i].events & (EPOLLIN | EPOLLHUP)) {
        OnReadable(c);
      }
    }
    // Deadlines are checked here even when events keep coming, because the test goes by the clock
    // and not by epoll_wait timing out.
    if (Clock::now() - lastExpire >= kTick) {
      Expire();
      lastExpire = Clock::now();
      if (acceptPaused_) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = static_cast<uint32_t>(listenFd_);
        epoll_ctl(epollFd_, EPOLL_CTL_ADD, listenFd_, &ev);
        acceptPaused_ = false;
      }
      // Once the burst is over, the memory its requests took goes back to the system, and
      // again when idle threads ended (their caches went back to the allocator).
      const bool threadsEnded = JoinEnded();
      if ((served_ && busy_ == 0) || threadsEnded) {
        malloc_trim(0);
        served_ = false;
      }
    }
  }
}

void HttpFront::Accept() {
  for (;;) {
    sockaddr_storage ss{};
    socklen_t len = sizeof(ss);
    int fd =
        accept4(listenFd_, reinterpret_cast<sockaddr*>(&ss), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE) {
        // Out of descriptors: stop listening until the next tick rather than spin.
        epoll_ctl(epollFd_, EPOLL_CTL_DEL, listenFd_, nullptr);
        acceptPaused_ = true;
      }
      return;
    }
    char text[INET6_ADDRSTRLEN] = "";
    if (ss.ss_family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&ss)->sin_addr, text, sizeof(text));
    } else if (ss.ss_family == AF_INET6) {
      inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&ss)->sin6_addr, text, sizeof(text));
    }
    // The lookup creates the entry. When the connection is refused and the count is still 0 it is
    // removed again, so refused addresses do not pile up in the map.
    int& count = perAddress_[text];
    if (count >= opt_.maxPerAddress || static_cast<int>(conns_.size()) >= opt_.maxConnections) {
      if (count == 0) perAddress_.erase(text);
      close(fd);
      continue;
    }
    ++count;
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    std::unique_ptr<Conn> c(new Conn);
    c->fd = fd;
    c->tag = nextTag_++;
    if (nextTag_ == 0) nextTag_ = 1;  // 0 is the listening and wake-up descriptors' own
    c->addr = text;
    c->deadline = Clock::now() + std::chrono::seconds(opt_.idleTimeoutSec);
    Conn* raw = c.get();
    conns_[fd] = std::move(c);
    Watch(raw, EPOLLIN);
  }
}

// Reads until the socket is empty or the buffer reaches its cap, then lets Parse see what is
// there.
void HttpFront::OnReadable(Conn* c) {
  char buf[kChunk];
  for (;;) {
    ssize_t n = recv(c->fd, buf, sizeof(buf), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) {  // the client closed (or failed): nothing more can be answered
      Close(c);
      return;
    }
    if (c->state == Conn::kDraining) continue;
    if (c->state == Conn::kIdle) {
      c->state = Conn::kReading;
      // Set once, at the first byte of a request, and not renewed by later bytes: head and body
      // together must arrive within requestTimeoutSec.
      c->deadline = Clock::now() + std::chrono::seconds(opt_.requestTimeoutSec);
    }
    c->in.append(buf, static_cast<size_t>(n));
    // Past the head and body (or a head that never ends) nothing more is taken.
    size_t cap = c->spoolFd >= 0 ? c->headLen + kMaxHead
                 : c->headLen    ? c->headLen + c->bodyLen + kMaxHead
                                 : kMaxHead + 4;
    // The rest stays in the socket. Epoll is level-triggered here, so it is reported again once
    // the connection is watched for input.
    if (c->in.size() > cap) break;
  }
  if (c->state == Conn::kReading) {
    Parse(c);
    // A client that writes its head and body apart waits for our ACK of the head before
    // it sends the body (Nagle): acknowledge at once rather than after the delayed ACK.
    if (c->state == Conn::kReading) {
      int one = 1;
      setsockopt(c->fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof(one));
    }
  }
}

// Called again as more bytes arrive. While headLen is 0 it looks for a whole head; after that it
// only gathers the body. It ends by waiting for more, by answering an error itself, or by
// dispatching the request.
void HttpFront::Parse(Conn* c) {
  if (c->headLen == 0) {
    size_t end = c->in.find("\r\n\r\n");
    // The head with its blank line may take 65536 bytes at most. A longer one, or that many bytes
    // and more without a blank line, is answered with 400.
    if (end == std::string::npos || end + 4 > kMaxHead) {
      if (c->in.size() > kMaxHead) {
        httplib::Response res;
        res.status = 400;
        Answer(c, res, true);
      }
      return;
    }
    c->req = httplib::Request();
    c->req.remote_addr = c->addr;
    httplib::Response res;
    if (!ParseHead(c->in.substr(0, end + 2), &c->req)) {
      res.status = 400;
      Answer(c, res, true);
      return;
    }
    c->headLen = end + 4;
    const httplib::Request& req = c->req;
    std::string connection = req.get_header_value("Connection");
    // HTTP/1.1 connections persist unless the client says close; HTTP/1.0 ones close unless it
    // asks for keep-alive.
    c->keepAlive = req.version == "HTTP/1.1" ? !HasToken(connection, "close")
                                             : HasToken(connection, "keep-alive");
    std::string length = req.get_header_value("Content-Length");
    // The length must be known and unambiguous, or the start of the next request could not be
    // found. Eighteen digits stay below the 64-bit limit, so stoull cannot overflow.
    if (req.has_header("Transfer-Encoding") || req.get_header_value_count("Content-Length") > 1 ||
        length.find_first_not_of("0123456789") != std::string::npos || length.size() > 18) {
      res.status = req.has_header("Transfer-Encoding") ? 411 : 400;
      Answer(c, res, true);
      return;
    }
    c->bodyLen = length.empty() ? 0 : std::stoull(length);
    if (c->bodyLen > opt_.maxRequestBytes) {
      res.status = 413;
      Answer(c, res, true);
      return;
    }
    int delayMs = 0;
    if (!check_(req, res, &delayMs)) {
      // Refused from its head: a body is not read (the connection closes after the
      // answer); without one the connection goes on.
      const bool body = c->bodyLen > 0;
      if (!body) {
        // Dropping the head leaves a pipelined request at the start of the buffer, ready to be
        // parsed as a new one.
        c->in.erase(0, c->headLen);
        c->headLen = 0;
      }
      Answer(c, res, body, delayMs);
      return;
    }
    // The go-ahead is sent after the checks have passed, and not at all if body bytes are already
    // here, since the client is then not waiting for it.
    if (c->bodyLen > 0 && strcasecmp(req.get_header_value("Expect").c_str(), "100-continue") == 0 &&
        c->in.size() == c->headLen) {
      static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      size_t off = 0;
      SendSome(c->fd, kContinue, &off);
    }
    if (c->bodyLen > opt_.spoolAbove && !opt_.spoolDir.empty()) {
      std::string tmpl = opt_.spoolDir + "/body.XXXXXX";
      c->spoolFd = mkostemp(&tmpl[0], O_CLOEXEC);
      // The name is removed at once; the file lives on through its descriptor and disappears when
      // that is closed, even if the process dies.
      if (c->spoolFd >= 0) unlink(tmpl.c_str());
      c->spooled = 0;
      if (c->spoolFd < 0) {
        res.status = 500;
        Answer(c, res, true);
        return;
      }
    } else {
      c->in.reserve(c->headLen + c->bodyLen);
    }
  }
  if (c->spoolFd >= 0) {
    if (!Spool(c)) {
      httplib::Response res;
      res.status = 500;
      Answer(c, res, true);
      return;
    }
    if (c->spooled < c->bodyLen) return;
    // Spool has already taken the body out of the buffer, so removing the head leaves just the
    // bytes of the next request.
    c->in.erase(0, c->headLen);
  } else {
    if (c->in.size() < c->headLen + c->bodyLen) return;
    c->req.body = c->in.substr(c->headLen, c->bodyLen);
    c->in.erase(0, c->headLen + c->bodyLen);
  }
  // Marks the next bytes as a new head. The body length is kept, because Handle needs it to map
  // the spool file.
  c->headLen = 0;
  Dispatch(c);
}

// Moves the body bytes read so far from the buffer to the spool file. false on a failed
// write.
bool HttpFront::Spool(Conn* c) {
  size_t have = c->in.size() - c->headLen;
  // Stops at the end of this body. With 800 bytes after the head and 500 still missing, 500 go to
  // the file and 300 stay for the next request.
  size_t take = std::min(have, c->bodyLen - c->spooled);
  size_t done = 0;
  while (done < take) {
    ssize_t n = write(c->spoolFd, c->in.data() + c->headLen + done, take - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  c->in.erase(c->headLen, take);
  c->spooled += take;
  return true;
}

void HttpFront::Dispatch(Conn* c) {
  c->state = Conn::kBusy;
  ++busy_;
  served_ = true;
  // Stops events before the connection is queued, because from the push on a pool thread may be
  // using it.
  Watch(c, 0);
  std::lock_guard<std::mutex> lock(mu_);
  queue_.push_back(c);
  // A thread more when the sleeping ones (woken ones among them, until they run) cannot take
  // every waiting request.
  if (static_cast<int>(queue_.size()) > idle_ &&
      static_cast<int>(pool_.size() - ended_.size()) < opt_.threads) {
    pool_.emplace_back([this]() { Work(); });
  }
  // If no thread is asleep this wakes nobody, and nothing is lost: a thread looks at the queue
  // before it sleeps.
  ready_.notify_one();
}

// Joins the threads that ended for lack of work. A thread cannot join itself, so it leaves its id
// in ended_ for the loop. Returns whether there were any.
bool HttpFront::JoinEnded() {
  std::vector<std::thread::id> ended;
  {
    std::lock_guard<std::mutex> lock(mu_);
    ended.swap(ended_);
  }
  for (std::thread::id id : ended) {
    for (auto it = pool_.begin(); it != pool_.end(); ++it) {
      if (it->get_id() != id) continue;
      it->join();
      pool_.erase(it);
      break;
    }
  }
  return !ended.empty();
}

void HttpFront::Work() {
  for (;;) {
    Conn* c;
    {
      std::unique_lock<std::mutex> lock(mu_);
      ++idle_;
      // The result is false when the idle time ran out with nothing queued and no stop requested.
      bool woken =
          ready_.wait_for(lock, kThreadIdle, [this]() { return !queue_.empty() || stopping_; });
      --idle_;
      if (queue_.empty()) {
        // A thread that ends because of a stop does not list itself, since Run joins the whole
        // pool then.
        if (!woken) ended_.push_back(std::this_thread::get_id());
        return;
      }
      c = queue_.front();
      queue_.pop_front();
    }
    Handle(c);
  }
}

namespace {

std::string Serialize(const httplib::Response& res, bool keepAlive) {
  std::string out =
      "HTTP/1.1 " + std::to_string(res.status) + " " + StatusText(res.status) + "\r\n";
  for (const auto& h : res.headers) {
    // Both headers are written below from the real body size and the connection's own state;
    // passing on the handler's would send them twice.
    if (strcasecmp(h.first.c_str(), "Content-Length") == 0 ||
        strcasecmp(h.first.c_str(), "Connection") == 0) {
      continue;
    }
    out += h.first + ": " + h.second + "\r\n";
  }
  out += "Content-Length: " + std::to_string(res.body.size()) + "\r\n";
  out += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
  out.reserve(out.size() + res.body.size());
  out += res.body;
  return out;
}

}  // namespace

// Runs the handler on a pool thread, builds the answer and gives the connection back to the loop.
// The body view is valid during the handler call only.
void HttpFront::Handle(Conn* c) {
  httplib::Response res;
  void* map = nullptr;
  bool readable = true;
  std::string_view body = c->req.body;
  if (c->spoolFd >= 0) {
    map = c->bodyLen ? mmap(nullptr, c->bodyLen, PROT_READ, MAP_PRIVATE, c->spoolFd, 0) : nullptr;
    // The mapping stays valid after the descriptor is closed.
    close(c->spoolFd);
    c->spoolFd = -1;
    if (map == MAP_FAILED) {
      map = nullptr;
      readable = false;
      res.status = 500;
    } else {
      body = std::string_view(static_cast<const char*>(map), c->bodyLen);
    }
  }
  if (readable) {
    try {
      handler_(c->req, body, res);
    } catch (...) {
      // Starts from a fresh response, so nothing the handler set before it threw is sent.
      res = httplib::Response();
      res.status = 500;
    }
  }
  if (map) munmap(map, c->bodyLen);
  c->bodyLen = 0;
  // Swapping with an empty string gives the memory back, which clear() need not do.
  std::string().swap(c->req.body);
  c->req = httplib::Request();
  if (res.status < 100 || res.status > 599) res.status = 500;
  c->out = Serialize(res, c->keepAlive && !stopping_);
  c->outOff = 0;
  c->closeAfter = !c->keepAlive || stopping_;
  SendSome(c->fd, c->out, &c->outOff);  // most answers go out here, in one write
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The last use of the connection on this thread: once it is in the list the loop may finish,
    // close and free it.
    done_.push_back(c);
  }
  uint64_t one = 1;
  if (write(wakeFd_, &one, sizeof(one)) < 0) {
    // the counter is full: the loop is awake already
  }
}

// Answers on the loop thread, without the handler: errorBody_ may fill in a body, otherwise the
// status phrase is sent. With closeAfter the connection ends after the answer.
void HttpFront::Answer(Conn* c, httplib::Response& res, bool closeAfter, int delayMs) {
  if (res.body.empty() && errorBody_) errorBody_(res);
  if (res.body.empty()) {
    res.set_content(std::string(StatusText(res.status)) + "\n", "text/plain");
  }
  c->keepAlive = c->keepAlive && !closeAfter;
  c->closeAfter = closeAfter || !c->keepAlive;
  c->out = Serialize(res, !c->closeAfter);
  c->outOff = 0;
  if (delayMs > 0) {  // held back: the next tick past the deadline writes it
    c->state = Conn::kHeld;
    c->deadline = Clock::now() + std::chrono::milliseconds(delayMs);
    Watch(c, 0);
    return;
  }
  c->state = Conn::kWriting;
  c->deadline = Clock::now() + std::chrono::seconds(opt_.requestTimeoutSec);
  OnWritable(c);
}

void HttpFront::OnWritable(Conn* c) {
  size_t before = c->outOff;
  if (!SendSome(c->fd, c->out, &c->outOff)) {
    Close(c);
    return;
  }
  if (c->outOff < c->out.size()) {
    // The deadline moves only when bytes went out, so a slow reader may go on while one that takes
    // nothing is closed after requestTimeoutSec.
    if (c->outOff > before) {
      c->deadline = Clock::now() + std::chrono::seconds(opt_.requestTimeoutSec);
    }
    Watch(c, EPOLLOUT);
    return;
  }
  Finish(c);
}

void HttpFront::Finish(Conn* c) {
  std::string().swap(c->out);
  c->outOff = 0;
  if (c->closeAfter) {
    // Unread body bytes would turn the close into a reset that can lose the answer: stop
    // writing, and read and drop what still comes for a moment.
    shutdown(c->fd, SHUT_WR);
    std::string().swap(c->in);
    c->state = Conn::kDraining;
    c->deadline = Clock::now() + kDrainTime;
    Watch(c, EPOLLIN);
    return;
  }
  if (c->in.capacity() > kMaxHead) c->in.shrink_to_fit();
  c->headLen = c->bodyLen = 0;
  if (c->in.empty()) {
    c->state = Conn::kIdle;
    c->deadline = Clock::now() + std::chrono::seconds(opt_.idleTimeoutSec);
    Watch(c, EPOLLIN);
    return;
  }
  c->state = Conn::kReading;  // a pipelined request is waiting
  c->deadline = Clock::now() + std::chrono::seconds(opt_.requestTimeoutSec);
  Watch(c, EPOLLIN);
  // Its bytes have already left the socket, so epoll would not report them; they must be parsed
  // now.
  Parse(c);
}

void HttpFront::Close(Conn* c) {
  // Taken out of epoll while the descriptor is still open. The erase at the end frees c, so
  // nothing may use it after Close.
  Watch(c, 0);
  close(c->fd);
  if (c->spoolFd >= 0) close(c->spoolFd);
  auto a = perAddress_.find(c->addr);
  if (a != perAddress_.end() && --a->second <= 0) perAddress_.erase(a);
  conns_.erase(c->fd);
}

void HttpFront::Watch(Conn* c, unsigned events) {
  if (events == 0) {
    // Removed rather than given an empty event mask, because epoll reports errors and hang-ups
    // regardless of the mask and would keep waking the loop.
    if (c->watched) epoll_ctl(epollFd_, EPOLL_CTL_DEL, c->fd, nullptr);
    c->watched = false;
    return;
  }
  epoll_event ev{};
  ev.events = events;
  // Tag in the upper half, descriptor in the lower: tag 7 and descriptor 12 give 0x70000000C. Loop
  // splits them the same way.
  ev.data.u64 = static_cast<uint64_t>(c->tag) << 32 | static_cast<uint32_t>(c->fd);
  epoll_ctl(epollFd_, c->watched ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, c->fd, &ev);
  c->watched = true;
}

void HttpFront::Expire() {
  const Clock::time_point now = Clock::now();
  // Collected first and handled afterwards, because Close and OnWritable can erase from conns_,
  // which must not happen during the walk over it.
  std::vector<Conn*> late, due;
  for (auto& entry : conns_) {
    Conn* c = entry.second.get();
    if (c->state == Conn::kBusy || c->deadline > now) continue;
    (c->state == Conn::kHeld ? due : late).push_back(c);
  }
  for (Conn* c : late) Close(c);
  for (Conn* c : due) {
    c->state = Conn::kWriting;
    c->deadline = now + std::chrono::seconds(opt_.requestTimeoutSec);
    OnWritable(c);
  }
}

}  // namespace host
}  // namespace tane
