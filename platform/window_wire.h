// What the sending and receiving sides of window messages share: where a
// window's socket lives and the byte layout of a message and its answer.
// Internal to window.cpp and message_window.cpp.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/window.h"

namespace platform::window_wire {

inline constexpr size_t kFrameSize = 24;
inline constexpr size_t kReplySize = 8;

// How long at most each side keeps asking without sleeping: the sender for
// its answer, a window for the next message after it answered one. A
// progress report follows every 1,024 bytes uploaded, so the next message
// is usually microseconds away; sleeping in between lets the processor go
// idle, and on a virtual machine waking it costs more than the whole
// exchange. On a machine with more work than processors it is the other
// way round: a thread that spins is preempted while its peer waits, and
// one that sleeps is run first when woken. So each side learns how long to
// spin from its last waits (SpinBudget).
inline constexpr std::chrono::microseconds kAnswerSpin{20};
inline constexpr std::chrono::microseconds kNextMessageSpin{20};

// How long a side that slept takes to run again once woken, on a virtual
// machine. A side whose peer slept for it spins this much longer for the
// peer's next step, when the peer's work lately was quick: otherwise it
// would be asleep by the time the peer gets there, and the two would go on
// waking each other, at tens of microseconds an exchange where spinning
// costs one.
inline constexpr std::chrono::microseconds kWakeAllowance{100};

// A spin time learnt from the waits before: it doubles (up to the longest)
// while what was waited for came within the longest spin, and halves while
// it came later, when spinning would only have burnt the processor. One
// wait in 32 spins the longest time, so a sleep that is slow in itself
// (waking an idle processor) cannot keep the spin short once it pays again.
// What it learns is how long the other side worked (window_handover.h), not
// how long this side waited, which includes its own wake-ups.
class SpinBudget {
 public:
  explicit SpinBudget(std::chrono::nanoseconds longest) : longest_(longest), current_(longest) {}
  std::chrono::nanoseconds Get() { return (++waits_ & 31) == 0 ? longest_ : current_; }
  // Whether what was waited for lately came within half the longest spin:
  // worth spinning through a peer's wake-up too.
  bool Quick() const { return current_ * 2 >= longest_; }
  void Learn(std::chrono::nanoseconds waited) {
    if (waited <= longest_)
      current_ = std::min(longest_, current_ * 2 + std::chrono::nanoseconds(500));
    else
      current_ /= 2;
  }

 private:
  std::chrono::nanoseconds longest_;
  std::chrono::nanoseconds current_;
  unsigned waits_ = 0;
};

// The second word of a frame: a message, or the offer of a shared page for
// the connection's later messages (window_handover.h), whose descriptor
// rides along with the frame; the window answers the offer with 1 when it
// took the page.
inline constexpr uint32_t kFrameMessage = 0;
inline constexpr uint32_t kFrameOfferPage = 1;

struct Frame {
  UINT message;
  WPARAM wparam;
  LPARAM lparam;
  uint32_t kind = kFrameMessage;
};

// "<runtime>/windows/<handle>"; empty when the runtime folder cannot be
// had or the path would not fit a socket address.
std::string SocketPath(int64_t handle);

void EncodeFrame(const Frame& f, unsigned char out[kFrameSize]);
Frame DecodeFrame(const unsigned char in[kFrameSize]);
void EncodeReply(LRESULT r, unsigned char out[kReplySize]);
LRESULT DecodeReply(const unsigned char in[kReplySize]);

// When the calling thread is the one serving `window` in this process,
// runs its handler directly (a window sending to itself would otherwise
// wait for itself) and returns true.
bool CallOwnHandler(HWND window, const Frame& f, LRESULT* result);

}  // namespace platform::window_wire
