// Stream operations the ZIP stream needs: the size of any byte stream, and
// loading a whole file into one.
#pragma once

#include <cstdint>

#include "platform/stream.h"
#include "platform/wide.h"

// The stream's size, found by seeking to its end; the position is put back
// where it was. 0 when a seek fails.
uint64_t GetStreamSize(platform::IStream* stream);

// Empties `stream` and writes the whole file at `path` into it, leaving the
// position at its end. Fails when the path is not a readable regular file,
// when memory for its bytes cannot be had, or when the stream did not take
// exactly the file's size (the file changed while being read).
bool LoadFileIntoStream(platform::IStream* stream, platform::WStringView path);
