// Test support: a message window in a child process (window_process.h).
#include "tests/support/window_process.h"

#include <unistd.h>

#include <cstdint>
#include <utility>

namespace qs::test {

WindowProcess StartWindowProcess(platform::MessageWindow::Handler handler) {
  int p[2];
  if (pipe(p) != 0) return {};
  pid_t pid = fork();
  if (pid < 0) {
    close(p[0]);
    close(p[1]);
    return {};
  }
  if (pid == 0) {
    close(p[0]);
    platform::MessageWindow w;
    int64_t handle = w.Create(std::move(handler)) ? platform::HwndToNumber(w.hwnd()) : 0;
    if (write(p[1], &handle, sizeof handle) != sizeof handle || handle == 0) _exit(1);
    for (;;) pause();
  }
  close(p[1]);
  int64_t handle = 0;
  bool told = read(p[0], &handle, sizeof handle) == sizeof handle;
  close(p[0]);
  return {pid, told ? platform::HwndFromNumber(handle) : nullptr};
}

}  // namespace qs::test
