// Sizes and counts as people read them, for refusals that name a limit.
#pragma once

#include <cstdint>
#include <string>

namespace qs::server {

// "The entry is 109 MiB; this server takes at most 64 MiB." Both sizes in
// the unit that suits the limit (bytes, KiB, MiB or GiB), whole when that
// still shows the size over the limit, else to a tenth, rounded up.
// With `more_than` the size is a lower bound ("The entry is more than
// 64 MiB; ..."): a body that declared no length is refused once past the
// limit, so how long it would have been is not known.
std::string OverLimitText(uint64_t size, uint64_t limit, bool more_than = false);

// "The quota of user alice is 10 GiB; this entry would store 10.2 GiB."
// Sizes as in OverLimitText. With `more_than` the size is a lower bound
// ("... would store more than 10 GiB."): extraction stops at the quota, so
// how far past it an archive would have gone is not known.
std::string OverByteQuotaText(const std::string& user, uint64_t would_store, uint64_t quota, bool more_than = false);

// "The quota of user alice is 1,000 books; this entry would make 1,001."
// `what` is the counted things' plural ("books", "nodes").
std::string OverCountQuotaText(const std::string& user, const char* what, uint64_t would_make, uint64_t quota);

}  // namespace qs::server
