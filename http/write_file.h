// KelHttpWriteFile: streams a body that is already in memory to a started
// request in pieces of kKelHttpWritePieceSize bytes, reporting progress to a
// sink after every piece.
#pragma once

#include <cstdint>

#include "http/write_file_progress.h"
#include "platform/inet.h"

// The piece size: one progress report per kilobyte.
inline constexpr uint32_t kKelHttpWritePieceSize = 1024;

// Writes `total_size` bytes from `data` with InternetWriteFile. After each
// piece `progress` (may be null) learns the bytes written so far and the
// total; a non-zero answer stops the send. True when every byte was written.
// Logs "InternetWriteFile failed!", "User canceled KelHttpWriteFile" or
// "too many data written!" when it stops early.
bool KelHttpWriteFile(platform::HINTERNET request, const void* data, uint32_t total_size,
                      IKelHttpWriteFileProgress* progress);
