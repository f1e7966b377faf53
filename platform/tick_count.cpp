// The tick count from CLOCK_BOOTTIME.
#include "platform/tick_count.h"

#include <time.h>

#include <cstdio>

namespace platform {

DWORD GetTickCount() {
  timespec ts;
  if (clock_gettime(CLOCK_BOOTTIME, &ts) == 0) {
    uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
    return static_cast<DWORD>(ms);
  }
  double seconds = 0;
  if (FILE* f = std::fopen("/proc/uptime", "r")) {
    if (std::fscanf(f, "%lf", &seconds) != 1) seconds = 0;
    std::fclose(f);
  }
  return static_cast<DWORD>(static_cast<uint64_t>(seconds * 1000));
}

}  // namespace platform
