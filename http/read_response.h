// ReadResponse: collects the body of an answered request into a stream.
#pragma once

#include "platform/inet.h"
#include "platform/stream.h"

// Reads the whole response body of `request` in pieces of 1024 bytes and
// appends them to `stream`. True once the body is complete (an empty body
// included). Logs "InternetReadFile failed" or "StreamWrite failed" and
// returns false otherwise; what was read so far stays in the stream.
bool ReadResponse(platform::HINTERNET request, platform::IStream* stream);
