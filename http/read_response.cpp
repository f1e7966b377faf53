// ReadResponse on InternetReadFile.
#include "http/read_response.h"

#include "util/kel_global.h"

using platform::AsciiToWide;

bool ReadResponse(platform::HINTERNET request, platform::IStream* stream, uint64_t limit) {
  char buffer[1024];
  for (uint64_t total = 0;;) {
    uint32_t read = 0;
    if (!platform::InternetReadFile(request, buffer, sizeof buffer, &read)) {
      KelWriteLog(AsciiToWide("InternetReadFile failed"));
      return false;
    }
    total += read;
    if (total > limit) {
      KelWriteLog(AsciiToWide("Response too large"));
      return false;
    }
    uint32_t written = 0;
    if (platform::Failed(stream->Write(buffer, read, &written)) || written != read) {
      KelWriteLog(AsciiToWide("StreamWrite failed"));
      return false;
    }
    if (read == 0) return true;
  }
}
