// Times as the server writes them for people and feeds alike.
#pragma once

#include <cstdint>
#include <string>

namespace qs::server {

// "2027-01-05T00:22:42Z": `seconds` since 1970, in UTC (RFC 3339).
std::string UtcTimeText(int64_t seconds);

}  // namespace qs::server
