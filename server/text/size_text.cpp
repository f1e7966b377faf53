// Sizes in binary units.
#include "server/text/size_text.h"

#include <cmath>
#include <cstdio>

namespace qs::server {

std::string OverLimitText(uint64_t size, uint64_t limit) {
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
  return "The entry is " + text(size, true) + "; this server takes at most " + text(limit, false) + ".";
}

}  // namespace qs::server
