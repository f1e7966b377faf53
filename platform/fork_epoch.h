// Tells code that keeps per-process connections (the registry store, kept
// window connections) that it runs in a child forked from the process that
// made them, without a getpid system call on every use.
#pragma once

#include <cstdint>

namespace platform {

// Changes in every child at fork. Connections made
// under another value were inherited and must not be used.
uint64_t ForkEpoch();

}  // namespace platform
