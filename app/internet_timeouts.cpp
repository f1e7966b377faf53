// Reading the time-out settings of the environment (see internet_timeouts.h).
#include "app/internet_timeouts.h"

#include <cstdlib>
#include <string>

#include "util/kel_global.h"

namespace qs::app {

namespace {

// The setting `name` when set and well formed, else `fallback`.
uint32_t Setting(const char* name, uint32_t fallback) {
  const char* text = std::getenv(name);
  if (!text) return fallback;
  if (auto ms = ParseTimeoutMs(text)) return *ms;
  KelWriteLog(platform::AsciiToWide(std::string("Ignoring ") + name + ": not a number of milliseconds from 1 to " +
                                    std::to_string(kMaxTimeoutMs)));
  return fallback;
}

}  // namespace

std::optional<uint32_t> ParseTimeoutMs(const char* text) {
  if (!text || !*text) return std::nullopt;
  uint64_t value = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(*p - '0');
    if (value > kMaxTimeoutMs) return std::nullopt;
  }
  if (value == 0) return std::nullopt;
  return static_cast<uint32_t>(value);
}

platform::InternetTimeouts TimeoutsFromEnvironment(const platform::InternetTimeouts& defaults) {
  platform::InternetTimeouts t = defaults;
  t.connect_ms = Setting(kConnectTimeoutEnvironment, defaults.connect_ms);
  t.stall_ms = Setting(kStallTimeoutEnvironment, defaults.stall_ms);
  t.reply_ms = Setting(kReplyTimeoutEnvironment, defaults.reply_ms);
  return t;
}

void ApplyInternetTimeoutSettings() {
  platform::SetInternetTimeouts(TimeoutsFromEnvironment(platform::GetInternetTimeouts()));
}

}  // namespace qs::app
