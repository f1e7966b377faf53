// Test support: a message window in a child process of its own, the way the
// desktop application's window lives in another process than the worker.
#pragma once

#include <sys/types.h>

#include "platform/message_window.h"

namespace qs::test {

struct WindowProcess {
  pid_t pid = -1;
  platform::HWND hwnd = nullptr;  // null when the child could not make its window
};

// Forks a child that creates a window answering with `handler` and waits for
// messages until it is killed or the handler ends it (`_exit`). Returns once
// the window exists, with its handle. The handler runs in the child only, so
// it reports by its answers, its exit code or files, never by the parent's
// variables.
WindowProcess StartWindowProcess(platform::MessageWindow::Handler handler);

}  // namespace qs::test
