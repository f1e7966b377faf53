// Sizes in binary units and counts with thousands separators.
#include "server/text/size_text.h"

#include <cmath>
#include <cstdio>
#include <utility>

#include "util/size_refusal.h"

namespace qs::server {
namespace {

// `size` and `limit` in the unit that suits the limit: the limit whole, the
// size whole when that still shows it over the limit, else to a tenth,
// rounded up.
std::pair<std::string, std::string> SizesInOneUnit(uint64_t size, uint64_t limit) {
  static const char* const kUnits[] = {"bytes", "KiB", "MiB", "GiB"};
  int unit = 0;
  double scale = 1;
  while (unit < 3 && limit >= scale * 1024) {
    scale *= 1024;
    ++unit;
  }
  auto text = [&](uint64_t bytes, bool up) {
    double v = static_cast<double>(bytes) / scale;
    char out[64];
    double whole = std::round(v);
    if (unit == 0 || whole == v || !up || whole > std::round(static_cast<double>(limit) / scale)) {
      std::snprintf(out, sizeof out, "%.0f %s", up ? whole : std::round(v), kUnits[unit]);
    } else {
      std::snprintf(out, sizeof out, "%.1f %s", std::ceil(v * 10) / 10, kUnits[unit]);
    }
    return std::string(out);
  };
  return {text(size, true), text(limit, false)};
}

std::string GroupedCount(uint64_t n) {
  std::string digits = std::to_string(n), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

}  // namespace

std::string OverLimitText(uint64_t size, uint64_t limit, bool more_than) {
  auto [sized, limited] = SizesInOneUnit(size, limit);
  return "The entry is " + (more_than ? "more than " + limited : sized) + kOverUploadLimitWords + limited + ".";
}

std::string OverByteQuotaText(const std::string& user, uint64_t would_store, uint64_t quota, bool more_than) {
  auto [stored, allowed] = SizesInOneUnit(would_store, quota);
  return "The quota of user " + user + " is " + allowed + kOverByteQuotaWords +
         (more_than ? "more than " + allowed : stored) + ".";
}

std::string OverCountQuotaText(const std::string& user, const char* what, uint64_t would_make, uint64_t quota) {
  return "The quota of user " + user + " is " + GroupedCount(quota) + " " + what + "; this entry would make " +
         GroupedCount(would_make) + ".";
}

}  // namespace qs::server
