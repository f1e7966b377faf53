// The fast path of window messages: a page of shared memory per connection
// through which a sender hands a message to a window and takes its answer
// without a round trip through the socket. Internal to window.cpp and
// message_window.cpp.
//
// The sender makes the page (a sealed memfd that cannot shrink) and offers
// it over its connection before its first message; the socket stays for
// the window's identity, for noticing that the window is gone, and for
// every message the page cannot carry. Both sides keep asking the page for
// a few microseconds before they sleep: the window on its poll, the sender
// on a futex in the page (shared between the processes, so not _PRIVATE).
//
// How long to spin is learnt from times both sides stamp in the page, not
// from how long a side itself waited: a wait that ended with a wake-up
// includes that wake-up, and on a virtual machine one costs more than the
// spin it is weighed against, so learning from it would keep both sides
// sleeping for good once they had slept once. The sender stamps how long it
// worked between its last answer and this message; the window stamps how
// long its handler took. Each side spins as long as the other's work lately
// took.
//
// While it watches, the window also stamps the time on the page every few
// spins, which lets IsWindow know the window is there without a system call.
//
// The page's state word says, besides the phase of the exchange, whether
// the window watches the page. A window about to sleep marks its pages; a
// sender that finds its page marked sends that message over the socket
// instead, which wakes the window as it always did. Whoever changes the
// word does so with one compare-and-swap, so a message is either taken from
// the page or sent over the socket, never both and never neither.
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/window_wire.h"

namespace platform::window_handover {

struct Page;

// How long a sender that is waiting for its answer sleeps before it looks
// again whether the window's socket is still there: a window whose process
// died ends the wait within this time.
inline constexpr std::chrono::milliseconds kDeathCheck{20};

// A mapped page, unmapped when dropped.
class Mapping {
 public:
  Mapping() = default;
  ~Mapping();
  Mapping(Mapping&& other) noexcept : page_(other.page_) { other.page_ = nullptr; }
  Mapping& operator=(Mapping&& other) noexcept;
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;

  Page* get() const { return page_; }
  explicit operator bool() const { return page_ != nullptr; }

  // Sender: a new page, and in *fd the descriptor to offer (the caller
  // closes it). False when shared memory cannot be had.
  static bool Create(Mapping* out, int* fd);
  // Window: maps an offered page; false (nothing mapped) when `fd` is not a
  // page that cannot shrink under us. Does not close `fd`.
  static bool Map(int fd, Mapping* out);

 private:
  Page* page_ = nullptr;
};

// CLOCK_MONOTONIC in nanoseconds: the same clock in every process, so
// stamps written by one side can be read by the other.
int64_t Now();

// ---- Sender ----

// Before each message, whether it goes through the page or the socket:
// `ready` is when the sender had its previous answer (0 for the first), so
// the window learns how soon after an answer the next message comes.
void StampSending(Page& page, int64_t ready);
// How long after the message just answered was sent its answer was ready,
// whether it went through the page or the socket: the window's pick-up and
// handling, not the sender's own wake-up. -1 when not stamped.
int64_t AnswerDelay(Page& page);
// Whether the window watched the page within `fresh` of `now`: it is alive
// and awake, which IsWindow may take without asking the socket.
bool SeenWatching(Page& page, int64_t now, int64_t fresh);

enum class Posted {
  kTaken,     // the window will take it from the page
  kAsleep,    // the window does not watch the page now: use the socket
  kClosed,    // the window gave the page up (destroyed, or the page is spoilt)
};
Posted Post(Page& page, const window_wire::Frame& frame);

enum class Answer {
  kAnswered,      // *result is the window's answer
  kAnsweredLast,  // the same, and the window was destroyed by that message
  kGone,          // the window went without answering
};
// Waits for the answer to the message just posted, spinning for
// spin.Get() first and teaching `spin` the answer's delay (AnswerDelay);
// `socket_fd` is the connection, looked at every kDeathCheck while sleeping.
Answer AwaitAnswer(Page& page, int socket_fd, window_wire::SpinBudget& spin, LRESULT* result);

// ---- Window ----

// The message waiting in the page, if any; the page stays busy until
// Reply.
bool TakePosted(Page& page, window_wire::Frame* frame);
// Answers the message taken, waking the sender when it sleeps; true when it
// had to (the sender then takes a while to run again). `last`: the window
// is gone after this message.
bool Reply(Page& page, LRESULT result, bool last);
// For a message that came over the socket of a connection with a page:
// stamps when its answer was ready, which the sender reads once it has it.
// Reply stamps page messages itself.
void StampAnswered(Page& page);
// How long the sender worked between its previous answer and the message
// being handled; -1 when it did not say.
int64_t SenderWork(Page& page);
// While watching: the window is awake at `now` (see SeenWatching).
void StampWatching(Page& page, int64_t now);
// Whether a message is waiting, without taking it (for spinning).
bool HasPosted(const Page& page);
// Before the window sleeps: marks the page unwatched. False, leaving it
// watched, when a message is waiting in it.
bool MarkAsleep(Page& page);
void MarkAwake(Page& page);
// The window gives the page up: a sender waiting on it is told at once; an
// answer it has not collected yet reaches it as the window's last.
void Close(Page& page);

}  // namespace platform::window_handover
