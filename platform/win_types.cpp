// The thread's last-error value behind GetLastError/SetLastError.
#include "platform/win_types.h"

namespace platform {

namespace {
thread_local DWORD t_last_error = ERROR_SUCCESS;
}  // namespace

DWORD GetLastError() { return t_last_error; }
void SetLastError(DWORD code) { t_last_error = code; }

}  // namespace platform
