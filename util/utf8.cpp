// Code points written as UTF-8 (see utf8.h).
#include "util/utf8.h"

size_t EncodeUtf8(char32_t cp, unsigned char out[4]) {
  size_t n;
  if (cp < 0x80) {
    out[0] = static_cast<unsigned char>(cp), n = 1;
  } else if (cp < 0x800) {
    out[0] = static_cast<unsigned char>(0xC0 | (cp >> 6)), n = 2;
  } else if (cp < 0x10000) {
    out[0] = static_cast<unsigned char>(0xE0 | (cp >> 12)), n = 3;
  } else {
    out[0] = static_cast<unsigned char>(0xF0 | (cp >> 18)), n = 4;
  }
  for (size_t i = 1; i < n; ++i) out[i] = static_cast<unsigned char>(0x80 | ((cp >> (6 * (n - 1 - i))) & 0x3F));
  return n;
}

void AppendUtf8(char32_t cp, std::string* out) {
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  unsigned char bytes[4];
  out->append(reinterpret_cast<const char*>(bytes), EncodeUtf8(cp, bytes));
}

std::string RepairedUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  ForEachUtf8CodePoint(text, [&](char32_t cp) {
    unsigned char bytes[4];
    out.append(reinterpret_cast<const char*>(bytes), EncodeUtf8(cp, bytes));
  });
  return out;
}
