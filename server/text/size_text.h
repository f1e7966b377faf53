// Sizes as people read them, for refusals that name a limit.
#pragma once

#include <cstdint>
#include <string>

namespace qs::server {

// "The entry is 109 MiB; this server takes at most 64 MiB." Both sizes in
// the unit that suits the limit (bytes, KiB, MiB or GiB), whole when that
// still shows the size over the limit, else to a tenth, rounded up.
std::string OverLimitText(uint64_t size, uint64_t limit);

}  // namespace qs::server
