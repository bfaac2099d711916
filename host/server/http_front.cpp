// The front's listener, connection table and stop; one connection's life is in http_conn.
#include <malloc.h>

#include <boost/asio/post.hpp>

#include "http_conn.h"
#include "tls_context.h"

namespace tane {
namespace host {

namespace {

constexpr auto kTick = std::chrono::milliseconds(250);
constexpr int kStopTicks = 20;  // answers being made get this long once the server stops

}  // namespace

HttpFront::Impl::Impl(FrontOptions o, HeadCheck c, Handler h, ErrorBody e)
    : opt(std::move(o)),
      check(std::move(c)),
      handler(std::move(h)),
      errorBody(std::move(e)),
      pool(opt.threads) {
  hosts.names = opt.hostNames;
}

void HttpFront::Impl::Accept() {
  acceptor.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
    if (stopping) return;
    if (ec) {
      // Out of descriptors (or another passing failure): pause rather than spin.
      acceptPause.expires_after(std::chrono::milliseconds(100));
      acceptPause.async_wait([this](boost::system::error_code e) {
        if (!e && !stopping) Accept();
      });
      return;
    }
    Admit(std::move(socket));
    Accept();
  });
}

void HttpFront::Impl::Admit(tcp::socket socket) {
  boost::system::error_code ec;
  tcp::endpoint peer = socket.remote_endpoint(ec);
  if (ec) return;
  std::string addr = peer.address().is_v6() && peer.address().to_v6().is_v4_mapped()
                         ? peer.address().to_v6().to_v4().to_string()
                         : peer.address().to_string();
  int& count = perAddress[addr];
  if (count >= opt.maxPerAddress) return;  // the socket closes as it goes
  // A full table makes room by closing the connection idle for the longest.
  if (static_cast<int>(conns.size()) >= opt.maxConnections) {
    if (idle.empty()) {
      if (count == 0) perAddress.erase(addr);
      return;
    }
    idle.front()->Close();
  }
  ++count;
  socket.set_option(tcp::no_delay(true), ec);
  auto c = std::make_shared<Conn>(*this, std::move(socket), addr);
  conns[c.get()] = c;
  c->Start();
}

void HttpFront::Impl::MarkIdle(Conn* c) {
  if (c->inIdle) idle.erase(c->idlePos);
  c->idlePos = idle.insert(idle.end(), c);
  c->inIdle = true;
}

void HttpFront::Impl::MarkDone(Conn* c) {
  if (c->inIdle) idle.erase(c->idlePos);
  c->idlePos = idle.insert(idle.begin(), c);
  c->inIdle = true;
}

void HttpFront::Impl::MarkBusy(Conn* c) {
  if (c->inIdle) idle.erase(c->idlePos);
  c->inIdle = false;
}

void HttpFront::Impl::Forget(Conn* c) {
  MarkBusy(c);
  auto a = perAddress.find(c->addr);
  if (a != perAddress.end() && --a->second <= 0) perAddress.erase(a);
  conns.erase(c);
}

void HttpFront::Impl::Tick() {
  tick.expires_after(kTick);
  tick.async_wait([this](boost::system::error_code ec) {
    if (ec) return;
    // Once a burst is over, the memory its requests took goes back to the system, and
    // again when idle threads ended (their caches went back to the allocator).
    const bool threadsEnded = pool.JoinEnded();
    if ((served && busy == 0) || threadsEnded) {
      malloc_trim(0);
      served = false;
    }
    if (stopping) {
      if ((conns.empty() && busy == 0) || ++stopTicks > kStopTicks) {
        work.reset();
        io.stop();
        return;
      }
    }
    Tick();
  });
}

void HttpFront::Impl::BeginStop() {
  if (stopping) return;
  stopping = true;
  boost::system::error_code ec;
  acceptor.close(ec);
  acceptPause.cancel();
  std::vector<std::shared_ptr<Conn>> all;
  for (auto& c : conns) all.push_back(c.second);
  for (auto& c : all) {
    if (!c->Busy()) c->Close();  // the others close after their answer
  }
}

HttpFront::HttpFront(FrontOptions options, HeadCheck check, Handler handler, ErrorBody errorBody)
    : impl_(new Impl(std::move(options), std::move(check), std::move(handler),
                     std::move(errorBody))) {}

HttpFront::~HttpFront() = default;

bool HttpFront::UseTls(const std::string& certFile, const std::string& keyFile,
                       std::string* error) {
  impl_->tls = MakeTlsContext(certFile, keyFile, error);
  return impl_->tls != nullptr;
}

int HttpFront::Bind(const std::string& addr, int port) {
  boost::system::error_code ec;
  asio::ip::address a = asio::ip::make_address(addr, ec);
  if (ec) return -1;
  tcp::endpoint ep(a, static_cast<unsigned short>(port));
  tcp::acceptor& acc = impl_->acceptor;
  acc.open(ep.protocol(), ec);
  if (!ec) acc.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acc.bind(ep, ec);
  if (!ec) acc.listen(1024, ec);
  if (ec) return -1;
  return acc.local_endpoint(ec).port();
}

bool HttpFront::Run() {
  if (!impl_->acceptor.is_open()) return false;
  impl_->work.emplace(impl_->io.get_executor());
  impl_->Accept();
  impl_->Tick();
  bool ok = true;
  try {
    impl_->io.run();
  } catch (...) {
    ok = false;
  }
  // Connections left (a stop that ran out of time) close once the pool is done with
  // them (a handler may still write to its socket); their answers are dropped.
  impl_->pool.Join();
  std::vector<std::shared_ptr<Conn>> left;
  for (auto& c : impl_->conns) left.push_back(c.second);
  for (auto& c : left) c->Close();
  return ok;
}

void HttpFront::Stop() {
  asio::post(impl_->io, [impl = impl_.get()]() { impl->BeginStop(); });
}

}  // namespace host
}  // namespace tane
