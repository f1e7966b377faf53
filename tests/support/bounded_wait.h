// Test support: waits with a limit. A helper that waits for a server, a
// thread or a child process must not hang the test run when the code under
// test misbehaves; it fails the test, saying what it waited for, instead.
//
// Every limit is written for a quiet machine and stretched by the run's
// time scale (time_scale.h), so a busy machine makes a run slower, never
// failed: a limit is only ever reached by a program that is broken.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>

#include "tests/support/time_scale.h"

namespace qs::test {

// Long enough for a quiet 2-core machine under the sanitizers; only a
// broken program reaches it (once scaled).
inline constexpr std::chrono::milliseconds kWaitLimit{30000};

// Polls `done` until it answers true. On time-out (after Scaled(limit))
// adds a test failure naming `what` and answers false.
bool WaitUntil(const std::function<bool()>& done, const char* what,
               std::chrono::milliseconds limit = kWaitLimit);

// waitpid(pid, status, 0) with a limit (Scaled(limit)): a child that has
// not ended in time is killed and reaped, a test failure naming `what` is
// added, and -1 is answered. Otherwise waitpid's own answer.
pid_t WaitChild(pid_t pid, int* status, const char* what, std::chrono::milliseconds limit = kWaitLimit);

}  // namespace qs::test
