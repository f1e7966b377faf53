// Windows and messages as the program uses them: a window handle names a
// window that may live in another process, IsWindow tells whether it is
// still there, SendMessageW delivers one message and waits until the window
// has handled it, and RegisterWindowMessageW gives every process of the user
// the same number for the same name. The receiving side is MessageWindow
// (message_window.h).
//
// A window is a Unix-domain stream socket at <runtime>/windows/<handle as a
// decimal number>. A message travels as one frame of 24 bytes, little-endian:
// u32 message, u32 kind (0), u64 wParam, i64 lParam; the window answers each
// frame, in order, with its 8-byte LRESULT. A window never sends anything
// else, except that one destroyed by its own handler follows that answer
// with one more byte, so the sender knows at once that it is gone. A frame
// of kind 1 offers the window a shared page for the connection's later
// messages (window_handover.h); they go through it while the window
// watches it, and over the socket while it sleeps.
#pragma once

#include <cstdint>

#include "platform/win_types.h"

namespace platform {

struct HWND__;
using HWND = HWND__*;
using WPARAM = uint64_t;
using LPARAM = int64_t;
using LRESULT = int64_t;

// Window handles travel as numbers (on command lines, in logs).
inline HWND HwndFromNumber(int64_t n) { return reinterpret_cast<HWND>(static_cast<intptr_t>(n)); }
inline int64_t HwndToNumber(HWND h) { return static_cast<int64_t>(reinterpret_cast<intptr_t>(h)); }

// TRUE when `window` is not null and its window accepts a connection now.
BOOL IsWindow(HWND window);

// Sends one message and blocks until the window's handler has returned;
// gives its result. 0 when the window is null, gone or the connection
// fails; a window that has gone answers at once. The connection to each
// window is kept for the next message and made again once when it broke.
LRESULT SendMessageW(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// The number for `name` (compared ignoring case), from 0xC000 up, the same
// in every process of the user. 0 on failure (GetLastError says why).
UINT RegisterWindowMessageW(const char16_t* name);

}  // namespace platform
