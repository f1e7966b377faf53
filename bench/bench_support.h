// Small pieces the benchmark programs share: the desktop side's handler of
// a detail report, and the JSON list of timings bench/run.sh parses.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "host/qs_worker_channel.h"
#include "platform/registry.h"
#include "platform/window.h"

namespace qs::bench {

// The desktop window's handler of a detail report: it reads both values
// back, as the desktop application does before it moves its bar.
inline platform::LRESULT ReadDetailValues(platform::UINT, platform::WPARAM, platform::LPARAM) {
  platform::RegKey key;
  if (key.Open(platform::HKEY_CURRENT_USER, host::kMessagesKey) != platform::ERROR_SUCCESS) return 0;
  platform::DWORD pos = 0, max = 0;
  key.QueryDword(host::kValueDetailProgress, &pos);
  key.QueryDword(host::kValueDetailProgressMax, &max);
  return pos <= max ? 1 : 0;
}

// "[1.234, 5.678]" with `digits` decimals.
inline std::string JsonList(const std::vector<double>& values, int digits) {
  std::string s = "[";
  for (size_t i = 0; i < values.size(); ++i) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%s%.*f", i ? ", " : "", digits, values[i]);
    s += buf;
  }
  return s + "]";
}

}  // namespace qs::bench
