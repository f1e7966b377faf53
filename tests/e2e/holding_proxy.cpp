// The reply-holding forwarder (see holding_proxy.h).
#include "tests/e2e/holding_proxy.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>

#include "tests/support/bounded_wait.h"

namespace qs::test {

namespace {

// Request bodies are kept up to here for matching; the fields a rule looks
// for come before an entry's archive.
constexpr size_t kKeptBodyBytes = 64 * 1024;

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The value of header `name` (lower case, with the colon) in `head`, or "".
std::string Header(const std::string& head, const std::string& name) {
  const std::string lower = Lower(head);
  size_t at = lower.find("\r\n" + name);
  if (at == std::string::npos) return "";
  at += 2 + name.size();
  size_t end = lower.find("\r\n", at);
  std::string value = lower.substr(at, end - at);
  value.erase(0, value.find_first_not_of(" \t"));
  return value;
}

size_t ContentLength(const std::string& head) {
  std::string value = Header(head, "content-length:");
  return value.empty() ? 0 : static_cast<size_t>(std::stoull(value));
}

// Appends what one read gives; 0 at the end of the stream, -1 on failure.
ssize_t ReadSome(int fd, std::string& buffer) {
  char chunk[16384];
  ssize_t n;
  do n = ::recv(fd, chunk, sizeof chunk, 0);
  while (n < 0 && errno == EINTR);
  if (n > 0) buffer.append(chunk, static_cast<size_t>(n));
  return n;
}

// Moves a message head ("…\r\n\r\n") from the front of `buffer`, reading
// more as needed.
bool ReadHead(int fd, std::string& buffer, std::string* head) {
  size_t end;
  while ((end = buffer.find("\r\n\r\n")) == std::string::npos)
    if (ReadSome(fd, buffer) <= 0) return false;
  *head = buffer.substr(0, end + 4);
  buffer.erase(0, end + 4);
  return true;
}

bool SendAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

int ConnectLoopback(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

HoldingProxy::HoldingProxy(uint16_t target_port) : target_port_(target_port) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    ADD_FAILURE() << "the forwarder cannot listen on the loopback";
    return;
  }
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

HoldingProxy::~HoldingProxy() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    // Wakes accept and every blocked read; the threads close their own
    // sockets.
    if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  changed_.notify_all();
  if (acceptor_.joinable()) acceptor_.join();
  for (auto& c : connections_) c.thread.join();
  if (listener_ >= 0) ::close(listener_);
}

void HoldingProxy::AcceptLoop() {
  for (;;) {
    int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) {
      if (client >= 0) ::close(client);
      return;
    }
    if (client < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    for (auto it = connections_.begin(); it != connections_.end();) {
      if (*it->done) {
        it->thread.join();
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
    open_fds_.push_back(client);
    auto done = std::make_shared<std::atomic<bool>>(false);
    connections_.push_back({std::thread([this, client, d = done.get()] { Serve(client, d); }), done});
  }
}

void HoldingProxy::Serve(int client, std::atomic<bool>* done) {
  int server = ConnectLoopback(target_port_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (server >= 0) open_fds_.push_back(server);
    if (stopping_ && server >= 0) ::shutdown(server, SHUT_RDWR);
  }
  std::string from_client, from_server;
  while (server >= 0) {
    std::string head;
    if (!ReadHead(client, from_client, &head)) break;
    const size_t length = ContentLength(head);
    if (!SendAll(server, head.data(), head.size())) break;
    // The body goes on as it comes; a client that stops short leaves the
    // server with a cut body.
    std::string kept;
    size_t sent = 0;
    bool whole = true;
    while (sent < length) {
      if (from_client.empty() && ReadSome(client, from_client) <= 0) {
        whole = false;
        break;
      }
      const size_t take = std::min(from_client.size(), length - sent);
      if (!SendAll(server, from_client.data(), take)) {
        whole = false;
        break;
      }
      if (kept.size() < kKeptBodyBytes) kept.append(from_client, 0, std::min(take, kKeptBodyBytes - kept.size()));
      from_client.erase(0, take);
      sent += take;
    }
    if (!whole) break;

    std::string reply_head;
    if (!ReadHead(server, from_server, &reply_head)) break;
    bool closes = Header(reply_head, "connection:") == "close" || Header(head, "connection:") == "close";
    if (Header(reply_head, "transfer-encoding:").find("chunked") != std::string::npos) {
      while (from_server.rfind("0\r\n\r\n", 0) != 0 && from_server.find("\r\n0\r\n\r\n") == std::string::npos)
        if (ReadSome(server, from_server) <= 0) break;
    } else if (!Header(reply_head, "content-length:").empty()) {
      const size_t reply_length = ContentLength(reply_head);
      while (from_server.size() < reply_length)
        if (ReadSome(server, from_server) <= 0) break;
    } else {
      while (ReadSome(server, from_server) > 0) {
      }
      closes = true;
    }
    std::string reply = reply_head + from_server;
    from_server.clear();

    // "POST /path HTTP/1.1": the path without its query.
    const size_t blank = head.find(' ');
    std::string path = head.substr(blank + 1, head.find(' ', blank + 1) - blank - 1);
    path = path.substr(0, path.find('?'));
    const bool hold = ShouldHold(path, kept);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      answered_.push_back(head.substr(0, blank) + " " + path);
    }
    if (hold) {
      WaitWhileHeld();
      break;
    }
    if (!SendAll(client, reply.data(), reply.size()) || closes) break;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  for (int fd : {client, server}) {
    if (fd < 0) continue;
    open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
    ::close(fd);
  }
  *done = true;
}

bool HoldingProxy::ShouldHold(const std::string& path, const std::string& body) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (hold_occurrence_ == 0 || path != hold_path_) return false;
  if (!hold_marker_.empty() && body.find(hold_marker_) == std::string::npos) return false;
  if (++seen_ != hold_occurrence_) return false;
  held_ = true;
  changed_.notify_all();
  return true;
}

void HoldingProxy::WaitWhileHeld() {
  std::unique_lock<std::mutex> lock(mutex_);
  const uint64_t generation = generation_;
  // Bounded like every wait of the tests: a test that never lets go of the
  // reply gets the connection closed in the end.
  changed_.wait_for(lock, Scaled(kWaitLimit), [&] { return stopping_ || generation_ != generation; });
}

void HoldingProxy::HoldReply(const std::string& path, const std::string& marker, int occurrence) {
  std::lock_guard<std::mutex> lock(mutex_);
  hold_path_ = path;
  hold_marker_ = marker;
  hold_occurrence_ = occurrence;
  seen_ = 0;
  held_ = false;
  ++generation_;
  changed_.notify_all();
}

void HoldingProxy::Release() { HoldReply("", "", 0); }

bool HoldingProxy::Held() {
  std::lock_guard<std::mutex> lock(mutex_);
  return held_;
}

std::vector<std::string> HoldingProxy::Answered() {
  std::lock_guard<std::mutex> lock(mutex_);
  return answered_;
}

void HoldingProxy::ClearAnswered() {
  std::lock_guard<std::mutex> lock(mutex_);
  answered_.clear();
}

}  // namespace qs::test
