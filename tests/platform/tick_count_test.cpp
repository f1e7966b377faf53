// The tick count: milliseconds since the system started.
#include "platform/tick_count.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

TEST(TickCount, AgreesWithTheSystemUptime) {
  double uptime = -1;
  if (FILE* f = std::fopen("/proc/uptime", "r")) {
    if (std::fscanf(f, "%lf", &uptime) != 1) uptime = -1;
    std::fclose(f);
  }
  if (uptime < 0) GTEST_SKIP() << "no /proc/uptime";
  const double ticks = platform::GetTickCount();
  // The two clocks differ by suspend time at most, and there is none in a
  // test run; a second of slack covers the reading itself.
  EXPECT_NEAR(ticks / 1000.0, uptime, 1.0);
  EXPECT_GE(platform::GetTickCount(), static_cast<platform::DWORD>(ticks));
}

}  // namespace
