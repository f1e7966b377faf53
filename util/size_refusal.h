// The words in which a server refuses an entry for its size, shared by the
// server, which writes them into its refusals, and the desktop side, which
// recognises them in the worker's failure to name the entry and the way
// out: "The entry is 2 MiB; this server takes at most 1 MiB." (the upload
// limit) and "The quota of user ann is 10 GiB; this entry would store
// 10.2 GiB." (the byte quota).
#pragma once

#include <string_view>

inline constexpr char kOverUploadLimitWords[] = "; this server takes at most ";
inline constexpr char kOverByteQuotaWords[] = "; this entry would store ";

// Whether a failure's text is a refusal of one entry for its size.
inline bool IsSizeRefusal(std::string_view text) {
  return text.find(kOverUploadLimitWords) != std::string_view::npos ||
         text.find(kOverByteQuotaWords) != std::string_view::npos;
}
