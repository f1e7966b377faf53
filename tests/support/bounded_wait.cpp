// Bounded waits for test helpers (see bounded_wait.h).
#include "tests/support/bounded_wait.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>

namespace qs::test {

namespace {

// Short enough that a helper waiting for a thread costs little, long
// enough not to spin.
constexpr std::chrono::milliseconds kPollStep{2};

}  // namespace

bool WaitUntil(const std::function<bool()>& done, const char* what, std::chrono::milliseconds quiet_limit) {
  const std::chrono::milliseconds limit = Scaled(quiet_limit);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ADD_FAILURE() << "gave up waiting after " << limit.count() << " ms (time scale " << TimeScale() << ") for "
                    << what;
      return false;
    }
    std::this_thread::sleep_for(kPollStep);
  }
  return true;
}

pid_t WaitChild(pid_t pid, int* status, const char* what, std::chrono::milliseconds limit) {
  pid_t answer = 0;
  int local = 0;
  int* into = status ? status : &local;
  const bool ended = WaitUntil(
      [&] {
        do {
          answer = waitpid(pid, into, WNOHANG);
        } while (answer < 0 && errno == EINTR);
        return answer != 0;
      },
      what, limit);
  if (ended) return answer;
  kill(pid, SIGKILL);
  while (waitpid(pid, into, 0) < 0 && errno == EINTR) {
  }
  return -1;
}

}  // namespace qs::test
