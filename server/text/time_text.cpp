// Writing times.
#include "server/text/time_text.h"

#include <ctime>

namespace qs::server {

std::string UtcTimeText(int64_t seconds) {
  time_t t = static_cast<time_t>(seconds);
  struct tm tm {};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

}  // namespace qs::server
