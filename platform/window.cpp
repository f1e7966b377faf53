// The sending side of window messages: connections kept per window,
// IsWindow, SendMessageW and registered message numbers. A progress report
// goes out after every 1,024 bytes uploaded, so connecting once per window
// rather than once per message matters.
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
  Put(out + 4, 0, 4);
  Put(out + 8, f.wparam, 8);
  Put(out + 16, static_cast<uint64_t>(f.lparam), 8);
}

Frame DecodeFrame(const unsigned char in[kFrameSize]) {
  return Frame{static_cast<UINT>(Get(in, 4)), Get(in + 8, 8), static_cast<LPARAM>(Get(in + 16, 8))};
}

void EncodeReply(LRESULT r, unsigned char out[kReplySize]) { Put(out, static_cast<uint64_t>(r), 8); }

LRESULT DecodeReply(const unsigned char in[kReplySize]) { return static_cast<LRESULT>(Get(in, 8)); }

}  // namespace window_wire

namespace {

using namespace window_wire;

// A connection to the window's socket; -1 when there is none.
int Connect(int64_t handle) {
  std::string path = SocketPath(handle);
  if (path.empty()) return -1;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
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

bool ReadAll(int fd, unsigned char* p, size_t n) {
  // Asked again without sleeping for a moment first (kAnswerSpin).
  const auto spin_end = std::chrono::steady_clock::now() + window_wire::kAnswerSpin;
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

// One exchange: the frame out, the answer back.
bool Exchange(int fd, const unsigned char frame[kFrameSize], LRESULT* result) {
  unsigned char reply[kReplySize];
  if (!WriteAll(fd, frame, kFrameSize) || !ReadAll(fd, reply, kReplySize)) return false;
  *result = DecodeReply(reply);
  return true;
}

// Open connections by window handle. A connection is taken out while it is
// in use, so no lock is held while a window handles a message (its handler
// may itself send messages); a second thread sending to the same window at
// the same time simply opens its own.
class Connections {
 public:
  // The kept connection to `handle`, taken out; -1 when there is none.
  int Take(int64_t handle) {
    std::lock_guard lock(mutex_);
    ForgetInherited();
    auto it = links_.find(handle);
    if (it == links_.end()) return -1;
    int fd = it->second;
    links_.erase(it);
    return fd;
  }
  void Put(int64_t handle, int fd) {
    std::lock_guard lock(mutex_);
    ForgetInherited();
    if (!links_.emplace(handle, fd).second) close(fd);
  }

 private:
  // Connections copied into a forked child belong to the parent's
  // conversations; the child closes its copies and connects afresh.
  void ForgetInherited() {
    if (epoch_ == ForkEpoch()) return;
    for (auto& [h, fd] : links_) close(fd);
    links_.clear();
    epoch_ = ForkEpoch();
  }

  std::mutex mutex_;
  uint64_t epoch_ = ForkEpoch();
  std::unordered_map<int64_t, int> links_;
};

Connections& TheConnections() {
  static Connections* c = new Connections;  // outlives static destructors
  return *c;
}

}  // namespace

BOOL IsWindow(HWND window) {
  int64_t handle = HwndToNumber(window);
  if (handle == 0) return FALSE;
  int fd = TheConnections().Take(handle);
  if (fd >= 0 && !StillOpen(fd)) {
    close(fd);
    fd = -1;
  }
  if (fd < 0) fd = Connect(handle);
  if (fd < 0) return FALSE;
  TheConnections().Put(handle, fd);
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

  unsigned char frame[kFrameSize];
  EncodeFrame(f, frame);
  int fd = TheConnections().Take(handle);
  if (fd >= 0) {
    if (Exchange(fd, frame, &result)) {
      TheConnections().Put(handle, fd);
      return result;
    }
    // The kept connection broke (the window may have been made again under
    // the same handle): one fresh try.
    close(fd);
  }
  fd = Connect(handle);
  if (fd < 0) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (!Exchange(fd, frame, &result)) {
    close(fd);
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  TheConnections().Put(handle, fd);
  return result;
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
