// The shared page of a window connection and the exchange through it (see
// window_handover.h).
#include "platform/window_handover.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <new>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace platform::window_handover {

using window_wire::Frame;

// Written by both processes; every field is accessed atomically, the state
// word with acquire/release ordering, so a message's fields are whole when
// its phase says so.
struct alignas(64) Page {
  uint32_t state;
  uint32_t message;
  uint64_t wparam;
  int64_t lparam;
  int64_t result;
  // Stamps (Now()): the sender's when it sent and when it had its previous
  // answer, the window's when its answer was ready.
  int64_t sent;
  int64_t ready;
  int64_t answered;
  // On a line of its own, since the window writes it all the time while
  // the sender spins on the state word.
  alignas(64) int64_t watching;
};

namespace {

// The state word: the phase of the exchange in the upper bits, bit 0 set
// while the window does not watch the page (only ever on an idle or
// answered page) and bit 1 set while the sender sleeps on the word (only
// ever on a posted or taken one).
constexpr uint32_t kUnwatched = 1;
constexpr uint32_t kSenderSleeps = 2;
constexpr uint32_t kIdle = 0;
constexpr uint32_t kPosted = 4;  // a message waits
constexpr uint32_t kTaken = 8;   // the window is handling it
constexpr uint32_t kAnswered = 12;
constexpr uint32_t kAnsweredLast = 16;
constexpr uint32_t kClosed = 20;

constexpr uint32_t Phase(uint32_t s) { return s & ~(kUnwatched | kSenderSleeps); }

std::atomic_ref<uint32_t> State(Page& p) { return std::atomic_ref<uint32_t>(p.state); }

template <typename T>
void Store(T& field, T value) {
  std::atomic_ref<T>(field).store(value, std::memory_order_relaxed);
}
template <typename T>
T Load(T& field) {
  return std::atomic_ref<T>(field).load(std::memory_order_relaxed);
}

void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// FUTEX_WAIT on a word shared with another process: no _PRIVATE.
void FutexWait(Page& p, uint32_t expected, std::chrono::milliseconds timeout) {
  timespec ts{static_cast<time_t>(timeout.count() / 1000), static_cast<long>(timeout.count() % 1000) * 1000000L};
  syscall(SYS_futex, &p.state, FUTEX_WAIT, expected, &ts, nullptr, 0);
}

void FutexWake(Page& p) { syscall(SYS_futex, &p.state, FUTEX_WAKE, 1, nullptr, nullptr, 0); }

// The window never writes on a connection whose messages go through the
// page, so anything readable there means it closed (its process ended).
bool SocketGone(int fd) {
  pollfd p{fd, POLLIN | POLLRDHUP, 0};
  return poll(&p, 1, 0) != 0;
}

// Takes the answer and makes the page idle again, keeping the window's bit.
Answer Collect(Page& p, uint32_t s, LRESULT* result) {
  *result = Load(p.result);
  const bool last = Phase(s) == kAnsweredLast;
  while (!State(p).compare_exchange_weak(s, kIdle | (s & kUnwatched), std::memory_order_acq_rel)) {
  }
  return last ? Answer::kAnsweredLast : Answer::kAnswered;
}

}  // namespace

Mapping::~Mapping() {
  if (page_) munmap(page_, sizeof(Page));
}

Mapping& Mapping::operator=(Mapping&& other) noexcept {
  if (this != &other) {
    if (page_) munmap(page_, sizeof(Page));
    page_ = other.page_;
    other.page_ = nullptr;
  }
  return *this;
}

bool Mapping::Create(Mapping* out, int* fd) {
  int f = memfd_create("qs-window-page", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (f < 0) return false;
  // Sealed so the window can map it without fearing SIGBUS from a page cut
  // short under it.
  void* m = MAP_FAILED;
  if (ftruncate(f, sizeof(Page)) == 0 && fcntl(f, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) == 0)
    m = mmap(nullptr, sizeof(Page), PROT_READ | PROT_WRITE, MAP_SHARED, f, 0);
  if (m == MAP_FAILED) {
    close(f);
    return false;
  }
  *out = Mapping();
  out->page_ = new (m) Page{};
  *fd = f;
  return true;
}

bool Mapping::Map(int fd, Mapping* out) {
  struct stat st {};
  int seals = fcntl(fd, F_GET_SEALS);
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < static_cast<off_t>(sizeof(Page)) || seals < 0 ||
      !(seals & F_SEAL_SHRINK))
    return false;
  void* m = mmap(nullptr, sizeof(Page), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (m == MAP_FAILED) return false;
  *out = Mapping();
  out->page_ = static_cast<Page*>(m);
  return true;
}

int64_t Now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void StampSending(Page& p, int64_t ready) {
  Store(p.ready, ready);
  Store(p.sent, Now());
}

int64_t AnswerDelay(Page& p) {
  int64_t sent = Load(p.sent);
  int64_t answered = std::atomic_ref<int64_t>(p.answered).load(std::memory_order_acquire);
  return sent > 0 && answered >= sent ? answered - sent : -1;
}

bool SeenWatching(Page& p, int64_t now, int64_t fresh) {
  if (State(p).load(std::memory_order_acquire) != kIdle) return false;
  return now - Load(p.watching) < fresh;
}

Posted Post(Page& p, const Frame& f) {
  uint32_t s = State(p).load(std::memory_order_acquire);
  if (s == (kIdle | kUnwatched)) return Posted::kAsleep;
  if (s != kIdle) return Posted::kClosed;
  Store(p.message, f.message);
  Store(p.wparam, f.wparam);
  Store(p.lparam, f.lparam);
  if (State(p).compare_exchange_strong(s, kPosted, std::memory_order_acq_rel)) return Posted::kTaken;
  // The window marked the page in the meantime, or gave it up.
  return s == (kIdle | kUnwatched) ? Posted::kAsleep : Posted::kClosed;
}

namespace {
Answer Sleep(Page& p, int socket_fd, LRESULT* result);
}  // namespace

Answer AwaitAnswer(Page& p, int socket_fd, window_wire::SpinBudget& spin, LRESULT* result) {
  // The answer usually comes within microseconds: ask again without
  // sleeping for a moment first, as long as that paid lately.
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto spin_end = start + spin.Get();
  Answer answer = Answer::kGone;
  for (unsigned n = 0;; ++n) {
    uint32_t s = State(p).load(std::memory_order_acquire);
    uint32_t phase = Phase(s);
    if (phase == kAnswered || phase == kAnsweredLast) {
      answer = Collect(p, s, result);
      break;
    }
    if (phase == kClosed) return Answer::kGone;
    if ((n & 15) == 15 && Clock::now() >= spin_end) {
      answer = Sleep(p, socket_fd, result);
      break;
    }
    CpuRelax();
  }
  if (answer != Answer::kGone) {
    if (int64_t handled = AnswerDelay(p); handled >= 0) spin.Learn(std::chrono::nanoseconds(handled));
  }
  return answer;
}

namespace {

// The rest of AwaitAnswer: sleeps on the state word until the answer comes
// or the window is gone.
Answer Sleep(Page& p, int socket_fd, LRESULT* result) {
  for (;;) {
    uint32_t s = State(p).load(std::memory_order_acquire);
    uint32_t phase = Phase(s);
    if (phase == kAnswered || phase == kAnsweredLast) return Collect(p, s, result);
    if (phase != kPosted && phase != kTaken) return Answer::kGone;
    // Tell the window to wake us; when it answers meanwhile, look again.
    if (!(s & kSenderSleeps) && !State(p).compare_exchange_strong(s, s | kSenderSleeps, std::memory_order_acq_rel))
      continue;
    FutexWait(p, s | kSenderSleeps, kDeathCheck);
    s = State(p).load(std::memory_order_acquire);
    phase = Phase(s);
    if (phase != kPosted && phase != kTaken) continue;
    if (SocketGone(socket_fd)) {
      // Its process ended; an answer published just before still counts.
      s = State(p).load(std::memory_order_acquire);
      if (Phase(s) == kAnswered || Phase(s) == kAnsweredLast) return Collect(p, s, result);
      return Answer::kGone;
    }
  }
}

}  // namespace

bool HasPosted(const Page& page) {
  uint32_t s = std::atomic_ref<uint32_t>(const_cast<Page&>(page).state).load(std::memory_order_acquire);
  return Phase(s) == kPosted;
}

bool TakePosted(Page& p, Frame* f) {
  uint32_t s = State(p).load(std::memory_order_acquire);
  while (Phase(s) == kPosted) {
    if (State(p).compare_exchange_weak(s, kTaken | (s & kSenderSleeps), std::memory_order_acq_rel)) {
      f->message = Load(p.message);
      f->wparam = Load(p.wparam);
      f->lparam = Load(p.lparam);
      return true;
    }
  }
  return false;
}

bool Reply(Page& p, LRESULT result, bool last) {
  Store(p.result, result);
  StampAnswered(p);
  uint32_t old = State(p).exchange(last ? kAnsweredLast : kAnswered, std::memory_order_acq_rel);
  if (!(old & kSenderSleeps)) return false;
  FutexWake(p);
  return true;
}

void StampAnswered(Page& p) { std::atomic_ref<int64_t>(p.answered).store(Now(), std::memory_order_release); }

int64_t SenderWork(Page& p) {
  int64_t ready = Load(p.ready);
  int64_t sent = Load(p.sent);
  return ready > 0 && sent >= ready ? sent - ready : -1;
}

void StampWatching(Page& p, int64_t now) { Store(p.watching, now); }

bool MarkAsleep(Page& p) {
  uint32_t s = State(p).load(std::memory_order_acquire);
  for (;;) {
    uint32_t phase = Phase(s);
    if (phase != kIdle && phase != kAnswered && phase != kAnsweredLast) return phase == kClosed;
    if (State(p).compare_exchange_weak(s, s | kUnwatched, std::memory_order_acq_rel)) return true;
  }
}

void MarkAwake(Page& p) { State(p).fetch_and(~kUnwatched, std::memory_order_acq_rel); }

void Close(Page& p) {
  // An answer not yet collected stays, now as the window's last.
  uint32_t s = State(p).load(std::memory_order_acquire);
  uint32_t next;
  do {
    next = Phase(s) == kAnswered || Phase(s) == kAnsweredLast ? kAnsweredLast : kClosed;
  } while (!State(p).compare_exchange_weak(s, next, std::memory_order_acq_rel));
  FutexWake(p);
}

}  // namespace platform::window_handover
