// UrlEscapeA for a whole string treated as one path segment.
#include "platform/url_escape.h"

#include <cstring>

namespace platform {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool FlagsSupported(uint32_t flags) {
  return (flags & URL_ESCAPE_SEGMENT_ONLY) != 0 && (flags & ~(URL_ESCAPE_SEGMENT_ONLY | URL_ESCAPE_PERCENT)) == 0;
}

}  // namespace

bool UrlEscapeEscapesByte(uint8_t byte, uint32_t flags) {
  if (byte == '%') return (flags & URL_ESCAPE_PERCENT) != 0;
  // Control bytes, DEL and every byte of a multi-byte character may be
  // altered in transport.
  if (byte <= 0x1F || byte >= 0x7F) return true;
  switch (byte) {
    case ' ': case '<': case '>': case '"': case '{': case '}': case '|':
    case '\\': case '^': case '[': case ']': case '`': case '&':
      return true;
    // A segment may not contain the separators of the path, query and
    // fragment.
    case '/': case '?': case '#':
      return (flags & URL_ESCAPE_SEGMENT_ONLY) != 0;
    default:
      return false;
  }
}

std::string UrlEscapeSegment(std::string_view text, uint32_t flags) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    auto b = static_cast<uint8_t>(c);
    if (UrlEscapeEscapesByte(b, flags)) {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0x0F];
    } else {
      out += c;
    }
  }
  return out;
}

HRESULT UrlEscapeA(const char* url, char* escaped, uint32_t* cch_escaped, uint32_t flags) {
  if (!url || !escaped || !cch_escaped || !FlagsSupported(flags)) return E_INVALIDARG;
  // Measured first and written straight into the caller's buffer: the text
  // may be a password, and a copy of our own would be freed unwiped.
  const std::string_view text(url, std::strlen(url));
  size_t needed = 1;
  for (char c : text) needed += UrlEscapeEscapesByte(static_cast<uint8_t>(c), flags) ? 3 : 1;
  if (needed > *cch_escaped) {
    *cch_escaped = static_cast<uint32_t>(needed);
    return E_POINTER;
  }
  char* out = escaped;
  for (char c : text) {
    auto b = static_cast<uint8_t>(c);
    if (UrlEscapeEscapesByte(b, flags)) {
      *out++ = '%';
      *out++ = kHex[b >> 4];
      *out++ = kHex[b & 0x0F];
    } else {
      *out++ = c;
    }
  }
  *out = '\0';
  *cch_escaped = static_cast<uint32_t>(needed - 1);
  return S_OK;
}

}  // namespace platform
