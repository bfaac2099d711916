// The server's HTTP/1.1 front: one event loop (epoll) holds every connection and reads each
// request whole, head and body, under one deadline; only a complete request goes to a
// thread of the handler pool. An idle keep-alive connection or a slow client costs a
// descriptor and a buffer, never a thread. Connections per client address are capped.
// The answer is written in one piece (TCP_NODELAY); what the socket does not take at once
// the loop writes later.
#pragma once

#include <httplib.h>

#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tane {
namespace host {

struct FrontOptions {
  size_t maxRequestBytes = 16u << 20;  // head and body
  int threads = 32;                    // the handler pool
  int requestTimeoutSec = 30;          // from a request's first byte to its last
  int idleTimeoutSec = 60;             // a keep-alive connection waiting for its next request
  int maxPerAddress = 128;             // connections of one client address
  int maxConnections = 4096;
  // A body larger than spoolAbove is written to an unlinked file of spoolDir as it arrives,
  // and handed on mapped from there, not held in memory.
  std::string spoolDir;
  size_t spoolAbove = 1u << 20;
};

// Looks at a request whose head is read, before its body is: true to go on; false with res
// filled to answer it without reading its body (the connection closes after the answer when
// there is a body). *delayMs (0 when untouched) holds the answer back that long, without a
// thread: what a client that must wait gets. Runs on the event loop: quick.
using HeadCheck =
    std::function<bool(const httplib::Request& head, httplib::Response& res, int* delayMs)>;
// Answers a complete request; its body is body (req.body stays empty when it was spooled).
using Handler =
    std::function<void(httplib::Request& req, std::string_view body, httplib::Response& res)>;

// Fills the body of an error the front answers itself (400, 408, 411, 413), res.status set.
using ErrorBody = std::function<void(httplib::Response& res)>;

class HttpFront {
 public:
  HttpFront(FrontOptions options, HeadCheck check, Handler handler, ErrorBody errorBody);
  ~HttpFront();
  // Binds addr:port (0: a free port). The bound port, or -1.
  int Bind(const std::string& addr, int port);
  // Serves until Stop; false when the loop cannot run.
  bool Run();
  // Ends Run: no new requests; requests being handled finish first. Any thread.
  void Stop();

 private:
  struct Conn;
  void Loop();
  void Accept();
  void OnReadable(Conn* c);
  void Parse(Conn* c);
  bool Spool(Conn* c);
  void Dispatch(Conn* c);
  void Answer(Conn* c, httplib::Response& res, bool close, int delayMs = 0);
  void OnWritable(Conn* c);
  void Finish(Conn* c);  // after the last byte of an answer
  void Close(Conn* c);
  void Watch(Conn* c, unsigned events);
  void Expire();
  void Work();
  bool JoinEnded();  // joins the threads that ended; false when none had
  void Handle(Conn* c);

  FrontOptions opt_;
  HeadCheck check_;
  Handler handler_;
  ErrorBody errorBody_;
  int listenFd_ = -1, epollFd_ = -1, wakeFd_ = -1;
  std::atomic<bool> stopping_{false};
  std::map<int, std::unique_ptr<Conn>> conns_;  // by descriptor; the loop's own
  std::map<std::string, int> perAddress_;
  uint32_t nextTag_ = 1;       // tells apart connections that reuse a descriptor in epoll events
  bool acceptPaused_ = false;  // out of descriptors: not listening until the next tick
  int busy_ = 0;               // requests with the pool
  bool served_ = false;        // a request was served since memory was last trimmed
  // Requests waiting for a pool thread, and answers handed back to the loop.
  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<Conn*> queue_;
  std::vector<Conn*> done_;
  // The pool grows on demand up to opt_.threads; a thread idle for a while ends, so that an
  // idle server holds no thread's allocator cache. Ended threads are joined by the loop.
  std::vector<std::thread> pool_;
  int idle_ = 0;                        // pool threads waiting for a request
  std::vector<std::thread::id> ended_;  // pool threads that ended, to be joined
};

// The reason phrase of an HTTP status.
const char* StatusText(int status);

}  // namespace host
}  // namespace tane
