// The receiving side of window messages: a listening socket, one thread
// that serves every connection with poll and every shared page a sender
// offered (window_handover.h), and the handler called for each message.
// One thread per window gives the order and exclusion a window's message
// loop gives: handlers of one window never run at the same time.
#include "platform/message_window.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "platform/window_handover.h"
#include "platform/window_wire.h"

namespace platform {

using namespace window_wire;
namespace handover = window_handover;

namespace {

struct Connection {
  int fd = -1;
  unsigned char buf[kFrameSize] = {};
  size_t have = 0;
  int passed_fd = -1;        // a descriptor that came with the frame being read
  handover::Mapping page;    // the sender's page, once offered and taken
};

// Gives the page up first, so a sender waiting on it hears at once.
void CloseConnection(Connection& c) {
  if (c.page) handover::Close(*c.page.get());
  c.page = handover::Mapping();
  if (c.passed_fd >= 0) close(c.passed_fd);
  c.passed_fd = -1;
  if (c.fd >= 0) close(c.fd);
  c.fd = -1;
}

// How often a window that watches pages without sleeping looks at its
// sockets too: only new connections and senders without a page use them
// then, and a system call costs a virtual machine a microsecond or more.
constexpr std::chrono::microseconds kSocketLook{50};

}  // namespace

struct MessageWindow::State {
  Handler handler;
  HWND hwnd = nullptr;
  int listen_fd = -1;
  int wake_fd = -1;
  std::string path;
  std::atomic<bool> stop{false};
  // Touched only by the window's thread (and by Destroy when a handler
  // calls it on that thread).
  std::vector<Connection> conns;
  int serving_fd = -1;       // the connection whose frame is being handled
  // How long to look for the next message before sleeping, and when the
  // last one was answered.
  SpinBudget next_spin{kNextMessageSpin};
  std::chrono::steady_clock::time_point answered{};
  bool farewell = false;     // the handler destroyed the window

  // Closed with the last owner, never while Destroy may still wake the
  // thread through wake_fd.
  ~State() {
    if (listen_fd >= 0) close(listen_fd);
    if (wake_fd >= 0) close(wake_fd);
  }
};

namespace {

// The window whose handler is running on this thread, if any.
thread_local HWND t_serving = nullptr;
thread_local MessageWindow::Handler* t_handler = nullptr;

LRESULT Call(MessageWindow::Handler& handler, HWND hwnd, const Frame& f) {
  HWND outer = t_serving;
  MessageWindow::Handler* outer_handler = t_handler;
  t_serving = hwnd;
  t_handler = &handler;
  LRESULT r = 0;
  try {
    r = handler(f.message, f.wparam, f.lparam);
  } catch (...) {
    r = 0;
  }
  t_serving = outer;
  t_handler = outer_handler;
  return r;
}

bool SendAll(int fd, const unsigned char* p, size_t n) {
  while (n) {
    ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno == EAGAIN) {
      // The sender is slow to read its answers; wait for room.
      pollfd pf{fd, POLLOUT, 0};
      if (poll(&pf, 1, -1) < 0 && errno != EINTR) return false;
      continue;
    }
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// A message came: teaches the spin how long after its last answer the
// sender sent it, by the sender's own stamp when the connection has a page
// (see window_handover.h), else as seen from here.
void Arrived(MessageWindow::State& st, Connection& c) {
  int64_t work = c.page ? handover::SenderWork(*c.page.get()) : -1;
  if (work >= 0)
    st.next_spin.Learn(std::chrono::nanoseconds(work));
  else
    st.next_spin.Learn(std::chrono::steady_clock::now() - st.answered);
}

// When to stop watching for the next message after an answer; `woke` when
// the sender had gone to sleep for it.
std::chrono::steady_clock::time_point SpinEnd(MessageWindow::State& st, bool woke) {
  auto end = st.answered + st.next_spin.Get();
  if (woke && st.next_spin.Quick()) end += kWakeAllowance;
  return end;
}

// Takes the page offered with the frame just read; false when none came
// or one is taken already.
bool TakePage(Connection& c) {
  if (c.passed_fd < 0 || c.page) return false;
  bool taken = handover::Mapping::Map(c.passed_fd, &c.page);
  close(c.passed_fd);
  c.passed_fd = -1;
  return taken;
}

// Reads what the connection has, up to one frame, and handles the frame
// once it is whole. False when the connection is finished. A sender waits
// for each answer before its next frame, so one frame per wake-up is the
// usual case; more waiting data wakes the loop again at once.
bool Serve(MessageWindow::State& st, Connection& c) {
  iovec iov{c.buf + c.have, kFrameSize - c.have};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t r;
  do {
    r = recvmsg(c.fd, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
  } while (r < 0 && errno == EINTR);
  if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
  if (r <= 0) return false;
  // A frame carries at most one descriptor (a page offer): the kernel
  // closes those the control buffer cannot hold, any other is closed here.
  for (cmsghdr* m = CMSG_FIRSTHDR(&msg); m; m = CMSG_NXTHDR(&msg, m)) {
    if (m->cmsg_level != SOL_SOCKET || m->cmsg_type != SCM_RIGHTS) continue;
    size_t n = (m->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < n; ++i) {
      int fd;
      std::memcpy(&fd, CMSG_DATA(m) + i * sizeof(int), sizeof fd);
      if (c.passed_fd < 0) c.passed_fd = fd;
      else close(fd);
    }
  }
  c.have += static_cast<size_t>(r);
  if (c.have < kFrameSize) return true;
  c.have = 0;
  Frame f = DecodeFrame(c.buf);
  LRESULT result = 0;
  if (f.kind == kFrameOfferPage) {
    result = TakePage(c) ? 1 : 0;
  } else if (f.kind == kFrameMessage) {
    Arrived(st, c);
    st.serving_fd = c.fd;
    result = Call(st.handler, st.hwnd, f);
    st.serving_fd = -1;
    if (c.page) handover::StampAnswered(*c.page.get());
  }
  if (c.passed_fd >= 0) {
    close(c.passed_fd);
    c.passed_fd = -1;
  }
  // A window destroyed by its handler still answers, and puts one more byte
  // behind the answer in the same write: the sender sees the window gone
  // the moment it has its answer, with no window between the two (see
  // IsWindow).
  unsigned char reply[kReplySize + 1] = {};
  EncodeReply(result, reply);
  st.answered = std::chrono::steady_clock::now();
  return SendAll(c.fd, reply, st.farewell ? kReplySize + 1 : kReplySize);
}

// Handles the messages waiting in the connections' pages, in the order of
// the connections. True when there was one; *woke when a sender had gone to
// sleep for its answer.
bool ServePages(MessageWindow::State& st, bool* woke) {
  bool served = false;
  for (size_t i = 0; i < st.conns.size() && !st.stop.load(std::memory_order_relaxed); ++i) {
    Connection& c = st.conns[i];
    Frame f;
    if (!c.page || !handover::TakePosted(*c.page.get(), &f)) continue;
    Arrived(st, c);
    st.serving_fd = c.fd;
    LRESULT result = Call(st.handler, st.hwnd, f);
    st.serving_fd = -1;
    // A window destroyed by its handler answers as its last word.
    if (handover::Reply(*c.page.get(), result, st.farewell)) *woke = true;
    st.answered = std::chrono::steady_clock::now();
    served = true;
  }
  return served;
}

// Watches the pages without sleeping until one holds a message, the window
// is being destroyed, or `until`. Returns at once when no connection has a
// page.
void WatchPages(MessageWindow::State& st, std::chrono::steady_clock::time_point until) {
  bool any = false;
  for (const Connection& c : st.conns) any = any || static_cast<bool>(c.page);
  if (!any) return;
  for (unsigned n = 0;; ++n) {
    if ((n & 15) == 0) {
      // Also tells the senders the window is awake (IsWindow).
      auto now = std::chrono::steady_clock::now();
      int64_t stamp = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
      for (Connection& c : st.conns) {
        if (c.page) handover::StampWatching(*c.page.get(), stamp);
      }
      if (n && now >= until) return;
    }
    for (const Connection& c : st.conns) {
      if (c.page && handover::HasPosted(*c.page.get())) return;
    }
    if (st.stop.load(std::memory_order_relaxed)) return;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
}

// Before sleeping: marks every page unwatched, so its sender uses the
// socket, which wakes the window. False (every page watched again) when a
// message came in meanwhile.
bool MarkPagesAsleep(MessageWindow::State& st) {
  for (size_t i = 0; i < st.conns.size(); ++i) {
    Connection& c = st.conns[i];
    if (!c.page || handover::MarkAsleep(*c.page.get())) continue;
    for (size_t j = 0; j < i; ++j) {
      if (st.conns[j].page) handover::MarkAwake(*st.conns[j].page.get());
    }
    return false;
  }
  return true;
}

void MarkPagesAwake(MessageWindow::State& st) {
  for (Connection& c : st.conns) {
    if (c.page) handover::MarkAwake(*c.page.get());
  }
}

void Loop(std::shared_ptr<MessageWindow::State> st) {
  using Clock = std::chrono::steady_clock;
  std::vector<Connection>& conns = st->conns;
  std::vector<pollfd> fds;
  std::vector<Connection> kept;
  // After a message, looked for the next one without sleeping for a moment
  // (window_wire::kNextMessageSpin): during an upload it comes within
  // microseconds.
  auto spin_end = Clock::time_point::min();
  // While spinning, the sockets are looked at every kSocketLook, the pages
  // all the time.
  auto next_look = Clock::time_point::min();
  while (!st->stop.load()) {
    bool woke = false;
    if (ServePages(*st, &woke)) spin_end = SpinEnd(*st, woke);
    if (st->stop.load()) break;
    auto now = Clock::now();
    if (now < spin_end && now < next_look) {
      WatchPages(*st, std::min(spin_end, next_look));
      continue;
    }
    fds.clear();
    fds.push_back({st->wake_fd, POLLIN, 0});
    fds.push_back({st->listen_fd, POLLIN, 0});
    for (auto& c : conns) fds.push_back({c.fd, POLLIN, 0});
    int ready = poll(fds.data(), fds.size(), 0);
    next_look = now + kSocketLook;
    if (ready == 0) {
      if (now < spin_end) continue;
      if (!MarkPagesAsleep(*st)) continue;
      ready = poll(fds.data(), fds.size(), -1);
      MarkPagesAwake(*st);
    }
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents) break;
    // Connections first, in the order they were made, then new ones.
    kept.clear();
    kept.reserve(conns.size());
    for (size_t i = 0; i < conns.size(); ++i) {
      Connection& c = conns[i];
      if (fds[i + 2].revents && (st->stop.load() || !Serve(*st, c))) {
        CloseConnection(c);
        continue;
      }
      kept.push_back(std::move(c));
    }
    conns.swap(kept);
    // A sender that used the socket may have gone to sleep for its answer.
    spin_end = SpinEnd(*st, true);
    if ((fds[1].revents & POLLIN) && !st->stop.load()) {
      int fd = accept4(st->listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        conns.emplace_back();
        conns.back().fd = fd;
      }
    }
  }
  for (auto& c : conns) CloseConnection(c);
  conns.clear();
}

// A handle in the range Windows gives windows, as a positive 32-bit number
// so it survives the trip through a 32-bit command-line value.
int64_t RandomHandle() {
  uint32_t r = 0;
  if (getrandom(&r, sizeof r, 0) != sizeof r) r = static_cast<uint32_t>(getpid()) * 2654435761u;
  return 0x10000 + (r % (0x7FFFFFFF - 0x10000));
}

}  // namespace

bool window_wire::CallOwnHandler(HWND window, const Frame& f, LRESULT* result) {
  if (!t_serving || t_serving != window) return false;
  *result = Call(*t_handler, window, f);
  return true;
}

bool MessageWindow::Create(Handler handler) {
  if (state_) return false;
  auto st = std::make_shared<State>();
  st->handler = std::move(handler);
  for (int tries = 0; tries < 100 && st->listen_fd < 0; ++tries) {
    int64_t handle = RandomHandle();
    std::string path = SocketPath(handle);
    if (path.empty()) return false;
    // Not blocking: a connection counted by poll may be gone by accept.
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      int err = errno;
      close(fd);
      // Taken (perhaps by a window that crashed): try another number.
      if (err == EADDRINUSE) continue;
      return false;
    }
    if (listen(fd, SOMAXCONN) != 0) {
      close(fd);
      unlink(path.c_str());
      return false;
    }
    st->listen_fd = fd;
    st->path = path;
    st->hwnd = HwndFromNumber(handle);
  }
  if (st->listen_fd < 0) return false;
  st->wake_fd = eventfd(0, EFD_CLOEXEC);
  if (st->wake_fd < 0) {
    unlink(st->path.c_str());
    return false;
  }
  try {
    thread_ = std::thread(Loop, st);
  } catch (...) {
    unlink(st->path.c_str());
    return false;
  }
  hwnd_ = st->hwnd;
  state_ = std::move(st);
  return true;
}

void MessageWindow::Destroy() {
  if (!state_) return;
  // Gone from the folder first, so no new sender finds it.
  unlink(state_->path.c_str());
  state_->stop.store(true);
  uint64_t one = 1;
  ssize_t ignored = write(state_->wake_fd, &one, sizeof one);
  (void)ignored;
  if (thread_.get_id() == std::this_thread::get_id()) {
    // Called from our own handler: the thread finishes by itself once the
    // handler returns and keeps the state alive until then. Senders must
    // see the window gone now, not only once the connections close: the
    // others are shut or refused at once, the one being answered gets a
    // last byte after its answer.
    for (Connection& c : state_->conns) {
      if (c.fd == state_->serving_fd) continue;
      if (c.page) handover::Close(*c.page.get());
      shutdown(c.fd, SHUT_RDWR);
    }
    // Connections made before the socket file went but not yet accepted.
    for (int fd; (fd = accept4(state_->listen_fd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) close(fd);
    state_->farewell = true;
    thread_.detach();
  } else if (thread_.joinable()) {
    thread_.join();
  }
  state_.reset();
  hwnd_ = nullptr;
}

MessageWindow::~MessageWindow() { Destroy(); }

}  // namespace platform
