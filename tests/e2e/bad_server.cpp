// The misbehaving forwarding server of the fault tests (see bad_server.h):
// raw sockets, one connection served at a time on one thread. Every wait
// also watches the stop event, so the destructor ends any held connection.
#include "tests/e2e/bad_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace qs::test {

namespace {

constexpr char kUploadPath[] = "/qsweb/api/upload.jsp";
constexpr char kOkPage[] = "<html><body><!--QSStatusBegin OK QSStatusEnd--></body></html>";

// Closes a socket when it goes.
class CSocket {
 public:
  explicit CSocket(int fd = -1) : fd_(fd) {}
  ~CSocket() {
    if (fd_ >= 0) close(fd_);
  }
  CSocket(const CSocket&) = delete;
  CSocket& operator=(const CSocket&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Waits until `fd` is ready for `events` or the stop event fires; false on
// stop, or when the peer went away and `events` asked only for that.
bool WaitFor(int fd, short events, int stop_fd) {
  pollfd fds[2] = {{fd, events, 0}, {stop_fd, POLLIN, 0}};
  for (;;) {
    int n = poll(fds, 2, -1);
    if (n < 0) continue;  // EINTR
    if (fds[1].revents) return false;
    if (fds[0].revents) return true;
  }
}

// Receives up to `max` bytes (appended to `into`); false on stop, end or
// error.
bool ReceiveSome(int fd, int stop_fd, std::string* into, size_t max = 65536) {
  if (!WaitFor(fd, POLLIN, stop_fd)) return false;
  char buffer[65536];
  ssize_t n = recv(fd, buffer, std::min(max, sizeof buffer), 0);
  if (n <= 0) return false;
  into->append(buffer, static_cast<size_t>(n));
  return true;
}

bool SendAll(int fd, int stop_fd, std::string_view bytes) {
  while (!bytes.empty()) {
    if (!WaitFor(fd, POLLOUT, stop_fd)) return false;
    ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Holds the connection without reading it until the client goes or the
// server stops.
void Hold(int fd, int stop_fd) { WaitFor(fd, POLLRDHUP, stop_fd); }

// Closes with a reset rather than an orderly end, as a crashing server's
// connection ends.
void Reset(int fd) {
  linger l{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

std::string Reply(const std::string& status_line, const std::string& body) {
  return "HTTP/1.1 " + status_line + "\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

// The request head, parsed as far as forwarding needs.
struct Head {
  std::string path;
  uint64_t content_length = 0;
  std::string forwarded;  // the head with "Connection: close" in place of the client's choice
};

Head ParseHead(const std::string& head) {
  Head h;
  size_t first_space = head.find(' ');
  size_t second_space = head.find(' ', first_space + 1);
  if (first_space != std::string::npos && second_space != std::string::npos)
    h.path = head.substr(first_space + 1, second_space - first_space - 1);
  size_t line_end = head.find("\r\n");
  h.forwarded = head.substr(0, line_end + 2);
  for (size_t at = line_end + 2; at < head.size();) {
    size_t end = head.find("\r\n", at);
    if (end == std::string::npos || end == at) break;
    std::string line = head.substr(at, end - at);
    at = end + 2;
    if (strncasecmp(line.c_str(), "content-length:", 15) == 0) h.content_length = std::strtoull(line.c_str() + 15, nullptr, 10);
    if (strncasecmp(line.c_str(), "connection:", 11) == 0) continue;
    h.forwarded += line + "\r\n";
  }
  h.forwarded += "Connection: close\r\n\r\n";
  return h;
}

int ConnectLoopback(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    fd = -1;
  }
  return fd;
}

}  // namespace

BadServer::BadServer(uint16_t upstream_port) : upstream_port_(upstream_port) {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener_, 16) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    std::abort();
  port_ = ntohs(a.sin_port);
  stop_fd_ = eventfd(0, EFD_CLOEXEC);
  release_fd_ = eventfd(0, EFD_CLOEXEC | EFD_SEMAPHORE);
  if (stop_fd_ < 0 || release_fd_ < 0) std::abort();
  thread_ = std::thread([this] { Serve(); });
}

BadServer::~BadServer() {
  uint64_t one = 1;
  if (write(stop_fd_, &one, sizeof one) != sizeof one) std::abort();
  thread_.join();
  close(listener_);
  close(stop_fd_);
  close(release_fd_);
}

void BadServer::Release() {
  uint64_t one = 1;
  if (write(release_fd_, &one, sizeof one) != sizeof one) std::abort();
}

void BadServer::Misbehave(Fault fault, int from_upload, uint64_t min_body) {
  std::lock_guard<std::mutex> lock(mutex_);
  fault_ = fault;
  from_upload_ = from_upload;
  min_body_ = min_body;
}

bool BadServer::Chosen(int number, uint64_t body, Fault* fault) {
  std::lock_guard<std::mutex> lock(mutex_);
  *fault = fault_;
  return fault_ != Fault::kNone && number >= from_upload_ && body >= min_body_;
}

void BadServer::Serve() {
  for (;;) {
    if (!WaitFor(listener_, POLLIN, stop_fd_)) return;
    int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    Handle(client);
  }
}

void BadServer::Handle(int client_fd) {
  CSocket client(client_fd);
  std::string in;
  size_t head_end;
  while ((head_end = in.find("\r\n\r\n")) == std::string::npos)
    if (!ReceiveSome(client.get(), stop_fd_, &in)) return;
  Head head = ParseHead(in.substr(0, head_end + 4));
  std::string body = in.substr(head_end + 4);

  Fault fault = Fault::kNone;
  if (head.path == kUploadPath && Chosen(++uploads_, head.content_length, &fault)) {
    ++faulted_;
    switch (fault) {
      case Fault::kNone: break;
      case Fault::kOkWithoutReading:
        SendAll(client.get(), stop_fd_, Reply("200 OK", kOkPage));
        Hold(client.get(), stop_fd_);
        return;
      case Fault::kCloseMidBody:
        while (body.size() < head.content_length / 2)
          if (!ReceiveSome(client.get(), stop_fd_, &body, head.content_length / 2 - body.size())) return;
        Reset(client.get());
        return;
      case Fault::kHold: {
        while (body.size() < head.content_length)
          if (!ReceiveSome(client.get(), stop_fd_, &body)) return;
        uint64_t released = 0;
        if (!WaitFor(release_fd_, POLLIN, stop_fd_) || read(release_fd_, &released, sizeof released) != sizeof released)
          return;
        break;  // through to the real server
      }
      case Fault::kStatus500NoBlock:
      case Fault::kStall:
      case Fault::kHugeReply: {
        while (body.size() < head.content_length)
          if (!ReceiveSome(client.get(), stop_fd_, &body)) return;
        if (fault == Fault::kStatus500NoBlock) {
          SendAll(client.get(), stop_fd_,
                  Reply("500 Internal Server Error", "<html><body><h1>Internal Server Error</h1></body></html>"));
        } else if (fault == Fault::kStall) {
          Hold(client.get(), stop_fd_);
        } else {
          std::string start = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                              std::to_string(kHugeReplyBytes) + "\r\nConnection: close\r\n\r\n" + kOkPage;
          if (!SendAll(client.get(), stop_fd_, start)) return;
          const std::string padding(65536, ' ');
          for (uint64_t left = kHugeReplyBytes - std::string_view(kOkPage).size(); left > 0;) {
            size_t n = static_cast<size_t>(std::min<uint64_t>(left, padding.size()));
            if (!SendAll(client.get(), stop_fd_, std::string_view(padding).substr(0, n))) return;
            left -= n;
          }
        }
        return;
      }
    }
  }

  // Through to the real server, whole, and its whole answer back.
  while (body.size() < head.content_length)
    if (!ReceiveSome(client.get(), stop_fd_, &body)) return;
  CSocket upstream(ConnectLoopback(upstream_port_));
  if (upstream.get() < 0 || !SendAll(upstream.get(), stop_fd_, head.forwarded) ||
      !SendAll(upstream.get(), stop_fd_, body))
    return;
  std::string answer;
  while (ReceiveSome(upstream.get(), stop_fd_, &answer)) {
  }
  SendAll(client.get(), stop_fd_, answer);
}

}  // namespace qs::test
