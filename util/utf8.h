// Writing one code point as UTF-8: the programs' one encoder, in two
// strengths; and repairing text that should be UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The UTF-8 bytes of `cp` (below 0x110000) into `out`; their count. A lone
// surrogate gets its three-byte form, which is no valid UTF-8 and so never
// reads as another character (the form an address's escapes keep it in).
size_t EncodeUtf8(char32_t cp, unsigned char out[4]);

// Appends `cp` as UTF-8 text: U+0000, surrogates and values past U+10FFFF,
// which no text may hold, become U+FFFD (the form a decoded character
// reference or CSS escape takes).
void AppendUtf8(char32_t cp, std::string* out);

// Calls `each` with every code point of `text` read as UTF-8, in order;
// each byte that starts no valid sequence (a stray continuation byte, an
// overlong form, a surrogate, a value past U+10FFFF, a cut sequence) is
// read as U+FFFD.
template <typename Each>
void ForEachUtf8CodePoint(std::string_view text, Each each);

// `text` with every byte that starts no valid UTF-8 sequence replaced by
// U+FFFD: text that any reader takes for UTF-8 (a title stored as sent).
std::string RepairedUtf8(std::string_view text);

template <typename Each>
void ForEachUtf8CodePoint(std::string_view text, Each each) {
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    size_t length = b < 0x80 ? 1 : b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
    char32_t cp = length == 1 ? b : length == 2 ? (b & 0x1F) : length == 3 ? (b & 0x0F) : (b & 0x07);
    bool valid = length != 0 && i + length <= text.size();
    for (size_t k = 1; valid && k < length; ++k) {
      const unsigned char c = static_cast<unsigned char>(text[i + k]);
      valid = (c & 0xC0) == 0x80;
      cp = (cp << 6) | (c & 0x3F);
    }
    // Overlong three- and four-byte forms, surrogates, past U+10FFFF.
    if (valid && length == 3) valid = cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF);
    if (valid && length == 4) valid = cp >= 0x10000 && cp <= 0x10FFFF;
    if (!valid) {
      each(char32_t{0xFFFD});
      ++i;
      continue;
    }
    each(cp);
    i += length;
  }
}
