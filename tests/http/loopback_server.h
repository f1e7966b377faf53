// Servers on 127.0.0.1 for the HTTP tests: a real HTTP server (cpp-httplib)
// on its own thread, and a raw TCP peer that plays one scripted exchange
// byte for byte (to cut replies short, stay silent, or count what arrived).
#pragma once

#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "tests/support/bounded_wait.h"

namespace qs::test {

// Routes are set on server() before Start(); Stop (or destruction) ends it.
class LoopbackHttpServer {
 public:
  LoopbackHttpServer() = default;
  ~LoopbackHttpServer() { Stop(); }
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  httplib::Server& server() { return server_; }

  // Binds a free port and serves until stopped; returns the port.
  uint16_t Start() {
    int port = server_.bind_to_any_port("127.0.0.1");
    if (port <= 0) std::abort();
    port_ = static_cast<uint16_t>(port);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    WaitUntil([this] { return server_.is_running(); }, "the loopback HTTP server to start");
    return port_;
  }
  void Stop() {
    if (thread_.joinable()) {
      server_.stop();
      thread_.join();
    }
  }
  uint16_t port() const { return port_; }

 private:
  httplib::Server server_;
  std::thread thread_;
  uint16_t port_ = 0;
};

// A listening socket on 127.0.0.1 at a free port.
inline int ListenLoopback(uint16_t* port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 8) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    std::abort();
  *port = ntohs(a.sin_port);
  return fd;
}

// A port on 127.0.0.1 where nobody listens (bound once, then released).
inline uint16_t RefusingPort() {
  uint16_t port = 0;
  close(ListenLoopback(&port));
  return port;
}

// The Content-Length a request's header block states; 0 without one.
inline size_t ContentLengthOf(std::string head) {
  for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  size_t cl = head.find("content-length:");
  return cl == std::string::npos ? 0 : std::strtoul(head.c_str() + cl + 15, nullptr, 10);
}

// When a RawHttpPeer answers: once the whole body is in, or as soon as
// the header block is, refusing the body unread.
enum class RawReplyTime { kAfterBody, kAfterHead };

// Accepts one connection, reads the request (headers, then the body as
// long as its Content-Length says or until the client goes), then sends
// `reply` and closes. With `silent`, it never answers and holds the
// connection until destroyed. With RawReplyTime::kAfterHead it answers
// right after the header block and closes without reading the body, so
// the client's further bytes meet a reset. With a `trickle` time, the
// reply's bytes from `trickle_from` on go out one at a time, that long
// apart (a server that never stalls, yet never finishes).
class RawHttpPeer {
 public:
  explicit RawHttpPeer(std::string reply, bool silent = false, RawReplyTime when = RawReplyTime::kAfterBody,
                       std::chrono::milliseconds trickle = std::chrono::milliseconds(0), size_t trickle_from = 0)
      : reply_(std::move(reply)), silent_(silent), when_(when), trickle_(trickle), trickle_from_(trickle_from) {
    listen_fd_ = ListenLoopback(&port_);
    thread_ = std::thread([this] { Run(); });
  }
  ~RawHttpPeer() {
    stop_ = true;
    thread_.join();
    close(listen_fd_);
  }
  RawHttpPeer(const RawHttpPeer&) = delete;
  RawHttpPeer& operator=(const RawHttpPeer&) = delete;

  uint16_t port() const { return port_; }

  // Waits until the client has gone or the reply was sent, then gives the
  // request's header block and the body bytes that arrived.
  std::string Headers() {
    WaitDone();
    std::lock_guard<std::mutex> lock(mutex_);
    return headers_;
  }
  std::string Body() {
    WaitDone();
    std::lock_guard<std::mutex> lock(mutex_);
    return body_;
  }

 private:
  // Fails the test (and answers what arrived so far) when the exchange
  // does not end in time: a client that neither finishes nor goes away.
  void WaitDone() { WaitUntil([this] { return done_.load(); }, "the raw HTTP peer's exchange to end"); }
  // Waits for `fd` to become readable; false when asked to stop.
  bool WaitReadable(int fd) {
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 20) > 0) return true;
    }
    return false;
  }

  void Run() {
    if (!WaitReadable(listen_fd_)) return;
    int fd = accept(listen_fd_, nullptr, nullptr);
    if (fd < 0) return;
    std::string in;
    size_t header_end = std::string::npos;
    size_t content_length = 0;
    char buf[4096];
    for (;;) {
      if (header_end != std::string::npos &&
          (when_ == RawReplyTime::kAfterHead || in.size() - header_end >= content_length))
        break;
      if (!WaitReadable(fd)) break;
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      in.append(buf, static_cast<size_t>(n));
      if (header_end == std::string::npos) {
        size_t p = in.find("\r\n\r\n");
        if (p != std::string::npos) {
          header_end = p + 4;
          content_length = ContentLengthOf(in.substr(0, header_end));
        }
      }
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      headers_ = in.substr(0, std::min(header_end, in.size()));
      body_ = header_end == std::string::npos ? std::string() : in.substr(header_end);
    }
    if (!silent_ && trickle_.count() > 0) {
      done_ = true;
      size_t at = std::min(trickle_from_, reply_.size());
      bool open = send(fd, reply_.data(), at, MSG_NOSIGNAL) == static_cast<ssize_t>(at);
      for (; open && at < reply_.size() && !stop_; ++at) {
        open = send(fd, reply_.data() + at, 1, MSG_NOSIGNAL) == 1;
        for (auto until = std::chrono::steady_clock::now() + trickle_;
             !stop_ && std::chrono::steady_clock::now() < until;)
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    } else if (!silent_) {
      send(fd, reply_.data(), reply_.size(), MSG_NOSIGNAL);
      done_ = true;
    } else {
      done_ = true;
      while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    close(fd);
  }

  std::string reply_;
  bool silent_;
  RawReplyTime when_;
  std::chrono::milliseconds trickle_;
  size_t trickle_from_;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> done_{false};
  std::mutex mutex_;
  std::string headers_;
  std::string body_;
};

}  // namespace qs::test
