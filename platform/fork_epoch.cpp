// The fork counter, raised by a pthread_atfork child handler.
#include "platform/fork_epoch.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>

namespace platform {

namespace {

std::atomic<uint64_t> g_epoch{0};

void InChild() { g_epoch.fetch_add(1, std::memory_order_relaxed); }

// Registered before main, so no fork can happen before it.
const bool g_registered = pthread_atfork(nullptr, nullptr, InChild) == 0;

}  // namespace

uint64_t ForkEpoch() {
  // Without the handler, the process id still differs in every child.
  if (!g_registered) return static_cast<uint64_t>(getpid()) << 1 | 1;
  return g_epoch.load(std::memory_order_relaxed);
}

}  // namespace platform
