// The sending side of window messages: connections kept per window, each
// with the shared page its messages go through once the window took it
// (window_handover.h), IsWindow, SendMessageW and registered message
// numbers. A progress report goes out after every 1,024 bytes uploaded, so
// connecting once per window rather than once per message matters.
#include "platform/window.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/fork_epoch.h"
#include "platform/registry_store.h"
#include "platform/runtime_folder.h"
#include "platform/wide.h"
#include "platform/window_handover.h"
#include "platform/window_wire.h"

namespace platform {

namespace window_wire {

std::string SocketPath(int64_t handle) {
  std::string folder = RuntimeSubFolder("windows");
  if (folder.empty()) return {};
  std::string path = folder + std::to_string(handle);
  if (path.size() >= sizeof(sockaddr_un{}.sun_path)) return {};
  return path;
}

namespace {

void Put(unsigned char* p, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

uint64_t Get(const unsigned char* p, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= uint64_t(p[i]) << (8 * i);
  return v;
}

}  // namespace

void EncodeFrame(const Frame& f, unsigned char out[kFrameSize]) {
  Put(out, f.message, 4);
  Put(out + 4, f.kind, 4);
  Put(out + 8, f.wparam, 8);
  Put(out + 16, static_cast<uint64_t>(f.lparam), 8);
}

Frame DecodeFrame(const unsigned char in[kFrameSize]) {
  return Frame{static_cast<UINT>(Get(in, 4)), Get(in + 8, 8), static_cast<LPARAM>(Get(in + 16, 8)),
               static_cast<uint32_t>(Get(in + 4, 4))};
}

void EncodeReply(LRESULT r, unsigned char out[kReplySize]) { Put(out, static_cast<uint64_t>(r), 8); }

LRESULT DecodeReply(const unsigned char in[kReplySize]) { return static_cast<LRESULT>(Get(in, 8)); }

}  // namespace window_wire

namespace {

using namespace window_wire;
namespace handover = window_handover;

// A kept connection to a window: its socket and, once the window took it,
// the shared page its messages go through.
struct Link {
  int fd = -1;
  handover::Mapping page;
  bool offered = false;  // the page was offered (taken or not)
  int64_t answered = 0;  // when the last answer came (handover::Now())

  Link() = default;
  explicit Link(int socket_fd) : fd(socket_fd) {}
  Link(Link&& o) noexcept : fd(o.fd), page(std::move(o.page)), offered(o.offered), answered(o.answered) {
    o.fd = -1;
  }
  Link& operator=(Link&& o) noexcept {
    if (this != &o) {
      if (fd >= 0) close(fd);
      fd = o.fd;
      o.fd = -1;
      page = std::move(o.page);
      offered = o.offered;
      answered = o.answered;
    }
    return *this;
  }
  ~Link() {
    if (fd >= 0) close(fd);
  }
};

// A connection to the window's socket; no socket when there is none.
Link Connect(int64_t handle) {
  std::string path = SocketPath(handle);
  if (path.empty()) return Link();
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Link();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return Link();
  }
  return Link(fd);
}

// Whether a kept connection still leads to a live window: one poll. A
// window never speaks unasked, so anything readable on an idle connection
// means it is gone: closed or shut down, or the byte a window destroyed by
// its own handler puts behind its last answer (message_window.cpp).
bool StillOpen(int fd) {
  pollfd p{fd, POLLIN | POLLRDHUP, 0};
  return poll(&p, 1, 0) == 0;
}

bool WriteAll(int fd, const unsigned char* p, size_t n) {
  while (n) {
    ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// How long this thread spins for an answer (see SpinBudget).
SpinBudget& AnswerSpin() {
  thread_local SpinBudget spin(kAnswerSpin);
  return spin;
}

// IsWindow takes a window that watched its page this recently for alive
// without asking the socket: it stamps the page every microsecond or so
// while it watches, so a window whose process died is noticed after this.
constexpr int64_t kSeenAwake = 20'000;  // ns

bool ReadAll(int fd, unsigned char* p, size_t n) {
  // Asked again without sleeping for a moment first. What goes over the
  // socket wakes a sleeping window, so allow for that when it is quick.
  SpinBudget& spin = AnswerSpin();
  const auto spin_end =
      std::chrono::steady_clock::now() + spin.Get() + (spin.Quick() ? kWakeAllowance : std::chrono::microseconds(0));
  while (n) {
    ssize_t r = recv(fd, p, n, MSG_DONTWAIT);
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (std::chrono::steady_clock::now() < spin_end) continue;
      r = recv(fd, p, n, 0);
    }
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// One exchange over the socket: the frame out, the answer back.
bool SocketExchange(int fd, const Frame& f, LRESULT* result) {
  unsigned char frame[kFrameSize];
  unsigned char reply[kReplySize];
  EncodeFrame(f, frame);
  if (!WriteAll(fd, frame, kFrameSize) || !ReadAll(fd, reply, kReplySize)) return false;
  *result = DecodeReply(reply);
  return true;
}

// Offers the window a shared page for this connection's messages. False
// only when the connection broke; a window that declines, or no shared
// memory, leaves the link on the socket.
bool OfferPage(Link& link) {
  link.offered = true;
  handover::Mapping page;
  int page_fd = -1;
  if (!handover::Mapping::Create(&page, &page_fd)) return true;
  unsigned char frame[kFrameSize];
  EncodeFrame(Frame{0, 0, 0, kFrameOfferPage}, frame);
  iovec iov{frame, kFrameSize};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  cmsghdr* c = CMSG_FIRSTHDR(&msg);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(c), &page_fd, sizeof(int));
  ssize_t sent;
  do {
    sent = sendmsg(link.fd, &msg, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  close(page_fd);
  // The descriptor went with the first byte; the rest of the frame follows.
  if (sent <= 0 || !WriteAll(link.fd, frame + sent, kFrameSize - static_cast<size_t>(sent))) return false;
  unsigned char reply[kReplySize];
  if (!ReadAll(link.fd, reply, kReplySize)) return false;
  if (DecodeReply(reply) == 1) link.page = std::move(page);
  return true;
}

enum class Sent { kAnswered, kAnsweredLast, kBroken };

// One message on a link: through its page when the window watches it,
// otherwise over the socket.
Sent Exchange(Link& link, const Frame& f, LRESULT* result) {
  if (!link.offered && !OfferPage(link)) return Sent::kBroken;
  if (link.page) {
    handover::StampSending(*link.page.get(), link.answered);
    switch (handover::Post(*link.page.get(), f)) {
      case handover::Posted::kTaken:
        switch (handover::AwaitAnswer(*link.page.get(), link.fd, AnswerSpin(), result)) {
          case handover::Answer::kAnswered:
            return Sent::kAnswered;
          case handover::Answer::kAnsweredLast:
            return Sent::kAnsweredLast;
          case handover::Answer::kGone:
            return Sent::kBroken;
        }
        return Sent::kBroken;
      case handover::Posted::kAsleep:
        break;
      case handover::Posted::kClosed:
        link.page = handover::Mapping();
        break;
    }
  }
  if (!SocketExchange(link.fd, f, result)) return Sent::kBroken;
  if (link.page) {
    if (int64_t handled = handover::AnswerDelay(*link.page.get()); handled >= 0)
      AnswerSpin().Learn(std::chrono::nanoseconds(handled));
  }
  return Sent::kAnswered;
}

// Open connections by window handle. A connection is taken out while it is
// in use, so no lock is held while a window handles a message (its handler
// may itself send messages); a second thread sending to the same window at
// the same time simply opens its own.
//
// The connection a thread used last stays with that thread, outside the
// shared table: a worker reports to one window all along, at every
// kilobyte, and the table's lock and a table change per call cost more
// than the rest of a report's hand-over while the window is awake.
class Connections {
 public:
  // The kept connection to `handle`, taken out; no socket when there is none.
  Link Take(int64_t handle) {
    Last& last = ThreadsLast();
    if (last.handle == handle && last.link.fd >= 0 && last.epoch == ForkEpoch()) {
      last.handle = 0;
      return std::move(last.link);
    }
    std::lock_guard lock(mutex_);
    ForgetInherited();
    auto it = links_.find(handle);
    if (it == links_.end()) return Link();
    Link link = std::move(it->second);
    links_.erase(it);
    return link;
  }
  void Put(int64_t handle, Link link) {
    Last& last = ThreadsLast();
    if (last.epoch != ForkEpoch()) {
      // A copy made by fork: the parent's conversation.
      last.link = Link();
      last.handle = 0;
    }
    std::swap(last.link, link);
    std::swap(last.handle, handle);
    last.epoch = ForkEpoch();
    if (link.fd < 0) return;
    // The thread's previous connection, to another window, goes to the table.
    std::lock_guard lock(mutex_);
    ForgetInherited();
    links_.try_emplace(handle, std::move(link));
  }

 private:
  // Connections copied into a forked child belong to the parent's
  // conversations; the child closes its copies and connects afresh.
  void ForgetInherited() {
    if (epoch_ == ForkEpoch()) return;
    links_.clear();
    epoch_ = ForkEpoch();
  }

  struct Last {
    int64_t handle = 0;
    Link link;
    uint64_t epoch = 0;
  };
  static Last& ThreadsLast() {
    thread_local Last last;
    return last;
  }

  std::mutex mutex_;
  uint64_t epoch_ = ForkEpoch();
  std::unordered_map<int64_t, Link> links_;
};

Connections& TheConnections() {
  static Connections* c = new Connections;  // outlives static destructors
  return *c;
}

}  // namespace

BOOL IsWindow(HWND window) {
  int64_t handle = HwndToNumber(window);
  if (handle == 0) return FALSE;
  Link link = TheConnections().Take(handle);
  if (link.fd >= 0 && !(link.page && handover::SeenWatching(*link.page.get(), handover::Now(), kSeenAwake)) &&
      !StillOpen(link.fd))
    link = Link();
  if (link.fd < 0) link = Connect(handle);
  if (link.fd < 0) return FALSE;
  TheConnections().Put(handle, std::move(link));
  return TRUE;
}

LRESULT SendMessageW(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  int64_t handle = HwndToNumber(window);
  if (handle == 0) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  Frame f{message, wparam, lparam};
  LRESULT result = 0;
  if (CallOwnHandler(window, f, &result)) return result;

  Link link = TheConnections().Take(handle);
  // A kept connection that broke (the window may have been made again
  // under the same handle) gets one fresh try.
  const int tries = link.fd >= 0 ? 2 : 1;
  for (int attempt = 0; attempt < tries; ++attempt) {
    if (attempt > 0 || link.fd < 0) link = Connect(handle);
    if (link.fd < 0) break;
    switch (Exchange(link, f, &result)) {
      case Sent::kAnswered:
        link.answered = handover::Now();
        TheConnections().Put(handle, std::move(link));
        return result;
      case Sent::kAnsweredLast:
        // The window is gone now; its socket file went first, so the next
        // IsWindow finds nothing to connect to.
        return result;
      case Sent::kBroken:
        break;
    }
  }
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return 0;
}

UINT RegisterWindowMessageW(const char16_t* name) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  WStringView view(name);
  uint32_t id = registry_store::Atom(WideToUtf8(FoldText(view)), WideToUtf8(view), 0xC000, 0xFFFF);
  if (id == 0) SetLastError(ERROR_REGISTRY_IO_FAILED);
  return id;
}

}  // namespace platform
