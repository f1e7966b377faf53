// KelHttpWriteFile: the piecewise send with progress and cancel.
#include "http/write_file.h"

#include <algorithm>
#include <cstddef>

#include "util/kel_global.h"

using platform::AsciiToWide;

bool KelHttpWriteFile(platform::HINTERNET request, const void* data, uint32_t total_size,
                      IKelHttpWriteFileProgress* progress) {
  const auto* begin = static_cast<const uint8_t*>(data);
  ptrdiff_t position = 0;
  const auto end = static_cast<ptrdiff_t>(total_size);
  for (;;) {
    ptrdiff_t remaining = end - position;
    if (remaining == 0) return true;
    ptrdiff_t piece = std::min<ptrdiff_t>(remaining, kKelHttpWritePieceSize);
    if (piece < 0 || piece > end) {
      KelWriteLog(AsciiToWide("too many data written!"));
      return false;
    }
    uint32_t written = 0;
    if (!platform::InternetWriteFile(request, begin + position, static_cast<uint32_t>(piece), &written)) {
      KelWriteLog(AsciiToWide("InternetWriteFile failed!"));
      return false;
    }
    position += written;
    if (progress && progress->OnWriteFileProgress(static_cast<uint32_t>(position), total_size) != 0) {
      KelWriteLog(AsciiToWide("User canceled KelHttpWriteFile"));
      return false;
    }
    if (position > end) {
      KelWriteLog(AsciiToWide("too many data written!"));
      return false;
    }
  }
}
