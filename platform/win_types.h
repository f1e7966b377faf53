// The plain Windows types, result codes and the thread's last-error value
// shared by the stand-ins for the registry, windows, mutexes and folders, so
// the system's own code can keep the calls and checks it was written with.
#pragma once

#include <cstdint>

namespace platform {

using BOOL = int32_t;
using BYTE = uint8_t;
using UINT = uint32_t;
using DWORD = uint32_t;
using LONG = int32_t;
using LSTATUS = int32_t;
using HANDLE = void*;

inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;

// System error codes (winerror.h values, as callers and logs compare them).
inline constexpr DWORD ERROR_SUCCESS = 0;
inline constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
inline constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr DWORD ERROR_INVALID_NAME = 123;
inline constexpr DWORD ERROR_BAD_PATHNAME = 161;
inline constexpr DWORD ERROR_ALREADY_EXISTS = 183;
inline constexpr DWORD ERROR_MORE_DATA = 234;
inline constexpr DWORD ERROR_REGISTRY_CORRUPT = 1015;
inline constexpr DWORD ERROR_REGISTRY_IO_FAILED = 1016;
inline constexpr DWORD ERROR_KEY_DELETED = 1018;
inline constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;

// The calling thread's last error, as set by the stand-ins that report
// through it (CreateMutexW, GetUserNameW, RegisterWindowMessageW, ...).
DWORD GetLastError();
void SetLastError(DWORD code);

}  // namespace platform
