// Named mutexes for the single-instance rule: CreateMutexW with a name
// either takes the name or finds it held, as GetLastError then tells, and
// CloseHandle lets it go. The name is held by an exclusive lock on the file
// <runtime>/mutex/<name>, so it is released when its holder ends, however it
// ends.
#pragma once

#include "platform/win_types.h"

namespace platform {

// Opens the named mutex and tries to own it. Returns a handle in both
// cases; GetLastError() is ERROR_ALREADY_EXISTS when another handle (in this
// or another process) owns the name, ERROR_SUCCESS when this one does.
// Owning is how existence shows here, so the name is taken whatever
// `initial_owner` says. A null name gives a private mutex that nothing else
// can find. Null on failure (a name with '/' gives ERROR_INVALID_NAME).
HANDLE CreateMutexW(const void* security, BOOL initial_owner, const char16_t* name);

// Closes a handle from CreateMutexW, releasing the name when it owns it.
// FALSE with ERROR_INVALID_HANDLE for anything else.
BOOL CloseHandle(HANDLE handle);

}  // namespace platform
