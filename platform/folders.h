// The system's folders and names the program asks Windows for: its own
// executable, long path forms, the user's documents folder, the temporary
// path and the user name. Buffers and results follow the Windows calls:
// sizes in UTF-16 units, results zero-terminated.
#pragma once

#include "platform/com.h"
#include "platform/wide.h"
#include "platform/win_types.h"

namespace platform {

using HMODULE = void*;

inline constexpr DWORD MAX_PATH = 260;
inline constexpr int CSIDL_PERSONAL = 0x0005;
inline constexpr int CSIDL_FLAG_CREATE = 0x8000;

// The path of the running executable (/proc/self/exe; `module` must be
// null). Returns its length; when it does not fit, `size` - 1 units and the
// zero are written, `size` is returned and the last error is
// ERROR_INSUFFICIENT_BUFFER. 0 on failure.
DWORD GetModuleFileNameW(HMODULE module, char16_t* buffer, DWORD size);

// The absolute path with links resolved, keeping a trailing separator.
// Returns its length; when `size` is too small, the size needed including
// the zero. 0 with ERROR_FILE_NOT_FOUND when the path does not exist.
DWORD GetLongPathNameW(const char16_t* path, char16_t* buffer, DWORD size);

// For CSIDL_PERSONAL: $XDG_DOCUMENTS_DIR when set to an absolute path, else
// ~/Documents, without a trailing separator; with CSIDL_FLAG_CREATE the
// folder is created when missing. `path` holds MAX_PATH units. E_FAIL when
// the folder is missing (or cannot be created), does not fit, or `csidl`
// names another folder.
HRESULT SHGetFolderPathW(void* owner, int csidl, void* token, DWORD flags, char16_t* path);

// The user's temporary path, always ending with '/': $TMPDIR when set to an
// absolute path, else the user's own folder /tmp/quirestack-<uid>, created
// with mode 0700 when missing. Every user of the machine gets a folder of
// their own, as on Windows, so nobody can take the temporary path of
// another. Returns its length; when `size` is too small, the size needed
// including the zero. 0 with ERROR_ACCESS_DENIED when the per-user folder
// cannot be created or is not private to the user (someone else owns it,
// it is a link, or others may enter it).
DWORD GetTempPathW(DWORD size, char16_t* buffer);

// Makes GetTempPathW create the per-user folders in `folder` instead of
// /tmp (null: /tmp again), so tests can play several users on a shared
// folder of their own.
void SetSharedTempFolderForTesting(const char* folder);

// The login name of the effective user (its passwd entry). `size` holds
// the buffer size in units and receives the length including the zero;
// FALSE with ERROR_INSUFFICIENT_BUFFER and the size needed when it does
// not fit.
BOOL GetUserNameW(char16_t* buffer, DWORD* size);

// Makes GetModuleFileNameW answer `path` from now on (null: the running
// executable again), so tests can put the files the program reads beside
// itself into a private folder instead of the shared build output.
void SetModuleFileNameForTesting(const char16_t* path);

// Makes GetUserNameW answer `name` from now on (null: the real user again),
// so tests can act as another account, such as "NETWORK SERVICE".
void SetUserNameForTesting(const char16_t* name);

}  // namespace platform
