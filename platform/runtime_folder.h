// The per-user runtime folder where windows (sockets) and named mutexes
// (lock files) live: $XDG_RUNTIME_DIR/quirestack, else /tmp/quirestack-<uid>.
// Every process of the user finds the same folder, and nobody else may use it.
#pragma once

#include <string>

namespace platform {

// "<runtime>/<sub>" with a trailing '/', both levels created with mode 0700
// and accepted only when private to the user; empty when that fails.
std::string RuntimeSubFolder(const char* sub);

}  // namespace platform
