// The tick count: milliseconds since the system started.
#include "platform/tick_count.h"
#include "tests/support/bounded_wait.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

TEST(TickCount, AgreesWithTheSystemUptime) {
  double uptime = -1;
  if (FILE* f = std::fopen("/proc/uptime", "r")) {
    if (std::fscanf(f, "%lf", &uptime) != 1) uptime = -1;
    std::fclose(f);
  }
  if (uptime < 0) GTEST_SKIP() << "no /proc/uptime";
  const platform::DWORD ticks = platform::GetTickCount();
  // The tick count wraps at 2^32 ms (49.7 days) and the uptime does not, so
  // they are compared modulo 2^32: the signed distance between the uptime
  // cut to 32 bits and the tick count. The two clocks differ by suspend
  // time at most, and there is none in a test run; a second of slack
  // (scaled: a busy machine may stop this process between the readings)
  // covers the reading itself.
  const auto uptime_ms = static_cast<platform::DWORD>(static_cast<uint64_t>(uptime * 1000));
  const auto distance = static_cast<int32_t>(ticks - uptime_ms);
  EXPECT_LE(std::abs(static_cast<int64_t>(distance)), qs::test::Scaled(std::chrono::seconds(1)).count()) << "ticks " << ticks << ", uptime " << uptime_ms;
  // It never runs backwards, also across the wrap.
  EXPECT_GE(static_cast<int32_t>(platform::GetTickCount() - ticks), 0);
}

}  // namespace
