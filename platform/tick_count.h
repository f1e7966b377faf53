// GetTickCount: milliseconds since the system started, as the 32-bit
// number Windows gives (it wraps after 49.7 days).
#pragma once

#include "platform/win_types.h"

namespace platform {

// From the boot-time clock, which keeps counting through suspend like the
// Windows tick count; /proc/uptime when that clock cannot be read.
DWORD GetTickCount();

}  // namespace platform
