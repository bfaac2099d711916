// A raw HTTP client on 127.0.0.1 for the tests that play a misbehaving client: connections
// that send part of a request, stay idle, or read the answer byte by byte. Header-only.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace tane_e2e {

class RawConn {
 public:
  // from: the local address to connect from (another address of 127/8), or null.
  explicit RawConn(int port, const char* from = nullptr) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ >= 0 && from) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      inet_pton(AF_INET, from, &local.sin_addr);
      if (bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
        close(fd_);
        fd_ = -1;
      }
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~RawConn() {
    if (fd_ >= 0) close(fd_);
  }
  RawConn(const RawConn&) = delete;
  RawConn& operator=(const RawConn&) = delete;
  bool ok() const { return fd_ >= 0; }
  bool Send(const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
      ssize_t n = send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  // Reads one whole answer (head and Content-Length body) within timeoutMs; what was read,
  // "" on time-out or a closed connection before any byte.
  std::string ReadAnswer(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      size_t head = buf_.find("\r\n\r\n");
      if (head != std::string::npos) {
        size_t len = 0;
        size_t cl = buf_.find("Content-Length: ");
        if (cl != std::string::npos && cl < head) len = std::stoul(buf_.substr(cl + 16));
        if (buf_.size() >= head + 4 + len) {
          std::string answer = buf_.substr(0, head + 4 + len);
          buf_.erase(0, head + 4 + len);
          return answer;
        }
      }
      if (!Fill(deadline)) return "";
    }
  }
  // Reads one answer's head only (an answer to HEAD has a length but no body).
  std::string ReadHead(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      size_t head = buf_.find("\r\n\r\n");
      if (head != std::string::npos) {
        std::string answer = buf_.substr(0, head + 4);
        buf_.erase(0, head + 4);
        return answer;
      }
      if (!Fill(deadline)) return "";
    }
  }
  // Ends the sending side (the server sees end of input; answers can still come).
  void ShutdownWrite() { shutdown(fd_, SHUT_WR); }
  // True when the server closed the connection within timeoutMs.
  bool ClosedWithin(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      if (!Wait(deadline)) return false;
      char chunk[4096];
      ssize_t n = recv(fd_, chunk, sizeof(chunk), 0);
      if (n <= 0) return true;
    }
  }

 private:
  // Appends what arrives next to buf_; false at the deadline or at the end of input.
  bool Fill(std::chrono::steady_clock::time_point deadline) {
    if (!Wait(deadline)) return false;
    char chunk[65536];
    ssize_t n = recv(fd_, chunk, sizeof(chunk), 0);
    if (n <= 0) return false;
    buf_.append(chunk, static_cast<size_t>(n));
    return true;
  }
  bool Wait(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, static_cast<int>(left.count())) > 0;
  }
  int fd_ = -1;
  std::string buf_;
};

// The status of an HTTP answer ("HTTP/1.1 200 OK..." -> 200), 0 when there is none.
inline int StatusOf(const std::string& answer) {
  if (answer.compare(0, 5, "HTTP/") != 0 || answer.size() < 12) return 0;
  return std::atoi(answer.c_str() + 9);
}

}  // namespace tane_e2e
