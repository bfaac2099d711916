// The front's insides, shared by its files: the server's state (I/O context, listener,
// connection table, handler pool, TLS context) and one connection. Everything but a
// handler's run is touched on the I/O thread only (with TLS, the stream is too).
#pragma once

#include <sys/types.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/optional.hpp>

#include <atomic>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include "handler_pool.h"
#include "http_front.h"
#include "http_head.h"

namespace tane {
namespace host {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

class Conn;

struct HttpFront::Impl {
  Impl(FrontOptions o, HeadCheck c, Handler h, ErrorBody e);
  void Accept();
  void Tick();
  void BeginStop();
  void Admit(tcp::socket socket);
  // Bookkeeping of the table: a connection that may be closed to make room, one that may
  // not, one that is gone.
  void MarkIdle(Conn* c);
  void MarkDone(Conn* c);  // answered, closing: ahead of every idle one
  void MarkBusy(Conn* c);
  void Forget(Conn* c);

  FrontOptions opt;
  HeadCheck check;
  Handler handler;
  ErrorBody errorBody;
  HostNames hosts;
  std::unique_ptr<asio::ssl::context> tls;  // null: plain HTTP
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  asio::steady_timer tick{io}, acceptPause{io};
  boost::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::unordered_map<Conn*, std::shared_ptr<Conn>> conns;
  std::list<Conn*> idle;  // the longest idle first
  std::map<std::string, int> perAddress;
  std::atomic<bool> stopping{false};  // read by pool threads as an answer is made
  int stopTicks = 0;                  // ticks since the stop began
  int busy = 0;                       // requests with the pool
  bool served = false;                // a request was served since memory was last trimmed
  HandlerPool pool;                   // last: its threads end before the rest goes
};

class Conn : public std::enable_shared_from_this<Conn> {
 public:
  Conn(HttpFront::Impl& front, tcp::socket socket, std::string addr);
  ~Conn();
  // With TLS, the handshake first, under the request deadline.
  void Start();
  // Closes at once (the table forgets the connection).
  void Close();
  // Handled by the pool or being answered: not closed by a stop before its answer.
  bool Busy() const { return state_ == kBusy || state_ == kHeld || state_ == kWriting; }

  const std::string addr;
  std::list<Conn*>::iterator idlePos;
  bool inIdle = false;

 private:
  // A connection's states, in the order a request takes them:
  //   kWaiting   idle between requests (in the table's idle list: it may be closed to make
  //              room), reading the first bytes of the next head;
  //   kHead      reading and checking a head (ParseHead, OnHead);
  //   kBody      reading the body, into body_ or the spool file;
  //   kBusy      with the handler pool (Dispatch -> Handle): the answer is being made;
  //   kHeld      the answer is made and held back for a delay (a login that must wait),
  //              on a timer instead of a thread;
  //   kWriting   the answer is being written (Write, WriteSpilled -> Written);
  //   kDraining  answered with "close": reading and dropping what still comes, then closed.
  // Written goes back to kWaiting (keep-alive), or to kDraining or closed. A deadline timer
  // (Arm) closes a connection in any state but kBusy and kHeld (where it starts the write).
  //
  // Who owns it: the table (Impl::conns) holds every connection; each pending operation
  // holds it too (its handler's `self`). Everything of a connection is touched on the I/O
  // thread only, except while kBusy: from Dispatch until Handle posts back to the I/O thread
  // the pool thread running Handle alone touches the request and answer members (req_,
  // body_, the spool and out_ files and buffers; without TLS it writes to the socket too).
  // The I/O thread then neither reads nor closes it: its timer is cancelled, it is out of
  // the idle list, and a stop leaves a Busy() connection to end after its answer.
  enum State { kWaiting, kHead, kBody, kBusy, kHeld, kWriting, kDraining };
  void WaitRequest();
  void StartHead();
  void ParseHead();
  void ReadMore();
  // A client that writes its head and body apart waits for our ACK of the head before it
  // sends the body (Nagle): acknowledge at once rather than after the delayed ACK.
  void QuickAck();
  void OnHead();
  void ReadBody();
  bool StoreBody(const char* data, size_t size);
  void Dispatch();
  void Handle();  // on a pool thread
  void Refuse(int status);
  // Makes the answer's bytes (any thread: the connection is not being used elsewhere).
  void Prepare(httplib::Response res, bool closeAfter);
  void SendNow();    // on a pool thread: what the socket takes at once
  void SpillRest();  // on a pool thread: a large rest goes to a spool file
  void WriteSpilled();
  void Answer(httplib::Response res, bool closeAfter, int delayMs);
  void Write();
  void Written();
  void Drain();
  void Arm(asio::steady_timer::duration d);
  // Reads and writes of the request and the answer: through the TLS stream when there is
  // one, else on the socket.
  template <class Buffers, class Then>
  void ReadSome(const Buffers& b, Then&& then) {
    if (tls_) {
      tls_->async_read_some(b, std::forward<Then>(then));
    } else {
      sock_.async_read_some(b, std::forward<Then>(then));
    }
  }
  template <class Buffers, class Then>
  void WriteAll(const Buffers& b, Then&& then) {
    if (tls_) {
      asio::async_write(*tls_, b, std::forward<Then>(then));
    } else {
      asio::async_write(sock_, b, std::forward<Then>(then));
    }
  }

  HttpFront::Impl& f_;
  tcp::socket sock_;
  std::unique_ptr<asio::ssl::stream<tcp::socket&>> tls_;  // over sock_; null: plain HTTP
  asio::steady_timer timer_;
  unsigned timerGen_ = 0;
  State state_ = kWaiting;
  bool closed_ = false;
  boost::beast::flat_buffer buf_;
  boost::optional<boost::beast::http::request_parser<boost::beast::http::empty_body>> parser_;
  FoldScan scan_;
  httplib::Request req_;
  bool keepAlive_ = true, head_ = false, closeAfter_ = false, loggedIn_ = false;
  size_t bodyLen_ = 0, got_ = 0;
  std::string body_;
  int spoolFd_ = -1;
  std::string out_, outBody_;  // the answer's head and body
  size_t sent_ = 0;            // of both, in order
  int outFd_ = -1;             // the rest of the answer, spilled to a file
  off_t outOff_ = 0;
  size_t outLeft_ = 0;
  std::unique_ptr<char[]> chunk_;  // what is being written of it
};

}  // namespace host
}  // namespace tane
