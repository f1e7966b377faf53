// The receiving side of window messages: a window other processes can find
// by its handle and send messages to (see window.h). Used by the desktop
// side while the worker runs, and by tests.
#pragma once

#include <functional>
#include <memory>
#include <thread>

#include "platform/window.h"

namespace platform {

class MessageWindow {
 public:
  // Called once per message, on the window's own thread, one message at a
  // time, in the order they arrive on each connection. The sender waits
  // until it returns and receives its result. Exceptions are swallowed and
  // answered with 0.
  using Handler = std::function<LRESULT(UINT message, WPARAM wparam, LPARAM lparam)>;

  MessageWindow() = default;
  // Destroys the window when it is still there.
  ~MessageWindow();
  MessageWindow(const MessageWindow&) = delete;
  MessageWindow& operator=(const MessageWindow&) = delete;

  // Picks an unused handle, binds the window's socket and starts its
  // thread. False when the runtime folder or the socket cannot be had, or
  // the window already exists.
  bool Create(Handler handler);

  // Removes the window: IsWindow turns false and senders get 0. Waits for a
  // handler that is running, unless called from that handler. Safe to call
  // more than once.
  void Destroy();

  // The window's handle; null before Create and after Destroy.
  HWND hwnd() const { return hwnd_; }

  // What the window's thread shares with it; defined in the .cpp file.
  struct State;

 private:
  std::shared_ptr<State> state_;
  std::thread thread_;
  HWND hwnd_ = nullptr;
};

}  // namespace platform
