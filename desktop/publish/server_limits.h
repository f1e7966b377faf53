// What a book's server takes: asked at `book share` (GET
// /qsweb/api/limits.jsp, "name value" lines) and kept in the book's
// settings, so `book add-attachment` can warn of a file the server would
// refuse before a publication sends it and fails on it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qs::desktop {

// The book setting that keeps the server's upload limit, in bytes.
inline constexpr char kServerUploadLimitParam[] = "ServerMaxUploadBytes";

// The server's upload limit in bytes; none when it does not say (an older
// server, no answer, 0 for no limit).
std::optional<uint64_t> AskUploadLimit(const std::string& host, int port);

}  // namespace qs::desktop
