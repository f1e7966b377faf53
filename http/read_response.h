// ReadResponse: collects the body of an answered request into a stream.
#pragma once

#include <cstdint>

#include "platform/inet.h"
#include "platform/stream.h"

// The most a reply may hold. Every reply the program reads is a status
// block in a small page; a broken or hostile server must not make the
// worker hold a reply of any size in memory. 4 MiB is far above any real
// page with a status block.
inline constexpr uint64_t kMaxResponseBytes = 4u << 20;

// Reads the whole response body of `request` in pieces of 1024 bytes and
// appends them to `stream`. True once the body is complete (an empty body
// included). Logs "InternetReadFile failed", "StreamWrite failed" or, for a
// body of more than `limit` bytes, "Response too large", and returns false
// otherwise; what was read so far stays in the stream.
bool ReadResponse(platform::HINTERNET request, platform::IStream* stream, uint64_t limit = kMaxResponseBytes);
