// Test support: the run's time scale. Every limit a test waits with is
// written for a quiet machine; QS_TEST_TIME_SCALE (scripts/test.sh sets it
// from the machine's load average and CPU count) says how many times
// slower this run may be, so a busy machine makes a run slower, never
// failed. Header only: the stand-in programs the tests start use it too.
#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace qs::test {

// How many times slower than a quiet machine this run may be: the number
// in QS_TEST_TIME_SCALE, at least 1 (1 when unset or not a number), at
// most 1000 (a limit of a day is longer than any CI run).
inline double TimeScale() {
  static const double scale = [] {
    const char* text = std::getenv("QS_TEST_TIME_SCALE");
    if (!text || !*text) return 1.0;
    char* end = nullptr;
    double value = std::strtod(text, &end);
    if (*end != '\0' || !std::isfinite(value) || value < 1) return 1.0;
    return value > 1000 ? 1000.0 : value;
  }();
  return scale;
}

// `quiet` stretched by TimeScale(). Every wait a test result depends on
// goes through it: bounded waits, time-outs handed to the programs under
// test, limits of child processes.
inline std::chrono::milliseconds Scaled(std::chrono::milliseconds quiet) {
  return std::chrono::milliseconds(
      static_cast<int64_t>(std::ceil(static_cast<double>(quiet.count()) * TimeScale())));
}

}  // namespace qs::test
